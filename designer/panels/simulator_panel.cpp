/*
 * Shows the tag table and writes typed values back, in a loop that runs through the store and not
 * directly from cell to cell. A store signal asks the deferred helper for a rebuild, which reads
 * names, values and qualities afresh; a typed value goes to the store, whose notification brings
 * the next rebuild. `filling_` separates the two directions, because the table reports filled and
 * typed cells through the same signal.
 */
#include "designer/panels/simulator_panel.h"

#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "core/base/strings.h"
#include "core/tag_store.h"
#include "designer/dialogs/cell_text.h"
#include "designer/panels/deferred_rebuild.h"

namespace orva {

SimulatorPanel::SimulatorPanel(TagStore* tag_store, QWidget* parent) : QWidget(parent), tags_(tag_store) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* header = new QLabel(QStringLiteral("SIMULADOR / PRUEBA OFFLINE"), this);
    header->setStyleSheet(QStringLiteral("font-weight: bold;"));
    auto* note = new QLabel(QStringLiteral("Edita el valor de un TAG y observa los objetos enlazados."), this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #66758a;"));
    table_ = new SimulatorTable(0, 3, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("TAG"), QStringLiteral("Valor"), QStringLiteral("Calidad")});
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table_->verticalHeader()->setVisible(false);
    layout->addWidget(header);
    layout->addWidget(note);
    layout->addWidget(table_, 1);

    deferred_ = new DeferredRebuild([this] { rebuild(); }, this);
    deferred_->set_busy_check([this] { return table_->editing(); });
    connect(table_, &QTableWidget::cellChanged, this, [this](int row, int column) { cell_edited(row, column); });
    // Without a store nothing is connected, and the table keeps its headers and no rows.
    if (tags_) {
        connect(tags_, &TagStore::structure_changed, this, &SimulatorPanel::request_rebuild);
        connect(tags_, &TagStore::changed, this, &SimulatorPanel::request_rebuild);
    }
    // The first fill runs directly, so the rows are there when the constructor returns.
    rebuild();
}

SimulatorPanel::~SimulatorPanel() = default;

void SimulatorPanel::request_rebuild() { deferred_->request(); }

void SimulatorPanel::flush_rebuild() { deferred_->flush(); }

void SimulatorPanel::rebuild() {
    // Setting an item emits cellChanged just as typing does. Without this flag each rebuild would
    // write every value back to the store as text and so ask for another rebuild.
    filling_ = true;
    table_->setRowCount(0);
    if (tags_) {
        const std::vector<std::string> names = tags_->names();
        table_->setRowCount(static_cast<int>(names.size()));
        int row = 0;
        for (const std::string& name : names) {
            auto* name_item = new QTableWidgetItem(qs(name));
            // The name must stay read-only because cell_edited() uses its text as the key to write
            // to.
            name_item->setFlags(name_item->flags() & ~Qt::ItemIsEditable);
            auto* value_item = new QTableWidgetItem(cell_text(tags_->get(name, nullptr)));
            auto* quality_item = new QTableWidgetItem(qs(tags_->quality(name)));
            quality_item->setFlags(quality_item->flags() & ~Qt::ItemIsEditable);
            table_->setItem(row, NAME_COLUMN, name_item);
            table_->setItem(row, VALUE_COLUMN, value_item);
            table_->setItem(row, QUALITY_COLUMN, quality_item);
            ++row;
        }
    }
    filling_ = false;
    ++rebuilds_;
}

// The tag is found by the name in the edited row, not by the row number, so the store's current
// order does not matter. The value is passed on as JSON text: typing 12 hands over "12", not a
// number.
void SimulatorPanel::cell_edited(int row, int column) {
    if (filling_ || column != VALUE_COLUMN || !tags_) return;
    const QTableWidgetItem* name_item = table_->item(row, NAME_COLUMN);
    const QTableWidgetItem* value_item = table_->item(row, VALUE_COLUMN);
    if (!name_item || !value_item) return;
    // The resulting notification only asks for a rebuild: this cell outlives its own signal.
    tags_->set(u8(name_item->text()), Json(u8(value_item->text())));
}

}  // namespace orva
