/*
 * Shows a compile result in a Qt table, a coloured verdict label and a button that opens the
 * report folder. The constructor builds the widgets and wires the button. set_result replaces
 * everything shown and keeps a copy of the result, from which open_report_folder later takes the
 * path. Qt's parent ownership deletes the widgets, so the raw pointers are never deleted here.
 */
#include "compiler/ui/compiler_panel.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/base/strings.h"

namespace orva {
namespace {

constexpr const char* RED = "#ff5b5b";
constexpr const char* AMBER = "#f0b64a";
constexpr const char* GREEN = "#55c982";

// Any severity other than error and warning gets green. The comparison is exact, which suits the
// upper-case text that ProjectCompiler::add stores.
const char* severity_color(const std::string& severity) {
    if (severity == SEVERITY_ERROR) return RED;
    if (severity == SEVERITY_WARNING) return AMBER;
    return GREEN;
}

}  // namespace

CompilerPanel::CompilerPanel(QWidget* parent)
    : QWidget(parent), opener_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);

    auto* header = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("COMPILADOR / VALIDACIÓN DEL PROYECTO"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    header->addStretch(1);
    summary_ = new QLabel(QStringLiteral("Sin compilar"), this);
    header->addWidget(summary_);
    open_button_ = new QPushButton(QStringLiteral("Abrir carpeta de reporte"), this);
    open_button_->setEnabled(false);
    header->addWidget(open_button_);
    layout->addLayout(header);

    table_ = new QTableWidget(0, 5, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Nivel"), QStringLiteral("Código"),
                                       QStringLiteral("Ubicación"), QStringLiteral("Problema"),
                                       QStringLiteral("Sugerencia")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* columns = table_->horizontalHeader();
    // The three short columns fit their content, and the message and suggestion columns share the
    // remaining width.
    for (int c = 0; c < 3; ++c) columns->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    columns->setSectionResizeMode(3, QHeaderView::Stretch);
    columns->setSectionResizeMode(4, QHeaderView::Stretch);
    layout->addWidget(table_, 1);

    // The lambda reads opener_ at click time, so an opener set later is used. Passing `this` as
    // context ends the connection with the panel.
    connect(open_button_, &QPushButton::clicked, this, [this] { open_report_folder(); });
}

void CompilerPanel::set_folder_opener(FolderOpener opener) { opener_ = std::move(opener); }

void CompilerPanel::set_result(const CompileResult& result, const Json& report_files) {
    result_ = result;
    report_files_ = report_files.is_object() ? report_files : Json::object();

    // Going through zero rows deletes the old items before the table is sized for the new ones.
    table_->setRowCount(0);
    table_->setRowCount(static_cast<int>(result.diagnostics.size()));
    int row = 0;
    for (const Diagnostic& d : result.diagnostics) {
        // The order must match the header labels set in the constructor.
        const std::string* cells[5] = {&d.severity, &d.code, &d.location, &d.message, &d.suggestion};
        for (int c = 0; c < 5; ++c) {
            auto* item = new QTableWidgetItem(qs(*cells[c]));
            item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            if (c == 0) item->setForeground(QColor(severity_color(d.severity)));
            // The table takes ownership of the item.
            table_->setItem(row, c, item);
        }
        ++row;
    }

    QString text;
    const char* color = GREEN;
    // Errors outrank warnings: 2 errors and 3 warnings read "✖ 2 error(es) · 3 advertencia(s)" in
    // red. Informational rows alone still give the green verdict.
    if (result.errors() > 0) {
        text = QStringLiteral("✖ %1 error(es) · %2 advertencia(s)").arg(result.errors()).arg(result.warnings());
        color = RED;
    } else if (result.warnings() > 0) {
        text = QStringLiteral("✓ Sin errores · %1 advertencia(s)").arg(result.warnings());
        color = AMBER;
    } else {
        text = QStringLiteral("✓ Compilación limpia");
    }
    summary_->setText(text);
    summary_->setStyleSheet(QStringLiteral("color: %1; font-weight: 700;").arg(QLatin1String(color)));
    open_button_->setEnabled(!result.report_dir.empty());
}

void CompilerPanel::open_report_folder() {
    // Checked again because this method can be called without the button; an empty opener would
    // throw if called.
    if (!result_ || result_->report_dir.empty() || !opener_) return;
    opener_(QUrl::fromLocalFile(qs(result_->report_dir)));
}

}  // namespace orva
