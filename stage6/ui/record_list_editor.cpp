/*
 * Runs the add, edit, remove and save cycle over a private list of records, with a table that
 * mirrors it. The user's actions change rows_ first and rebuild() then refills the table from it,
 * so a table row and its record share one index. Subclasses supply the cell texts, the item editor
 * and the final write to the project. A subclass calls build() before rebuild() or any operation,
 * because build() creates the table.
 */
#include "stage6/ui/record_list_editor.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/table_kit.h"
#include "designer/dialogs/ui_prompts.h"

namespace orva {

RecordListEditor::RecordListEditor(const Json& rows, QWidget* parent)
    : QDialog(parent), rows_(rows.is_array() ? rows : Json::array()) {}

void RecordListEditor::build(const Shape& shape, QWidget* header) {
    shape_ = shape;
    auto* layout = new QVBoxLayout(this);
    if (header) layout->addWidget(header);
    table_ = new QTableWidget;
    setup_read_only_table(table_, shape.headers);
    if (shape.fit_contents) table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    auto* row = new QHBoxLayout;
    const QString title = windowTitle();
    // The title is copied while the buttons are built, so a subclass has to set its window title
    // before it calls build().
    const auto button = [&](const char* text, void (RecordListEditor::*op)()) {
        auto* b = new QPushButton(QString::fromUtf8(text));
        row->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, op, title] { guarded(this, title, [&] { (this->*op)(); }); });
    };
    button("Agregar", &RecordListEditor::add);
    button("Editar", &RecordListEditor::edit);
    button("Eliminar", &RecordListEditor::remove);
    row->addStretch(1);
    if (shape.buttons_on_top) layout->addLayout(row);
    layout->addWidget(table_, 1);
    if (!shape.buttons_on_top) layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, [this, title] { guarded(this, title, [this] { save(); }); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(table_, &QTableWidget::cellDoubleClicked, this,
            [this, title] { guarded(this, title, [this] { edit(); }); });
}

// Gives -1 when no row is current or the index lies outside rows_, so callers need only one test
// before indexing.
int RecordListEditor::current_row() const {
    const int row = table_->currentRow();
    return row >= 0 && row < int(rows_.size()) ? row : -1;
}

// The pointer leads into rows_ itself, so it must not be kept across an add or a removal.
const Json* RecordListEditor::selected() const {
    const int row = current_row();
    return row < 0 ? nullptr : &rows_[std::size_t(row)];
}

void RecordListEditor::rebuild() {
    table_->setRowCount(int(rows_.size()));
    for (int r = 0; r < int(rows_.size()); ++r) {
        const Json& record = rows_[std::size_t(r)];
        set_row(table_, r, cells(record));
        if (shape_.id_key) {
            const QString id = qs(to_text(record.value(shape_.id_key, Json(""))));
            for (int c = 0; c < table_->columnCount(); ++c)
                if (QTableWidgetItem* item = table_->item(r, c)) item->setData(Qt::UserRole, id);
        }
    }
    if (shape_.fit_contents) table_->resizeColumnsToContents();
}

void RecordListEditor::add() {
    std::optional<Json> record = edit_row(nullptr);
    if (!record) return;
    rows_.push_back(std::move(*record));
    after_change();
    rebuild();
}

void RecordListEditor::edit() {
    const int row = current_row();
    if (row < 0) return;
    // The item editor works on a copy, so the stored record stays whole until an accepted result
    // replaces it.
    const Json original = rows_[std::size_t(row)];
    std::optional<Json> record = edit_row(&original);
    if (!record) return;
    rows_[std::size_t(row)] = std::move(*record);
    // Runs before rebuild() so that the table shows the records as the hook left them.
    after_change();
    rebuild();
    table_->setCurrentCell(row, 0);
}

void RecordListEditor::remove() {
    const int row = current_row();
    if (row < 0 || !confirm_remove()) return;
    rows_.erase(rows_.begin() + row);
    rebuild();
}

void RecordListEditor::save() {
    // The refusal is checked before anything is written, so a refused save leaves both the project
    // and the edited rows untouched.
    if (const auto refusal = save_refusal()) {
        ui_prompts().warning(this, refusal->first, refusal->second);
        return;
    }
    write_back();
    accept();
}

}  // namespace orva
