/*
 * Presents rows in a read-only QTableWidget and keeps the user's place across a refill. A caller
 * sets the table up, fills existing rows from text lists, reads the current id before rebuilding
 * and selects that id again afterwards. Ids are compared as displayed cell text, so the id column
 * needs unique texts for the right row to come back.
 */
#include "designer/dialogs/table_kit.h"

#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QTableWidget>

namespace orva {

void setup_read_only_table(QTableWidget* table, const QStringList& headers) {
    table->setColumnCount(static_cast<int>(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
}

// The table takes ownership of each new item and deletes the one it displaces. A colour list
// shorter than the cells leaves the remaining columns in the default colour.
void set_row(QTableWidget* table, int row, const QStringList& cells, const QStringList& colors) {
    for (int column = 0; column < cells.size(); ++column) {
        auto* item = new QTableWidgetItem(cells[column]);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        if (column < colors.size() && !colors[column].isEmpty())
            item->setForeground(QBrush(QColor(colors[column])));
        table->setItem(row, column, item);
    }
}

QString yes_no(bool value) { return value ? QStringLiteral("Sí") : QStringLiteral("No"); }

QString current_id(const QTableWidget* table, int column) {
    const int row = table->currentRow();
    if (row < 0) return {};
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

bool reselect_id(QTableWidget* table, int column, const QString& id) {
    // current_id() gives an empty text when there is no current row, and that must not match a row
    // whose cell is blank.
    if (id.isEmpty()) return false;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* item = table->item(row, column);
        if (item && item->text() == id) {
            table->setCurrentCell(row, column);
            table->selectRow(row);
            return true;
        }
    }
    return false;
}

}  // namespace orva
