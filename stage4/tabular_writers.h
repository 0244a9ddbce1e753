// Row lists to CSV files and styled single-sheet Excel workbooks, the CSV reader used for
// appends and imports, and the row rules of exports (columns, cell text, signature,
// ordering by time stamp, de-duplication, the spreadsheet formula guard, sheet titles).
// Every writer replaces its target through a temporary file beside it, so a failed write
// leaves the previous file as it was. Failures raise orva::Error with the Spanish message.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace orva {

inline constexpr const char* DEFAULT_SHEET_NAME = "ORVA Log";
inline constexpr const char* XLSX_TABLE_NAME = "ORVA_Log_Table";
inline constexpr std::size_t SHEET_TITLE_MAX = 31;      // Excel's sheet name limit
inline constexpr std::size_t XLSX_CELL_TEXT_MAX = 32767;  // Excel's cell text limit (UTF-16 units)

// The requested title with []:*?/\ replaced by "_", trimmed, "ORVA Log" when empty, cut to
// 31 code points; a leading or trailing apostrophe (refused by Excel) becomes "_".
std::string sheet_title(std::string_view requested = DEFAULT_SHEET_NAME);

// Every column name of the rows, in the order first met (rows down, keys across).
std::vector<std::string> column_list(const std::vector<Json>& rows);

// The text form of a value; null gives the empty text.
std::string sheet_cell_text(const Json& value);

// The (column name, cell text) pairs of the row sorted by name, encoded without ambiguity:
// equal signatures mean duplicate rows (the number 5 equals the text "5", null equals "").
std::string row_signature(const Json& row);

// The text of the first non-empty of "Timestamp", "timestamp", "ts_iso"; else "".
std::string timestamp_key(const Json& row);

// A copy stably sorted by time-stamp key: ascending for "NEWEST_LAST" (and any other
// text), descending for "NEWEST_FIRST".
std::vector<Json> order_rows(const std::vector<Json>& rows, std::string_view row_order);

// Column names an Excel table accepts: non-empty, unique ignoring case, at most 255
// characters; an empty name becomes "Column<n>" (n its position), a repeat gets the lowest
// free number from 2 appended.
std::vector<std::string> table_headers(const std::vector<std::string>& columns);

// The rows whose signature was not met before, in order.
std::vector<Json> deduplicate_rows(const std::vector<Json>& rows);

// The value an Excel data cell receives: numbers, booleans and null unchanged; text (or
// the text form of anything else) starting, after leading white space, with "=", "+", "@",
// or "-" not followed by a number, gets an apostrophe in front of the whole text.
Json formula_guard(const Json& value);

// The look of the pretty form: the export log's by default; a live table names its table
// itself and has neither status fills nor the header's border, height and vertical centring.
struct XlsxTableLook {
    std::string table_name = XLSX_TABLE_NAME;
    bool status_fills = true;
    bool tall_header = true;
};

// Writes the workbook (one sheet with the sheet title); returns the path. Raises on no
// rows, permission ("No se puede escribir '{name}'. Si está abierto en Excel, ...") and
// system errors (their own text).
std::string write_pretty_xlsx(const std::string& path, const std::vector<Json>& rows,
                              const std::string& sheet_name = DEFAULT_SHEET_NAME, bool pretty = true,
                              const XlsxTableLook& look = {});

// Writes a UTF-8 CSV file with byte-order mark and CR LF; returns the path.
std::string write_csv_file(const std::string& path, const std::vector<Json>& rows,
                           const std::string& delimiter = ";", bool include_header = true);

// The CSV records of the rows in these columns (a missing cell is ""), each ending in CR
// LF, exactly as write_csv_file writes them; no byte-order mark, no header.
std::string csv_records(const std::vector<Json>& rows, const std::vector<std::string>& columns,
                        const std::string& delimiter = ";");

// One file in the named format ("xlsx"/"csv", any case) or, without one, the format of
// the path's extension; the extension is made ".xlsx" or ".csv". Returns the path written.
std::string export_rows_once(const std::string& path, const std::vector<Json>& rows,
                             const std::optional<std::string>& format = std::nullopt,
                             const std::string& delimiter = ";",
                             const std::string& sheet_name = DEFAULT_SHEET_NAME, bool pretty = true);

// The rows of a CSV file: UTF-8 with or without byte-order mark, the first record gives
// the column names, quoted fields may hold delimiters, quotes and line breaks, every value
// is text (a missing field is ""; fields beyond the header are dropped; blank lines are
// skipped). A missing or unreadable file raises IoError.
std::vector<Json> read_csv_file(const std::string& path, const std::string& delimiter = ";");

// The records (lists of field texts) of CSV text, header included.
std::vector<std::vector<std::string>> parse_csv_records(std::string_view text, char delimiter);

}  // namespace orva
