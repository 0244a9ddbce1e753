/*
 * Builds the start dialog and turns the user's pick into a result that the caller reads after it
 * closes. The buttons and the recent list lead to small handlers that pass through finish, which
 * records a choice ("new", "open" or "blank") and, for "open", a path, then accepts the dialog. A
 * cancelled file chooser or a missing recent file leaves the dialog open for another pick. Nothing
 * is opened or created here; that is up to the caller. The start-up checkbox is stored separately,
 * whenever the dialog ends, even if no choice was made.
 */
#include "designer/studio/welcome_center_dialog.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

#include "designer/dialogs/ui_prompts.h"
#include "designer/icons.h"

namespace orva {

namespace {

// Literals with accents and arrows are UTF-8, so they are decoded explicitly.
QString u(const char* text) { return QString::fromUtf8(text); }
const char* const SHOW_KEY = "startup/show_welcome";

}  // namespace

// Widgets get a parent on creation and the nested layouts are adopted by addLayout, so Qt frees
// them all with the dialog.
WelcomeCenterDialog::WelcomeCenterDialog(const QStringList& recent_projects, QWidget* parent) : QDialog(parent) {
    setWindowTitle(u("Bienvenido a ORVA HMI Studio"));
    setWindowIcon(icon("app"));
    setModal(true);
    resize(900, 610);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(26, 24, 26, 22);
    layout->setSpacing(14);

    auto* title = new QLabel(u("ORVA HMI STUDIO"), this);
    title->setStyleSheet(u("font-size:28px;font-weight:800;letter-spacing:2px;color:#15324a;"));
    layout->addWidget(title);
    auto* subtitle = new QLabel(u("Diseña, valida y publica un único archivo .orvarun para el Runtime del PC de destino."),
                                this);
    subtitle->setWordWrap(true);
    subtitle->setStyleSheet(u("font-size:14px;color:#60758a;"));
    layout->addWidget(subtitle);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(12);
    new_button = new QPushButton(icon("new"), u("  CREAR PROYECTO NUEVO\n  Asistente paso a paso"), this);
    new_button->setToolTip(u("Guía nombre, pantalla, Runtime, simulación y comunicaciones."));
    open_button = new QPushButton(icon("open"), u("  ABRIR PROYECTO\n  Seleccionar archivo .ruzi"), this);
    open_button->setToolTip(u("Abre un proyecto de ingeniería ORVA HMI existente."));
    for (QPushButton* button : {new_button, open_button}) {
        button->setMinimumHeight(100);
        button->setIconSize(QSize(40, 40));
        // Push buttons in a QDialog are auto-default unless told otherwise; switching it off here
        // and on blank_button keeps Enter from triggering one of them by accident.
        button->setAutoDefault(false);
        button->setStyleSheet(u("text-align:left;font-size:15px;font-weight:700;padding:12px;"));
    }
    grid->addWidget(new_button, 0, 0);
    grid->addWidget(open_button, 0, 1);
    layout->addLayout(grid);

    auto* group = new QGroupBox(u("Proyectos recientes"), this);
    auto* group_layout = new QVBoxLayout(group);
    recent_list = new QListWidget(group);
    recent_list->setAlternatingRowColors(true);
    recent_list->setToolTip(u("Doble clic para abrir un proyecto reciente."));
    for (const QString& path : recent_projects) {
        if (path.trimmed().isEmpty()) continue;
        // The row shows only the file name; the full path travels in UserRole, where open_recent
        // reads it, and in the tooltip, which tells apart projects with equal file names.
        auto* item = new QListWidgetItem(QFileInfo(path).fileName(), recent_list);
        item->setToolTip(path);
        item->setData(Qt::UserRole, path);
    }
    // Counts the rows rather than the input, so a list holding only blank paths also gets the
    // placeholder. That row can't be selected and carries no path, which open_recent treats as
    // nothing to open.
    if (recent_list->count() == 0) {
        auto* item = new QListWidgetItem(u("No hay proyectos recientes."), recent_list);
        item->setFlags(Qt::NoItemFlags);
    }
    group_layout->addWidget(recent_list);
    layout->addWidget(group, 1);

    auto* footer = new QHBoxLayout;
    show_check = new QCheckBox(u("Mostrar esta bienvenida al iniciar"), this);
    show_check->setToolTip(u("También puedes abrirla desde Ayuda → Bienvenida."));
    // Checked when the key was never stored. A default-built QSettings takes its organization and
    // application names from QCoreApplication, here and in store_switch, so these must be the same
    // at both moments.
    show_check->setChecked(QSettings().value(SHOW_KEY, true).toBool());
    footer->addWidget(show_check);
    footer->addStretch(1);
    blank_button = new QPushButton(u("Continuar sin abrir proyecto"), this);
    blank_button->setToolTip(u("Entra al Studio con un proyecto vacío sin ejecutar el asistente."));
    blank_button->setAutoDefault(false);
    footer->addWidget(blank_button);
    layout->addLayout(footer);

    connect(new_button, &QPushButton::clicked, this, [this] { choose_new(); });
    connect(open_button, &QPushButton::clicked, this, [this] { choose_open(); });
    connect(recent_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) { open_recent(item); });
    connect(blank_button, &QPushButton::clicked, this, [this] { choose_blank(); });
}

void WelcomeCenterDialog::store_switch() {
    QSettings settings;
    settings.setValue(SHOW_KEY, show_check->isChecked());
    settings.sync();
}

// Both results are set before accept, because accept ends the dialog through done and the caller
// may read them from then on.
void WelcomeCenterDialog::finish(const QString& chosen, const QString& path) {
    choice = chosen;
    selected_path = path;
    accept();
}

void WelcomeCenterDialog::choose_new() { finish(QStringLiteral("new")); }

void WelcomeCenterDialog::choose_open() {
    const QString path =
        ui_prompts().open_file(this, u("Abrir proyecto ORVA HMI"), {}, u("ORVA HMI Project (*.ruzi)"));
    // An empty path means the chooser was cancelled: no choice is recorded and the dialog stays
    // open.
    if (path.isEmpty()) return;
    finish(QStringLiteral("open"), path);
}

void WelcomeCenterDialog::open_recent(QListWidgetItem* item) {
    if (!item) return;
    const QString path = item->data(Qt::UserRole).toString();
    if (path.isEmpty()) return;
    // Checked at the double click, since the file may have been moved or deleted after the list
    // was filled. The row stays in the list after the warning.
    if (!QFileInfo::exists(path)) {
        ui_prompts().warning(this, u("Proyecto reciente"), u("El archivo ya no existe:\n\n") + path);
        return;
    }
    finish(QStringLiteral("open"), path);
}

void WelcomeCenterDialog::choose_blank() { finish(QStringLiteral("blank")); }

// accept and reject both end in this virtual method, so a single override covers every way out.
void WelcomeCenterDialog::done(int result) {
    // Every end stores the switch: the buttons, the close button and Escape.
    store_switch();
    QDialog::done(result);
}

}  // namespace orva
