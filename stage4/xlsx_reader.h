// Read-only access to the stored cell values of an Excel workbook (.xlsx): what appends
// and live tables read back. Styles and formulas are not read; a formula cell gives its
// last computed (cached) value.
#pragma once
#include <string>
#include <vector>

#include "core/base/json.h"

namespace orva {

// One sheet's values: rows[r][c] for the cell in row r+1, column c+1 (zero-based), each
// null (no cell), text, boolean or number (whole values within +-2^53 as integers, as
// spreadsheet readers give them); a row holds cells up to its last stored one.
struct XlsxSheet {
    std::string title;
    std::vector<std::vector<Json>> rows;
};

// The sheet titles in workbook order. Raises as read_xlsx_sheet does.
std::vector<std::string> xlsx_sheet_titles(const std::string& path);

// The sheet with exactly this title, else the active sheet (the first when none is
// marked). A file that cannot be opened for lack of permission raises
// "No se puede leer '{name}'. Si está abierto en Excel, ciérralo."; a missing, damaged or
// non-Excel file raises IoError with the reason.
XlsxSheet read_xlsx_sheet(const std::string& path, const std::string& title = {});

// The data rows of the sheet titled sheet_title(sheet_name), else of the active sheet: the
// first used row names the columns (an empty header cell gives the empty name), rows
// whose cells are all empty are skipped, each other row maps every column name to its
// cell (the empty text beyond the row's last cell).
std::vector<Json> read_xlsx_rows(const std::string& path, const std::string& sheet_name);

}  // namespace orva
