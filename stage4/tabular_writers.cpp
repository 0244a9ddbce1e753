// Tabular files.
//
// CSV (write_csv_file): UTF-8, starting with the byte-order mark EF BB BF; records end with
// CR LF; fields are separated by the one-character delimiter (";" or ","); a field is put
// between double quotes only when it holds the delimiter, a double quote, CR or LF, with
// its double quotes doubled (a record of one empty field is written as ""); the header
// record holds the column names. Cells are written as their values are, with no formula
// guard: a spreadsheet that opens the file may evaluate a text starting with "=".
//
// XLSX (write_pretty_xlsx): one workbook, one sheet titled by sheet_title(), row 1 the
// column names, one row per data row, panes frozen below the header (A2). Data cells go
// through formula_guard(); numbers stay numbers (non-finite ones become their text
// "nan"/"inf"/"-inf"), booleans stay booleans, null and missing cells are left empty, text
// over 32,767 UTF-16 units is cut. Plain form: an automatic filter over the used range.
// Pretty form: header cells filled 1F4E78, bold white, centred, thin bottom border D9E2F3,
// row height 24; the table "ORVA_Log_Table" (TableStyleMedium2, row stripes) over the used
// range, whose column names Excel wants non-empty, unique ignoring case and at most 255
// characters (an empty name becomes "Column<n>", a repeat gets the lowest free number
// appended, a long one is cut); status words filled
// (ERROR/FAULT/CRITICAL F4CCCC, HIGH FCE5CD, WARNING FFF2CC, GOOD/OK D9EAD3); each column
// as wide as its longest cell text plus 2, within 10 and 60. The plain form is written in
// libxlsxwriter's constant-memory mode (inline strings, memory flat for large files); the
// library has no tables in that mode, so the pretty form holds the sheet in memory.
#include "stage4/tabular_writers.h"

#include <xlsxwriter.h>
#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/ids.h"
#include "core/base/number_text.h"
#include "core/base/strings.h"
#include "core/base/utf8.h"

namespace orva {

namespace {

// Raised by write_pretty_xlsx in two cases: for an empty row list, and for rows that yield no
// column at all, such as a list of empty objects. The CSV text below it is raised only for an
// empty list.
constexpr const char* kNoRowsXlsx = "No hay datos para exportar; no se creó un Excel vacío.";
constexpr const char* kNoRowsCsv = "No hay datos para exportar; no se creó un CSV vacío.";
// write_csv_file puts these three bytes first and read_csv_file strips them again; csv_records
// leaves them out.
constexpr const char* kBom = "\xEF\xBB\xBF";

// A path without a slash is its own file name; "/data/a.csv" gives "a.csv".
std::string file_name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The result is not empty for a bare name or a file in the root: "a.csv" gives ".", "/a.csv" gives
// "/" and "/x/a.csv" gives "/x". Callers pass it on as a real directory to create, to hold scratch
// files and to sync.
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool is_permission_error(int code) { return code == EACCES || code == EPERM; }

// Reports EACCES even when the system said EPERM, so callers have one code to test for.
[[noreturn]] void raise_xlsx_permission(const std::string& path) {
    throw IoError("No se puede escribir '" + file_name_of(path) +
                      "'. Si está abierto en Excel, ciérralo y vuelve a intentar.",
                  EACCES);
}

[[noreturn]] void raise_csv_permission(const std::string& path) {
    throw IoError("No se puede escribir '" + file_name_of(path) +
                      "'. Cierra el archivo si está abierto en otra aplicación.",
                  EACCES);
}

// Changes only the bytes a to z, so multi-byte UTF-8 sequences pass through untouched and the
// result does not depend on the locale.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Index of the first character that is not white space (Unicode white space through Qt).
std::size_t first_non_space(const std::string& text) {
    // ASCII white space is skipped byte by byte; Qt is asked only when the next byte starts a
    // non-ASCII character, which spares most texts the conversion to UTF-16.
    std::size_t i = 0;
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    if (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) {
        const QString rest = qs(std::string_view(text).substr(i));
        qsizetype k = 0;
        while (k < rest.size() && rest[k].isSpace()) ++k;
        // Qt counts UTF-16 units while the result is a byte index, so the skipped part is encoded
        // again to get its byte length. One no-break space is k = 1 but moves i by 2.
        i += u8(rest.left(k)).size();
    }
    return i;
}

// Python's float(): a real number, or the words for infinity and NaN, with a sign.
bool reads_as_float(const std::string& text) {
    // Numbers are tried first; what is left can only be one of the words, compared in lower case
    // after removing a single sign, so "-Inf" passes and "--inf" does not.
    if (parse_real_text(text)) return true;
    std::string t = to_lower(trimmed(text));
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.erase(0, 1);
    return t == "inf" || t == "infinity" || t == "nan";
}

}  // namespace

// ---- row rules --------------------------------------------------------------------------

std::string sheet_title(std::string_view requested) {
    std::string title(requested);
    // The NUL test comes first because strchr also finds the terminator of its own string and
    // would report a match for '\0'.
    for (char& c : title)
        if (c != '\0' && std::strchr("[]:*?/\\", c)) c = '_';
    title = trimmed(title);
    // The default is filled in before the cut and before front() and back() are read, since both
    // need a title that is not empty.
    if (title.empty()) title = DEFAULT_SHEET_NAME;
    title = utf8_prefix(title, SHEET_TITLE_MAX);
    // Excel refuses a sheet name that begins or ends with an apostrophe. This runs after the cut,
    // because cutting can turn an apostrophe from the middle into the last character.
    if (title.front() == '\'') title.front() = '_';
    if (title.back() == '\'') title.back() = '_';
    return title;
}

// Columns come in order of first appearance over all the rows: {a, b} followed by {b, c} gives a,
// b, c. A key whose value is null still makes a column; rows that are not objects add nothing.
std::vector<std::string> column_list(const std::vector<Json>& rows) {
    std::vector<std::string> columns;
    std::unordered_set<std::string> seen;
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        for (auto it = row.begin(); it != row.end(); ++it)
            if (seen.insert(it.key()).second) columns.push_back(it.key());
    }
    return columns;
}

std::string sheet_cell_text(const Json& value) { return value.is_null() ? std::string() : to_text(value); }

// Two rows get the same signature when they have the same names with the same cell texts, whatever
// their key order, because the pairs are sorted first. A null counts as an empty text but still
// differs from a missing key: {"a": null} gives "1:a0:" and an empty object gives nothing.
std::string row_signature(const Json& row) {
    if (!row.is_object()) return {};
    std::vector<std::pair<std::string_view, std::string>> pairs;
    pairs.reserve(row.size());
    for (auto it = row.begin(); it != row.end(); ++it) pairs.emplace_back(it.key(), sheet_cell_text(it.value()));
    std::sort(pairs.begin(), pairs.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [name, text] : pairs) {
        // The byte lengths keep neighbouring texts apart: "ab" with "c" becomes "2:ab1:c" and "a"
        // with "bc" becomes "1:a2:bc". Joined without them, both would read "abc".
        out += int_text(static_cast<std::int64_t>(name.size()));
        out += ':';
        out += name;
        out += int_text(static_cast<std::int64_t>(text.size()));
        out += ':';
        out += text;
    }
    return out;
}

// The three names are tried in this order and a value that is not truthy is passed over, so an
// empty "Timestamp" falls through to "timestamp". A row with none of them gets an empty key.
std::string timestamp_key(const Json& row) {
    if (!row.is_object()) return {};
    for (const char* key : {"Timestamp", "timestamp", "ts_iso"}) {
        const auto it = row.find(key);
        if (it != row.end() && truthy(*it)) return sheet_cell_text(*it);
    }
    return {};
}

// Sorts by the text of the timestamps, without parsing them, so the order follows time only where
// the texts themselves sort that way. Each row other than for "NEWEST_FIRST" runs oldest first.
// Rows without a timestamp have the empty key and therefore come first in ascending order and last
// in descending order.
std::vector<Json> order_rows(const std::vector<Json>& rows, std::string_view row_order) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(rows.size());
    // The key is built once per row and paired with the row's index, so sorting moves short pairs
    // instead of whole records. The stable sort keeps rows with equal timestamps in their given
    // order in both directions.
    for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace_back(timestamp_key(rows[i]), i);
    if (row_order == "NEWEST_FIRST")
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
    else
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Json> out;
    out.reserve(rows.size());
    for (const auto& key : keys) out.push_back(rows[key.second]);
    return out;
}

// The first row of each signature stays and later ones are dropped, without changing the order.
// Rows that are not objects all share the empty signature, so at most one of them survives.
std::vector<Json> deduplicate_rows(const std::vector<Json>& rows) {
    std::unordered_set<std::string> seen;
    std::vector<Json> out;
    for (const Json& row : rows)
        if (seen.insert(row_signature(row)).second) out.push_back(row);
    return out;
}

Json formula_guard(const Json& value) {
    if (value.is_null() || value.is_number() || value.is_boolean()) return value;
    // Lists and objects have no cell type of their own and go on as text, so the result is null, a
    // number, a boolean or a string. write_data_cell relies on that.
    std::string text = value.is_string() ? value.get<std::string>() : to_text(value);
    const std::size_t start = first_non_space(text);
    if (start >= text.size()) return text;
    const char c = text[start];
    bool guard = c == '=' || c == '+' || c == '@';
    // A leading minus is common in plain numbers, so "-5" and "-inf" stay as they are, while "-A1"
    // becomes "'-A1".
    if (c == '-') guard = !reads_as_float(text.substr(start));
    // The apostrophe goes before any leading white space, at the very start of the cell: "  =A1"
    // becomes "'  =A1".
    if (guard) text.insert(0, 1, '\'');
    return text;
}

// ---- XLSX ------------------------------------------------------------------------------

// Longer names are cut, leaving room for a number. The first of a name keeps it.
std::vector<std::string> table_headers(const std::vector<std::string>& columns) {
    constexpr std::size_t kTableNameMax = 255;  // Excel's limit for a table column name
    std::vector<std::string> names;
    // Names are cut to 247 characters, so up to eight digits can be appended within the limit of
    // 255.
    for (const std::string& c : columns) names.push_back(utf8_prefix(to_valid_utf8(c), kTableNameMax - 8));
    // Holds every name that is really present, so a generated name cannot take one that appears
    // further right. For "A", "a", "A2" the second column skips "a2" and becomes "a3", and the
    // third keeps "A2".
    std::unordered_set<std::string> reserved;
    for (const std::string& c : names)
        if (!c.empty()) reserved.insert(to_lower(c));
    std::unordered_set<std::string> taken;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (!name.empty() && taken.insert(to_lower(name)).second) {
            out.push_back(name);
            continue;
        }
        const std::string base = name.empty() ? "Column" : name;
        // An unnamed column starts counting at its own position, so an empty third column becomes
        // "Column3"; a repeated name starts at 2. The loop ends because only finitely many numbers
        // can be in use.
        for (std::int64_t n = name.empty() ? static_cast<std::int64_t>(i + 1) : 2;; ++n) {
            const std::string candidate = base + int_text(n);
            const std::string key = to_lower(candidate);
            if (!taken.count(key) && !reserved.count(key)) {
                taken.insert(key);
                out.push_back(candidate);
                break;
            }
        }
    }
    return out;
}

namespace {

// The whole cell must be the word, in either case: "error" matches, "ERROR 5" does not. The
// returned pointer is a string literal and remains valid; nullptr means no fill.
const char* status_word(const std::string& text) {
    // The longest word, "CRITICAL", has eight bytes, so longer texts are turned away before a copy
    // is made.
    if (text.size() > 8) return nullptr;
    const std::string up = ascii_upper(text);
    for (const char* w : {"ERROR", "FAULT", "CRITICAL", "HIGH", "WARNING", "GOOD", "OK"})
        if (up == w) return w;
    return nullptr;
}

std::size_t width_text_length(const Json& value) {
    // Values that are not truthy add no width; the minimum column width of 10 already has room for
    // texts of up to eight characters.
    if (!truthy(value)) return 0;
    return utf8_length(sheet_cell_text(value));
}

// Owns the workbook until it is closed; a workbook dropped by an error is closed unwritten
// into the temporary file, which is then removed.
struct Workbook {
    lxw_workbook* book = nullptr;
    // Emptied after the rename, so that the destructor removes the file only when the export did
    // not finish.
    std::string temp;
    ~Workbook() {
        // Closing must come before the unlink, because closing is what makes the library write the
        // file; in the other order the file would be created again and left behind.
        if (book) workbook_close(book);
        if (!temp.empty()) ::unlink(temp.c_str());
    }
};

// Throws on any library error; while the exception unwinds write_pretty_xlsx, its Workbook closes
// the book and removes the temporary file.
void check(lxw_error error, const std::string& path) {
    if (error == LXW_NO_ERROR) return;
    throw IoError("No se pudo escribir '" + file_name_of(path) + "': " + lxw_strerror(error));
}

// A fresh empty file beside the target (O_EXCL), for the library to write into.
std::string create_temp_beside(const std::string& path) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The temporary file shares the target's folder, hence normally its file system, which the
        // later rename needs. A name that is already taken leads to another random one, at most 16
        // times.
        const std::string temp = path + "." + random_hex_lower(12) + ".tmp";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return temp;
        }
        if (errno == EEXIST) continue;
        // Copied at once, because building the message can itself change errno.
        const int code = errno;
        if (is_permission_error(code)) raise_xlsx_permission(path);
        throw IoError("No se pudo crear el archivo temporal '" + temp + "': " + std::strerror(code), code);
    }
    throw IoError("No se pudo crear el archivo temporal '" + path + "'", EEXIST);
}

// The library does not check its own writes: on a full disk it may close a package whose
// parts were cut short. A whole package opens as a zip and each XML part ends with the
// closing tag of its root element.
bool package_complete(const std::string& path) {
    const auto bytes = read_file_bytes(path);
    if (!bytes) return false;
    // orcus throws on a damaged archive, so an exception while loading or reading counts as an
    // incomplete package, just like a failed check.
    try {
        orcus::zip_archive_stream_blob stream(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
        orcus::zip_archive archive(&stream);
        archive.load();
        std::vector<unsigned char> part;
        for (std::size_t i = 0; i < archive.get_file_entry_count(); ++i) {
            const std::string_view name = archive.get_file_entry_name(i);
            part.clear();
            if (!archive.read_file_entry(name, part)) return false;
            const bool xml = (name.size() > 4 && name.substr(name.size() - 4) == ".xml") ||
                             (name.size() > 5 && name.substr(name.size() - 5) == ".rels");
            if (!xml) continue;
            std::string_view text(reinterpret_cast<const char*>(part.data()), part.size());
            // The reader ends its buffer with a NUL.
            while (!text.empty() && (is_ascii_space(text.back()) || text.back() == '\0')) text.remove_suffix(1);
            std::size_t start = 0;
            // Skips the XML declaration, comments and a document type to reach the root element.
            // In "<?xml ...?><worksheet ...>" the first match is passed over and start stops at
            // "<worksheet".
            while ((start = text.find('<', start)) != std::string_view::npos && start + 1 < text.size() &&
                   (text[start + 1] == '?' || text[start + 1] == '!'))
                ++start;
            if (start == std::string_view::npos || start + 1 >= text.size()) return false;
            // The element name ends at white space, "/" or ">", so attributes are not part of it:
            // "<worksheet xmlns=...>" must be matched by a final "</worksheet>".
            const std::size_t end = text.find_first_of(" \t\r\n/>", start + 1);
            if (end == std::string_view::npos) return false;
            const std::string root(text.substr(start + 1, end - start - 1));
            const std::string closing = "</" + root + ">";
            const bool closed = text.size() >= closing.size() && text.substr(text.size() - closing.size()) == closing;
            // A root without content has no closing tag. It is accepted when the first ">" after
            // its start is also the last character of the part and follows a "/", as in "<a/>".
            const bool empty_root = text.find('>', start) == text.size() - 1 && text.size() >= 2 &&
                                    text[text.size() - 2] == '/';
            if (!closed && !empty_root) return false;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Syncing is best effort: a file or folder that cannot be opened or synced does not fail the
// export.
void fsync_path(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

void write_data_cell(lxw_worksheet* sheet, lxw_row_t r, lxw_col_t c, const Json& value,
                     lxw_format* format, const std::string& path) {
    const Json guarded = formula_guard(value);
    switch (guarded.type()) {
    case Json::value_t::null:
        // A blank cell is worth writing only to carry a format; without one the cell is simply
        // left out of the sheet.
        if (format) check(worksheet_write_blank(sheet, r, c, format), path);
        return;
    case Json::value_t::boolean:
        check(worksheet_write_boolean(sheet, r, c, guarded.get<bool>() ? 1 : 0, format), path);
        return;
    case Json::value_t::number_integer:
        // A worksheet stores numbers as doubles, so integers beyond 2^53 are rounded to the
        // nearest double.
        check(worksheet_write_number(sheet, r, c, static_cast<double>(guarded.get<std::int64_t>()), format), path);
        return;
    case Json::value_t::number_unsigned:
        check(worksheet_write_number(sheet, r, c, static_cast<double>(guarded.get<std::uint64_t>()), format), path);
        return;
    case Json::value_t::number_float: {
        const double d = guarded.get<double>();
        // XLSX has no number form for NaN and the infinities, so they are written as text.
        if (std::isfinite(d)) check(worksheet_write_number(sheet, r, c, d, format), path);
        else check(worksheet_write_string(sheet, r, c, py_repr(d).c_str(), format), path);
        return;
    }
    default: {
        std::string text = to_valid_utf8(guarded.get_ref<const std::string&>());
        // The library takes a C string and would stop at the first NUL, losing the rest of the
        // text.
        text.erase(std::find(text.begin(), text.end(), '\0'), text.end());
        // UTF-8 never needs fewer bytes than UTF-16 needs units, so a text within the limit in
        // bytes is within it in units, and the slower count is skipped.
        if (text.size() > XLSX_CELL_TEXT_MAX && utf16_length(text) > XLSX_CELL_TEXT_MAX)
            text = utf16_prefix(text, XLSX_CELL_TEXT_MAX);
        if (text.empty()) {
            if (format) check(worksheet_write_blank(sheet, r, c, format), path);
            return;
        }
        check(worksheet_write_string(sheet, r, c, text.c_str(), format), path);
    }
    }
}

}  // namespace

// Builds the workbook in a temporary file, checks the closed package and only then renames it over
// the target, so a failure before the rename leaves an existing file at the path unchanged.
// Returns the path; raises ValueError for unusable rows and IoError for failed writes.
std::string write_pretty_xlsx(const std::string& path, const std::vector<Json>& rows,
                              const std::string& sheet_name, bool pretty, const XlsxTableLook& look) {
    if (rows.empty()) throw ValueError(kNoRowsXlsx);
    const std::string folder = folder_of(path);
    make_dirs(folder);
    const std::vector<std::string> columns = column_list(rows);
    if (columns.empty()) throw ValueError(kNoRowsXlsx);
    constexpr std::size_t kMaxRows = 1048576, kMaxCols = 16384;
    // The header takes one of the 1,048,576 rows, which leaves 1,048,575 for data.
    if (rows.size() + 1 > kMaxRows || columns.size() > kMaxCols)
        throw ValueError("No se pudo escribir '" + file_name_of(path) + "': la hoja de Excel admite " +
                         int_text(kMaxRows - 1) + " filas y " + int_text(kMaxCols) + " columnas.");
    // The library counts from zero and the header is row 0, so the last data row has the index
    // rows.size().
    const lxw_row_t last_row = static_cast<lxw_row_t>(rows.size());
    const lxw_col_t last_col = static_cast<lxw_col_t>(columns.size() - 1);

    Workbook wb;
    wb.temp = create_temp_beside(path);
    // A writable copy, because the option is a plain char pointer. The library's scratch files
    // then go to the target's folder instead of the system's temporary one.
    std::string tmpdir = folder;
    lxw_workbook_options options{};
    options.constant_memory = pretty ? LXW_FALSE : LXW_TRUE;
    options.tmpdir = tmpdir.data();
    wb.book = workbook_new_opt(wb.temp.c_str(), &options);
    if (!wb.book) throw IoError("No se pudo escribir '" + file_name_of(path) + "': sin memoria");
    const std::string title = sheet_title(sheet_name);
    lxw_worksheet* sheet = workbook_add_worksheet(wb.book, title.c_str());
    if (!sheet) throw IoError("No se pudo escribir '" + file_name_of(path) + "': nombre de hoja inválido");

    // Status fills by word.
    std::unordered_map<std::string, lxw_format*> fills;
    lxw_format* header_format = nullptr;
    if (pretty) {
        header_format = workbook_add_format(wb.book);
        format_set_pattern(header_format, LXW_PATTERN_SOLID);
        format_set_bg_color(header_format, 0x1F4E78);
        format_set_bold(header_format);
        format_set_font_color(header_format, 0xFFFFFF);
        format_set_align(header_format, LXW_ALIGN_CENTER);
        if (look.tall_header) {
            format_set_align(header_format, LXW_ALIGN_VERTICAL_CENTER);
            format_set_bottom(header_format, LXW_BORDER_THIN);
            format_set_bottom_color(header_format, 0xD9E2F3);
        }
        const std::array<std::pair<const char*, lxw_color_t>, 7> colours{{
            {"ERROR", 0xF4CCCC}, {"FAULT", 0xF4CCCC}, {"CRITICAL", 0xF4CCCC}, {"HIGH", 0xFCE5CD},
            {"WARNING", 0xFFF2CC}, {"GOOD", 0xD9EAD3}, {"OK", 0xD9EAD3}}};
        // Words of one colour share a format: the seven words need only four.
        std::unordered_map<lxw_color_t, lxw_format*> by_colour;
        for (const auto& [word, colour] : colours) {
            // The lookup inserts a null pointer for a new colour, and the reference lets the
            // format made below land in the map.
            lxw_format*& f = by_colour[colour];
            if (!f) {
                f = workbook_add_format(wb.book);
                format_set_pattern(f, LXW_PATTERN_SOLID);
                format_set_bg_color(f, colour);
            }
            fills[word] = f;
        }
    }

    // Widths from the header and every cell text.
    if (pretty) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            std::size_t longest = utf8_length(columns[c]);
            for (const Json& row : rows) {
                const auto it = row.find(columns[c]);
                if (it != row.end()) longest = std::max(longest, width_text_length(*it));
            }
            // Two extra characters leave a margin: a longest text of 5 gives width 10, one of 30
            // gives 32 and one of 100 gives 60.
            const double width = static_cast<double>(std::clamp<std::size_t>(longest + 2, 10, 60));
            check(worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width, nullptr), path);
        }
    }
    worksheet_freeze_panes(sheet, 1, 0);

    // Header row: the table writes it in the pretty form.
    std::vector<std::string> headers = pretty ? table_headers(columns) : columns;
    for (std::string& h : headers) h = utf16_prefix(to_valid_utf8(h), XLSX_CELL_TEXT_MAX);
    // Sized once and not grown afterwards, because table_column_ptrs keeps the addresses of its
    // elements; a reallocation would leave them dangling. The header texts are likewise pointed to
    // inside headers.
    std::vector<lxw_table_column> table_columns(columns.size());
    std::vector<lxw_table_column*> table_column_ptrs;
    if (pretty) {
        if (look.tall_header) check(worksheet_set_row(sheet, 0, 24, nullptr), path);
        for (std::size_t c = 0; c < columns.size(); ++c) {
            table_columns[c] = lxw_table_column{};
            table_columns[c].header = headers[c].data();
            table_columns[c].header_format = header_format;
            table_column_ptrs.push_back(&table_columns[c]);
        }
        // The library finds the end of the column list by this null pointer.
        table_column_ptrs.push_back(nullptr);
        std::string table_name = look.table_name;
        lxw_table_options table{};
        table.name = table_name.data();
        table.style_type = LXW_TABLE_STYLE_TYPE_MEDIUM;
        table.style_type_number = 2;
        table.columns = table_column_ptrs.data();
        // The range takes in the header and all data rows. A table needs at least one data row,
        // which the check for empty rows at the top provides.
        check(worksheet_add_table(sheet, 0, 0, last_row, last_col, &table), path);
    } else {
        for (std::size_t c = 0; c < columns.size(); ++c)
            if (!headers[c].empty())
                check(worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), headers[c].c_str(), nullptr), path);
        // Only the plain form needs this call; a table brings its own filter buttons.
        check(worksheet_autofilter(sheet, 0, 0, last_row, last_col), path);
    }

    // Cells go out row by row, after the header. In constant-memory mode the library flushes a row
    // once a later one begins, so going column by column would lose cells.
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const Json& row = rows[r];
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const auto it = row.is_object() ? row.find(columns[c]) : row.end();
            // A row that is not an object still takes up its sheet row, left empty, so row r of
            // the data stays at sheet row r + 1.
            if (!row.is_object() || it == row.end()) continue;
            lxw_format* format = nullptr;
            if (pretty && look.status_fills && !it->is_null()) {
                // The lookup finds a format for every word, since status_word and the colour list
                // hold the same seven.
                if (const char* word = status_word(sheet_cell_text(*it))) format = fills[word];
            }
            write_data_cell(sheet, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c), *it, format, path);
        }
    }

    lxw_workbook* book = wb.book;
    // Released before the call because workbook_close frees the workbook even when it fails; the
    // destructor would otherwise close it a second time.
    wb.book = nullptr;
    // Cleared so that a value left by an earlier call is not taken for the cause of a failed
    // close.
    errno = 0;
    const lxw_error closed = workbook_close(book);
    if (closed != LXW_NO_ERROR) {
        const int code = errno;
        if (closed == LXW_ERROR_CREATING_XLSX_FILE && is_permission_error(code)) raise_xlsx_permission(path);
        check(closed, path);
    }
    const int close_code = errno;
    if (!package_complete(wb.temp))
        throw IoError("No se pudo escribir '" + file_name_of(path) + "': " +
                          (close_code ? std::strerror(close_code) : "el archivo quedó incompleto"),
                      close_code);
    // The content is synced before the rename and the folder after it, so that after a power cut
    // the target name should not refer to data that had not reached the disk.
    fsync_path(wb.temp, O_RDONLY);
    if (::rename(wb.temp.c_str(), path.c_str()) != 0) {
        const int code = errno;
        if (is_permission_error(code)) raise_xlsx_permission(path);
        throw IoError("No se pudo reemplazar '" + path + "': " + std::strerror(code), code);
    }
    // The temporary name no longer exists, so the destructor has nothing to remove.
    wb.temp.clear();
    fsync_path(folder, O_RDONLY | O_DIRECTORY);
    return path;
}

// ---- CSV -------------------------------------------------------------------------------

namespace {

char single_delimiter(const std::string& delimiter) {
    // The length is counted in bytes, so a tab passes but a character outside ASCII does not. The
    // double quote, CR and LF are refused because they already have a meaning in the format.
    if (delimiter.size() != 1 || delimiter[0] == '"' || delimiter[0] == '\r' || delimiter[0] == '\n')
        throw ValueError("El delimitador debe ser un solo carácter.");
    return delimiter[0];
}

// With ";" as delimiter, a;b becomes "a;b" in quotes, and a quote inside a field is written twice;
// other fields are copied as they are.
void append_field(std::string& out, const std::string& field, char delimiter) {
    if (field.find_first_of(std::string{delimiter, '"', '\r', '\n'}) == std::string::npos) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void append_record(std::string& out, const std::vector<std::string>& fields, char delimiter) {
    // Without the quotes this record would be a bare line end, which parse_csv_records skips as a
    // blank line, and the row would be lost on reading.
    if (fields.size() == 1 && fields[0].empty()) {
        out += "\"\"\r\n";
        return;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += delimiter;
        append_field(out, fields[i], delimiter);
    }
    out += "\r\n";
}

}  // namespace

std::string write_csv_file(const std::string& path, const std::vector<Json>& rows,
                           const std::string& delimiter, bool include_header) {
    if (rows.empty()) throw ValueError(kNoRowsCsv);
    const char delim = single_delimiter(delimiter);
    make_dirs(folder_of(path));
    const std::vector<std::string> columns = column_list(rows);
    std::string out = kBom;
    // Twelve bytes per cell is only an estimate to save reallocations; longer content still fits,
    // because the string grows.
    out.reserve(rows.size() * (columns.size() * 12 + 2) + 64);
    if (include_header) append_record(out, columns, delim);
    // One buffer serves all rows; each pass assigns every element, so no value carries over from
    // the row before.
    std::vector<std::string> fields(columns.size());
    for (const Json& row : rows) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const auto it = row.is_object() ? row.find(columns[c]) : row.end();
            fields[c] = (!row.is_object() || it == row.end()) ? std::string() : sheet_cell_text(*it);
        }
        append_record(out, fields, delim);
    }
    try {
        AtomicWriteOptions options;
        // The folder was already made by make_dirs above.
        options.create_parents = false;
        atomic_write_file(path, out, options);
    } catch (const IoError& e) {
        // Only permission errors get the message about closing the file; other errors go on
        // unchanged.
        if (is_permission_error(e.code())) raise_csv_permission(path);
        throw;
    }
    return path;
}

// Writes data records only, without byte-order mark or header. The caller gives the columns, so
// keys outside that list are left out and missing ones become empty fields; no rows give an empty
// string.
std::string csv_records(const std::vector<Json>& rows, const std::vector<std::string>& columns,
                        const std::string& delimiter) {
    const char delim = single_delimiter(delimiter);
    std::string out;
    out.reserve(rows.size() * (columns.size() * 12 + 2));
    std::vector<std::string> fields(columns.size());
    for (const Json& row : rows) {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const auto it = row.is_object() ? row.find(columns[c]) : row.end();
            fields[c] = (!row.is_object() || it == row.end()) ? std::string() : sheet_cell_text(*it);
        }
        append_record(out, fields, delim);
    }
    return out;
}

// A given format outranks the file's extension, and anything other than "xlsx" means CSV. Returns
// the path actually written, which can differ from the one passed in.
std::string export_rows_once(const std::string& path, const std::vector<Json>& rows,
                             const std::optional<std::string>& format, const std::string& delimiter,
                             const std::string& sheet_name, bool pretty) {
    const std::string name = file_name_of(path);
    const auto dot = name.find_last_of('.');
    // A leading dot names a hidden file, not an extension.
    const std::string suffix = (dot == std::string::npos || dot == 0) ? std::string() : name.substr(dot);
    const bool excel = format ? to_lower(trimmed(*format)) == "xlsx" : to_lower(suffix) == ".xlsx";
    const std::string wanted = excel ? ".xlsx" : ".csv";
    std::string target = path;
    // A wrong extension is replaced and a missing one added: "log.txt" becomes "log.csv", and
    // ".hidden" becomes ".hidden.csv". One that differs only in case, such as "LOG.XLSX", is kept.
    if (to_lower(suffix) != wanted) target = path.substr(0, path.size() - suffix.size()) + wanted;
    if (excel) return write_pretty_xlsx(target, rows, sheet_name, pretty);
    return write_csv_file(target, rows, delimiter, true);
}

// ---- CSV reader ------------------------------------------------------------------------

std::vector<std::vector<std::string>> parse_csv_records(std::string_view text, char delimiter) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false;       // inside a quoted field
    bool at_start = true;      // nothing of the current field read yet
    bool in_record = false;    // the current record has begun
    const auto end_field = [&] {
        record.push_back(std::move(field));
        // A moved-from string has an unspecified value, so it is cleared before the next field
        // uses it.
        field.clear();
        at_start = true;
    };
    const auto end_record = [&] {
        // A line end with nothing before it makes no record, so blank lines vanish, as does the
        // empty rest after a final line end.
        if (in_record) {
            end_field();
            records.push_back(std::move(record));
        }
        record.clear();
        in_record = false;
        at_start = true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, delimiters and line ends are ordinary text, a doubled quote stands
            // for one and a single quote closes the field. Text that ends before the closing quote
            // keeps all it has read as the last field.
            if (c != '"') field += c;
            else if (i + 1 < text.size() && text[i + 1] == '"') { field += '"'; ++i; }
            else quoted = false;
            continue;
        }
        if (c == '\r' || c == '\n') {
            // CR LF counts as one line end; a lone CR or a lone LF works as well.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            end_record();
            continue;
        }
        in_record = true;
        // A quote opens a quoted field only as its first character; in ab"c it is kept as text.
        if (c == '"' && at_start) {
            quoted = true;
            at_start = false;
        } else if (c == delimiter) {
            // Ends only the field before the delimiter; end_record adds the one after it, so "a;"
            // gives two fields, the second empty.
            end_field();
        } else {
            field += c;
            at_start = false;
        }
    }
    // Stores a last record that has no line end after it.
    end_record();
    return records;
}

std::vector<Json> read_csv_file(const std::string& path, const std::string& delimiter) {
    const char delim = single_delimiter(delimiter);
    // Opened only to learn why a file cannot be read: read_file_bytes signals failure by an empty
    // result, while errno from this call gives the message its cause.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        throw IoError("No se puede leer '" + file_name_of(path) + "': " + std::strerror(code), code);
    }
    ::close(fd);
    const auto bytes = read_file_bytes(path);
    if (!bytes) throw IoError("No se puede leer '" + file_name_of(path) + "'", EIO);
    std::string_view text = *bytes;
    // Left in place, the mark would become part of the first column's name and lookups by that
    // name would miss.
    if (text.substr(0, 3) == kBom) text.remove_prefix(3);
    const std::string valid = to_valid_utf8(text);
    const auto records = parse_csv_records(valid, delim);
    std::vector<Json> rows;
    // An empty file gives no rows, and so does one that holds only a header.
    if (records.empty()) return rows;
    const auto& header = records.front();
    rows.reserve(records.size() - 1);
    for (std::size_t r = 1; r < records.size(); ++r) {
        Json row = Json::object();
        // The header decides the shape of each row: missing fields become empty texts and surplus
        // ones are dropped. All values stay text, and where a name is repeated the rightmost
        // column wins.
        for (std::size_t c = 0; c < header.size(); ++c)
            row[header[c]] = c < records[r].size() ? records[r][c] : std::string();
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace orva
