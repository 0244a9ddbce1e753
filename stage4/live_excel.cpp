// Open-workbook road: attach to the running application, find the workbook whose full name
// is the file's absolute path (ignoring case), take the sheet by title (else the active
// one), extend the header with new column names, map each line's key cell to its line,
// write every value of every row into its key's line (a new key goes below the last line),
// grow or add the table, save through Excel. Nothing found before the cell writes sends
// the call to the file road; a failure after that fails the call (cells already written
// stay unsaved in the open workbook).
//
// File road: read the file's sheet (row 1 the names), merge by key (a repeated key keeps
// the place of its first line and the values of its last; a new row updates the columns
// it brings), write a new one-sheet workbook with the table "ORVA_Live_Table".
#include "stage4/live_excel.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unordered_map>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/strings.h"
#include "platform/excel/excel_automation.h"
#include "stage4/tabular_writers.h"
#include "stage4/xlsx_reader.h"

namespace orva {

namespace {

constexpr const char* kNoRows = "No hay datos para actualizar la tabla viva.";
constexpr const char* kNoKeyColumn = "Tabla viva sin columna clave Tag/Name/Address.";
constexpr const char* kRowWithoutKeyOpen = "Tabla viva requiere Tag/Name/Address.";
constexpr const char* kRowWithoutKeyFile =
    "Tabla viva requiere una columna Tag/Name/Address para identificar cada fila.";

std::string file_name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "A", "B", ..., "Z", "AA", ...
std::string column_letters(int col) {
    std::string out;
    while (col > 0) {
        const int rem = (col - 1) % 26;
        out.insert(out.begin(), static_cast<char>('A' + rem));
        col = (col - 1) / 26;
    }
    return out;
}

bool same_path(const std::string& full_name, const QString& absolute) {
    const QString name = QDir::cleanPath(QDir::fromNativeSeparators(qs(full_name)));
    return name.compare(absolute, Qt::CaseInsensitive) == 0;
}

bool file_exists(const std::string& path, off_t* size = nullptr) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size) *size = st.st_size;
    return true;
}

// The open-workbook update; false when the workbook is not open in a running Excel.
bool update_open_workbook(ExcelAutomation& excel, const std::string& path, const std::vector<Json>& rows,
                          const std::string& title) {
    if (!excel.available() || !file_exists(path)) return false;
    ExcelSession session(excel);
    std::optional<ExcelBook> book;
    try {
        if (!excel.attach_running()) return false;
        const QString absolute = QDir::cleanPath(QFileInfo(qs(path)).absoluteFilePath());
        for (const ExcelBookEntry& entry : excel.workbooks()) {
            if (entry.full_name && same_path(*entry.full_name, absolute)) {
                book = entry.book;
                break;
            }
        }
    } catch (const std::exception&) {
        return false;  // no application to talk to
    }
    if (!book) return false;

    const ExcelSheet sheet = [&] {
        if (auto named = excel.sheet_by_name(*book, title)) return *named;
        return excel.active_sheet(*book);
    }();

    std::vector<std::string> header;
    const int used_cols = std::max(1, excel.used_cols(sheet));
    for (int c = 1; c <= used_cols; ++c) header.push_back(excel.cell_text(sheet, 1, c));
    std::unordered_map<std::string, int> column_of;
    for (std::size_t i = 0; i < header.size(); ++i) column_of.emplace(header[i], static_cast<int>(i) + 1);
    for (const std::string& name : column_list(rows)) {
        if (column_of.count(name)) continue;
        header.push_back(name);
        const int col = static_cast<int>(header.size());
        column_of.emplace(name, col);
        excel.set_cell(sheet, 1, col, name);
    }

    int key_col = 0;
    for (const char* key : {"Tag", "Name", "Address"}) {
        const auto it = column_of.find(key);
        if (it != column_of.end()) {
            key_col = it->second;
            break;
        }
    }
    if (!key_col) throw ValueError(kNoKeyColumn);

    int last = std::max(1, excel.used_rows(sheet));
    std::unordered_map<std::string, int> line_of;
    for (int r = 2; r <= last; ++r) {
        const std::string key = trimmed(excel.cell_text(sheet, r, key_col));
        if (!key.empty()) line_of[key] = r;
    }
    for (const Json& row : rows) {
        const std::string key = live_row_key(row);
        if (key.empty()) throw ValueError(kRowWithoutKeyOpen);
        auto it = line_of.find(key);
        if (it == line_of.end()) it = line_of.emplace(key, ++last).first;
        for (auto cell = row.begin(); cell != row.end(); ++cell)
            excel.set_cell(sheet, it->second, column_of.at(cell.key()), formula_guard(cell.value()));
    }

    try {
        const std::string ref = "A1:" + column_letters(static_cast<int>(header.size())) + std::to_string(last);
        if (excel.table_count(sheet) > 0) {
            excel.resize_first_table(sheet, ref);
            excel.set_first_table_style(sheet, LIVE_TABLE_STYLE);
        } else {
            excel.add_table(sheet, ref, LIVE_TABLE_NAME, LIVE_TABLE_STYLE);
        }
    } catch (const std::exception&) {
        // the table is a convenience; the values are written
    }
    excel.save(*book);
    return true;
}

// The rows of the file's live sheet: row 1 the names, every other non-empty line a row.
std::vector<Json> read_live_rows(const std::string& path, const std::string& title) {
    XlsxSheet sheet;
    try {
        sheet = read_xlsx_sheet(path, title);
    } catch (const IoError& e) {
        if (e.code() == EACCES || e.code() == EPERM)
            throw IoError("'" + file_name_of(path) + "' está abierto en Excel y no se pudo enlazar por COM.", e.code());
        throw;
    }
    std::vector<Json> out;
    if (sheet.rows.empty()) return out;
    std::vector<std::string> header;
    for (const Json& cell : sheet.rows.front()) header.push_back(sheet_cell_text(cell));
    for (std::size_t r = 1; r < sheet.rows.size(); ++r) {
        const auto& line = sheet.rows[r];
        if (std::all_of(line.begin(), line.end(), [](const Json& v) { return sheet_cell_text(v).empty(); })) continue;
        Json row = Json::object();
        for (std::size_t c = 0; c < header.size(); ++c) {
            const Json& v = c < line.size() ? line[c] : Json();
            row[header[c]] = v.is_null() ? Json("") : v;
        }
        out.push_back(std::move(row));
    }
    return out;
}

std::string rewrite_file(const std::string& path, const std::vector<Json>& rows, const std::string& title) {
    std::vector<Json> merged;
    std::unordered_map<std::string, std::size_t> index_of;
    off_t size = 0;
    if (file_exists(path, &size) && size > 0) {
        for (Json& row : read_live_rows(path, title)) {
            const std::string key = live_row_key(row);
            if (key.empty()) continue;
            const auto it = index_of.find(key);
            if (it != index_of.end()) {
                merged[it->second] = std::move(row);
            } else {
                index_of.emplace(key, merged.size());
                merged.push_back(std::move(row));
            }
        }
    }
    for (const Json& row : rows) {
        const std::string key = live_row_key(row);
        if (key.empty()) throw ValueError(kRowWithoutKeyFile);
        const auto it = index_of.find(key);
        if (it == index_of.end()) {
            index_of.emplace(key, merged.size());
            merged.push_back(row);
            continue;
        }
        Json& target = merged[it->second];
        for (auto cell = row.begin(); cell != row.end(); ++cell) target[cell.key()] = cell.value();
    }
    const std::vector<std::string> columns = column_list(merged);
    for (Json& row : merged) {
        Json full = Json::object();
        for (const std::string& c : columns) {
            const auto it = row.find(c);
            full[c] = (it == row.end() || it->is_null()) ? Json("") : *it;
        }
        row = std::move(full);
    }
    XlsxTableLook look;
    look.table_name = LIVE_TABLE_NAME;
    look.status_fills = false;
    look.tall_header = false;
    return write_pretty_xlsx(path, merged, title, true, look);
}

}  // namespace

std::string live_sheet_title(const std::string& requested) {
    return trimmed(requested).empty() ? sheet_title(LIVE_SHEET_NAME) : sheet_title(requested);
}

std::string live_row_key(const Json& row) {
    if (!row.is_object()) return {};
    for (const char* column : {"Tag", "Name", "Address"}) {
        const auto it = row.find(column);
        if (it == row.end()) continue;
        const std::string key = trimmed(sheet_cell_text(*it));
        if (!key.empty()) return key;
    }
    return {};
}

std::string write_live_xlsx(const std::string& path, const std::vector<Json>& rows, const std::string& sheet_name,
                            ExcelAutomation* excel) {
    if (rows.empty()) throw ValueError(kNoRows);
    const std::string title = live_sheet_title(sheet_name);
    if (update_open_workbook(excel ? *excel : default_excel_automation(), path, rows, title)) return path;
    return rewrite_file(path, rows, title);
}

}  // namespace orva
