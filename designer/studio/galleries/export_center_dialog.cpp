/*
 * Builds a two-column grid of export buttons from a fixed table and reports the one clicked. The
 * constructor does all the work: each table row becomes a button whose click stores the row's key
 * in `action` and then accepts the dialog. Nothing is exported here, so a caller runs the dialog
 * and reads `action` after an accepted result.
 */
#include "designer/studio/galleries/export_center_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "designer/dialogs/form_kit.h"
#include "designer/icons.h"

namespace orva {
namespace {

// Key and icon are plain ASCII identifiers, while the three texts hold accented Spanish and must
// be converted as UTF-8.
struct Card {
    const char* key;
    const char* icon;
    const char* title;
    const char* detail;
    const char* tooltip;
};
// Table order is screen order, left to right and then down. The keys are the values callers
// compare `action` with, so renaming one changes the dialog's contract.
constexpr Card CARDS[] = {
    {"backup", "export", "Respaldo completo (.zip)", "RUZI + manifiesto SHA-256.",
     "Respalda o transfiere el proyecto de ingeniería."},
    {"tags_csv", "tags", "Lista de TAGs (.csv)", "Definición, driver, dispositivo y dirección.",
     "Útil para documentación y revisión."},
    {"config_json", "settings", "Configuración completa (.json)", "Modelo del proyecto en JSON legible.",
     "Útil para auditoría e integración."},
    {"runtime", "package", "Publicar Runtime (.orvarun)", "Programa para el PC de destino.",
     "Producción puede exigir firma del servidor ORVA."},
    {"data", "historian", "CSV / Excel de datos", "Perfiles Historian / Audit Trail.",
     "Configura evento, intervalo y destino."},
};

}  // namespace

ExportCenterDialog::ExportCenterDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Exportar — ORVA HMI Studio"));
    setWindowIcon(icon("export"));
    resize(760, 520);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Centro de exportación"), this);
    QFont font = title->font();
    font.setBold(true);
    font.setPixelSize(20);
    title->setFont(font);
    layout->addWidget(title);
    auto* intro = new QLabel(
        QStringLiteral("Selecciona qué quieres exportar. La fuente de ingeniería sigue siendo el archivo .ruzi."), this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    cards = new QGridLayout;
    cards->setSpacing(12);
    int n = 0;
    for (const Card& card : CARDS) {
        auto* button = new QPushButton(icon(card.icon),
                                       QString::fromUtf8(card.title) + QLatin1Char('\n') + QString::fromUtf8(card.detail),
                                       this);
        button->setMinimumHeight(105);
        button->setIconSize(QSize(32, 32));
        button->setToolTip(QString::fromUtf8(card.tooltip));
        set_test_id(button, QString::fromLatin1(card.key));
        const QString key = QString::fromLatin1(card.key);
        // The key is captured by value because the loop's local is gone by the time of a click. It
        // is stored before accept(), so it is already set when the dialog reports its result.
        connect(button, &QPushButton::clicked, this, [this, key] {
            action = key;
            accept();
        });
        // Fills two columns row by row: the fourth card (n = 3) lands in row 1, column 1, and the
        // fifth (n = 4) in row 2, column 0.
        cards->addWidget(button, n / 2, n % 2);
        ++n;
    }
    layout->addLayout(cards, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    close_button = new QPushButton(QStringLiteral("Cerrar"), this);
    // Closing rejects and leaves `action` untouched.
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(close_button);
    layout->addLayout(bottom);
}

}  // namespace orva
