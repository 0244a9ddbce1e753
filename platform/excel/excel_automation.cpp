/*
 * Backs the live-table interface with two automations: one that refuses work and one that plays a
 * running Excel in memory, and holds the pointer that picks the default. In the in-memory one,
 * books and sheets are passed around as positions, not pointers. Each call resolves its position
 * again through the private at() overloads, which is where a stopped application or a bad position
 * turns into an exception. State sits in the public `books` vector and counters, so a test can
 * arrange failures beforehand and inspect results afterwards.
 */
#include "platform/excel/excel_automation.h"

#include <QString>

#include <algorithm>

#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/strings.h"

namespace orva {

namespace {

[[noreturn]] void no_application() { throw ExcelAutomationUnavailable("Excel no está disponible en este sistema."); }

// Borrowed, never deleted here; null selects the static fallback in default_excel_automation().
ExcelAutomation* g_default = nullptr;

// Ignores case, so "hoja1" finds "Hoja1"; comparing as QString extends this to accented letters.
bool same_name(const std::string& a, const std::string& b) {
    return qs(a).compare(qs(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

// ---- NullExcelAutomation ---------------------------------------------------------------

ExcelSheet NullExcelAutomation::active_sheet(ExcelBook) { no_application(); }
void NullExcelAutomation::set_cell(ExcelSheet, int, int, const Json&) { no_application(); }
void NullExcelAutomation::resize_first_table(ExcelSheet, const std::string&) { no_application(); }
void NullExcelAutomation::set_first_table_style(ExcelSheet, const std::string&) { no_application(); }
void NullExcelAutomation::add_table(ExcelSheet, const std::string&, const std::string&, const std::string&) {
    no_application();
}
void NullExcelAutomation::save(ExcelBook) { no_application(); }
void NullExcelAutomation::start_new_instance() { no_application(); }
ExcelBook NullExcelAutomation::add_workbook() { no_application(); }
void NullExcelAutomation::save_as(ExcelBook, const std::string&, int) { no_application(); }
void NullExcelAutomation::close(ExcelBook, bool) { no_application(); }

ExcelAutomation& default_excel_automation() {
    static NullExcelAutomation none;
    return g_default ? *g_default : none;
}

void set_default_excel_automation(ExcelAutomation* excel) { g_default = excel; }

// ---- MemoryExcelAutomation -------------------------------------------------------------

std::size_t MemoryExcelAutomation::open_workbook(const std::string& full_name,
                                                 const std::vector<std::string>& sheet_names) {
    Workbook book;
    book.full_name = full_name;
    for (const std::string& name : sheet_names) book.sheets.push_back(Sheet{name, {}, {}});
    // Keeps at least one sheet in every book opened here, so the initial `active` of 0 names a
    // real sheet.
    if (book.sheets.empty()) book.sheets.push_back(Sheet{"Hoja1", {}, {}});
    books.push_back(std::move(book));
    return books.size() - 1;
}

// Works whether or not the application runs, unlike the at() overloads; a bad book index raises
// std::out_of_range. The reference lasts only until `books` or its sheets change.
MemoryExcelAutomation::Sheet& MemoryExcelAutomation::sheet(std::size_t book, const std::string& name) {
    for (Sheet& s : books.at(book).sheets)
        if (same_name(s.name, name)) return s;
    throw KeyError("Hoja inexistente: " + name);
}

// An unknown sheet gives null just like an empty cell, but a bad book index still throws.
Json MemoryExcelAutomation::cell(std::size_t book, const std::string& sheet_name, int row, int col) const {
    for (const Sheet& s : books.at(book).sheets) {
        if (!same_name(s.name, sheet_name)) continue;
        const auto it = s.cells.find({row, col});
        return it == s.cells.end() ? Json() : it->second;
    }
    return Json();
}

void MemoryExcelAutomation::begin_session() {
    ++sessions_open;
    ++sessions_begun;
}

void MemoryExcelAutomation::end_session() noexcept { --sessions_open; }

std::vector<ExcelBookEntry> MemoryExcelAutomation::workbooks() {
    if (!running) no_application();
    std::vector<ExcelBookEntry> out;
    for (std::size_t i = 0; i < books.size(); ++i) {
        ExcelBookEntry entry;
        // An unreadable book is still listed, without a name, so entry positions keep matching
        // `books`.
        if (!books[i].name_unreadable) entry.full_name = books[i].full_name;
        entry.book = ExcelBook{i};
        out.push_back(std::move(entry));
    }
    return out;
}

// Gate for the operations that take a book: a stopped application and a stale index raise the same
// error. Don't keep the reference across a call that adds or closes a book, since the vector may
// move its elements.
MemoryExcelAutomation::Workbook& MemoryExcelAutomation::at(ExcelBook book) {
    if (!running || book.index >= books.size()) no_application();
    return books[book.index];
}

MemoryExcelAutomation::Sheet& MemoryExcelAutomation::at(ExcelSheet sheet) {
    Workbook& book = at(ExcelBook{sheet.book});
    if (sheet.index >= book.sheets.size()) throw KeyError("Hoja inexistente");
    return book.sheets[sheet.index];
}

// A missing sheet is an ordinary nullopt; only a bad book handle throws.
std::optional<ExcelSheet> MemoryExcelAutomation::sheet_by_name(ExcelBook book, const std::string& name) {
    Workbook& b = at(book);
    for (std::size_t i = 0; i < b.sheets.size(); ++i)
        if (same_name(b.sheets[i].name, name)) return ExcelSheet{book.index, i};
    return std::nullopt;
}

ExcelSheet MemoryExcelAutomation::active_sheet(ExcelBook book) {
    return ExcelSheet{book.index, at(book).active};
}

// Grows a bounding box over the non-empty cells. With values at (2,3) and (5,1) the first sets
// both corners to (2,3), the second widens them to (2,1) and (5,3), so used_rows gives 4 and
// used_cols 3.
std::optional<std::pair<std::pair<int, int>, std::pair<int, int>>> MemoryExcelAutomation::used_range(
    const Sheet& sheet) const {
    bool any = false;
    int r0 = 0, c0 = 0, r1 = 0, c1 = 0;
    for (const auto& [at, value] : sheet.cells) {
        // Null and empty text don't widen the range, though their entries stay in the map; 0 and
        // false do count.
        if (value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty())) continue;
        if (!any) {
            r0 = r1 = at.first;
            c0 = c1 = at.second;
            any = true;
            continue;
        }
        r0 = std::min(r0, at.first);
        r1 = std::max(r1, at.first);
        c0 = std::min(c0, at.second);
        c1 = std::max(c1, at.second);
    }
    if (!any) return std::nullopt;
    return std::make_pair(std::make_pair(r0, c0), std::make_pair(r1, c1));
}

int MemoryExcelAutomation::used_rows(ExcelSheet sheet) {
    const auto range = used_range(at(sheet));
    // This is a height, not the last row number: data in rows 3 to 7 gives 5.
    return range ? range->second.first - range->first.first + 1 : 0;
}

int MemoryExcelAutomation::used_cols(ExcelSheet sheet) {
    const auto range = used_range(at(sheet));
    return range ? range->second.second - range->first.second + 1 : 0;
}

std::string MemoryExcelAutomation::cell_text(ExcelSheet sheet, int row, int col) {
    const Sheet& s = at(sheet);
    const auto it = s.cells.find({row, col});
    // A stored null reads as empty text, the same as a cell never written.
    if (it == s.cells.end() || it->second.is_null()) return {};
    return to_text(it->second);
}

void MemoryExcelAutomation::set_cell(ExcelSheet sheet, int row, int col, const Json& value) {
    Sheet& s = at(sheet);
    // Counted before the checks below, so rejected writes advance the count too. With
    // fail_set_cell_at = 3 the third call throws and the fourth goes through; 0 turns the switch
    // off.
    ++set_cell_calls;
    if (fail_set_cell_at > 0 && set_cell_calls == fail_set_cell_at)
        throw Error("Excel rechazó la escritura de la celda.");
    if (row < 1 || col < 1) throw ValueError("Celda fuera de la hoja.");
    // Writing null keeps an entry holding null instead of erasing it; the readers treat both
    // alike.
    s.cells[{row, col}] = value;
}

int MemoryExcelAutomation::table_count(ExcelSheet sheet) {
    const Sheet& s = at(sheet);
    // Even counting fails under this switch, but only after the sheet handle has been resolved, so
    // a bad handle reports its own error.
    if (fail_table_step) throw Error("Excel rechazó la tabla.");
    return static_cast<int>(s.tables.size());
}

void MemoryExcelAutomation::resize_first_table(ExcelSheet sheet, const std::string& ref) {
    Sheet& s = at(sheet);
    if (fail_table_step) throw Error("Excel rechazó la tabla.");
    if (s.tables.empty()) throw Error("La hoja no tiene tablas.");
    s.tables.front().ref = ref;
}

void MemoryExcelAutomation::set_first_table_style(ExcelSheet sheet, const std::string& style) {
    Sheet& s = at(sheet);
    if (fail_table_step) throw Error("Excel rechazó la tabla.");
    if (s.tables.empty()) throw Error("La hoja no tiene tablas.");
    s.tables.front().style = style;
}

void MemoryExcelAutomation::add_table(ExcelSheet sheet, const std::string& ref, const std::string& name,
                                      const std::string& style) {
    Sheet& s = at(sheet);
    if (fail_table_step) throw Error("Excel rechazó la tabla.");
    // Appending keeps the oldest table at the front, the one the resize and style calls act on.
    s.tables.push_back(Table{ref, name, style});
}

void MemoryExcelAutomation::save(ExcelBook book) {
    Workbook& b = at(book);
    // Thrown before the counter moves, so `saves` excludes refused saves.
    if (fail_save) throw Error("Excel no pudo guardar el libro.");
    ++b.saves;
}

void MemoryExcelAutomation::start_new_instance() {
    if (fail_start) throw Error("Excel no pudo iniciarse.");
    ++instances_started;
    // From here attach_running() succeeds too; books already in the list stay.
    running = true;
}

ExcelBook MemoryExcelAutomation::add_workbook() {
    if (!running) no_application();
    // The number comes from the current count: with two books open the new one is "Libro3".
    return ExcelBook{open_workbook("Libro" + std::to_string(books.size() + 1), {"Hoja1"})};
}

void MemoryExcelAutomation::save_as(ExcelBook book, const std::string& path, int file_format) {
    Workbook& b = at(book);
    if (fail_save) throw Error("Excel no pudo guardar el libro.");
    std::string text;
    // One line per cell, ordered by row and then column within a sheet, with no mark between
    // sheets. The number 5 in row 2, column 3 becomes "2,3,5".
    for (const Sheet& sheet : b.sheets)
        for (const auto& [cell, value] : sheet.cells)
            text += std::to_string(cell.first) + "," + std::to_string(cell.second) + "," + value.dump() + "\n";
    // Written before any state changes, so if this throws the book keeps its old name and save
    // count.
    write_file_direct(path, text);
    b.full_name = path;
    ++b.saves;
    saved_as = path;
    saved_format = file_format;
}

void MemoryExcelAutomation::close(ExcelBook book, bool save_changes) {
    Workbook& b = at(book);
    if (save_changes) ++b.saves;
    // Later books move down one place: after closing index 0 of three, the old 1 and 2 become 0
    // and 1, so handles taken earlier must be fetched again.
    books.erase(books.begin() + static_cast<std::ptrdiff_t>(book.index));
}

}  // namespace orva
