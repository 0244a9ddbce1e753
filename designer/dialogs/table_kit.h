// Read-only table kit: stretched headers, whole-row selection, no editing; a row from texts
// and optional text colours; the id cell of the current row and re-selecting a row by its
// id after a rebuild (a refill otherwise leaves no current row).
#pragma once
#include <QString>
#include <QStringList>

#include <vector>

class QTableWidget;

namespace orva {

void setup_read_only_table(QTableWidget* table, const QStringList& headers);

// Fills row `row` (which must exist); `colors[i]`, when given and not empty, is the text
// colour of column i.
void set_row(QTableWidget* table, int row, const QStringList& cells, const QStringList& colors = {});

QString yes_no(bool value);  // "Sí" / "No"

// The text of column `column` in the current row; empty without a current row.
QString current_id(const QTableWidget* table, int column);
// Makes the first row whose column `column` reads `id` current; false when there is none.
bool reselect_id(QTableWidget* table, int column, const QString& id);

}  // namespace orva
