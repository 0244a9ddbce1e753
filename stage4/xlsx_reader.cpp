// XLSX reading through liborcus's import filter with our own collecting factory: the
// filter walks the package (workbook, relations, shared strings with rich-text runs,
// sheets with shared and formula strings, numbers, booleans) and calls the factory; we
// keep only the values, per sheet. Nothing of the styles is imported. A second pass over
// the package (below) adds what the filter leaves out: the active sheet (workbookView
// activeTab), inline-string cells and sheets stored under absolute part names.
#include "stage4/xlsx_reader.h"

#include <orcus/orcus_xlsx.hpp>
#include <orcus/zip_archive.hpp>
#include <orcus/zip_archive_stream.hpp>
#include <orcus/spreadsheet/import_interface.hpp>
#include <orcus/spreadsheet/import_interface_view.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/utf8.h"
#include "stage4/tabular_writers.h"

namespace orva {

namespace {

namespace ss = orcus::spreadsheet;

// Turns a whole double into a JSON integer, so 5.0 is stored as 5 while 5.5 stays a double. Up to
// 2^53 in magnitude a double holds each integer exactly; beyond that, and for infinities or NaN,
// the value stays a double, which also keeps the cast inside the int64 range.
Json number_cell(double d) {
    constexpr double kExact = 9007199254740992.0;  // 2^53
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) <= kExact)
        return static_cast<std::int64_t>(d);
    return d;
}

// Shared-string table in file order. Cells refer to a string by its position, so entries are
// appended and never merged or reordered. A plain string arrives whole through append or add; a
// rich-text one arrives as runs that commit_segments joins into a single entry, with the font
// calls ignored.
class SharedStrings : public ss::iface::import_shared_strings {
public:
    std::vector<std::string> strings;

    std::size_t append(std::string_view s) override {
        strings.emplace_back(s);
        return strings.size() - 1;
    }
    // Does not look for an existing equal string: returning an earlier index would leave out an
    // entry and shift the positions of those after it.
    std::size_t add(std::string_view s) override { return append(s); }
    void set_segment_font(std::size_t) override {}
    void set_segment_bold(bool) override {}
    void set_segment_italic(bool) override {}
    void set_segment_font_name(std::string_view) override {}
    void set_segment_font_size(double) override {}
    void set_segment_font_color(ss::color_elem_t, ss::color_elem_t, ss::color_elem_t, ss::color_elem_t) override {}
    void append_segment(std::string_view s) override { segments_.append(s); }
    std::size_t commit_segments() override {
        // "Ab" and "cd" appended as two runs become the single entry "Abcd". The clear afterwards
        // matters because a moved-from string has an unspecified value, and leftovers would run
        // into the next entry.
        strings.push_back(std::move(segments_));
        segments_.clear();
        return strings.size() - 1;
    }

private:
    std::string segments_;
};

class Sheet;

// Passes the filter's "this sheet is active" call on to a flag owned by the Sheet that contains
// this view; pane and selection calls are dropped.
class SheetView : public ss::iface::import_sheet_view {
public:
    explicit SheetView(bool* active) : active_(active) {}
    void set_sheet_active() override { *active_ = true; }
    void set_split_pane(double, double, const ss::address_t&, ss::sheet_pane_t) override {}
    void set_frozen_pane(ss::col_t, ss::row_t, const ss::address_t&, ss::sheet_pane_t) override {}
    void set_selected_range(ss::sheet_pane_t, ss::range_t) override {}
private:
    bool* active_;
};

// Value grid of one worksheet, filled by the filter's callbacks and later by scan_sheet. The view
// and formula members hold pointers into this very object and strings_ refers to the Collector's
// table, so a Sheet must stay at one address and must not outlive its Collector.
class Sheet : public ss::iface::import_sheet {
public:
    Sheet(std::string name, const SharedStrings& strings)
        : title(std::move(name)), strings_(strings), view_(&active), formula_(this) {}

    std::string title;
    bool active = false;
    // Jagged grid: each line is as long as its furthest written cell, and cells skipped on the way
    // are null. Readers must check a line's length before indexing into it.
    std::vector<std::vector<Json>> rows;

    // Single entry point for writes, growing the grid on demand. On an empty sheet, put(2, 3, v)
    // makes three lines: two empty ones and a third holding null, null, null, v. A later write to
    // the same cell replaces the earlier one, and negative positions are ignored.
    void put(ss::row_t row, ss::col_t col, Json value) {
        if (row < 0 || col < 0) return;
        const auto r = static_cast<std::size_t>(row), c = static_cast<std::size_t>(col);
        if (rows.size() <= r) rows.resize(r + 1);
        auto& line = rows[r];
        if (line.size() <= c) line.resize(c + 1);
        line[c] = std::move(value);
    }

    ss::iface::import_sheet_view* get_sheet_view() override { return &view_; }
    ss::iface::import_formula* get_formula() override { return &formula_; }

    void set_auto(ss::row_t row, ss::col_t col, std::string_view s) override {
        put(row, col, to_valid_utf8(s));
    }
    // The shared-string table may be read after the sheets that use it: cells keep the
    // index and take their text once the whole package was read (resolve_strings).
    void set_string(ss::row_t row, ss::col_t col, ss::string_id_t id) override {
        // Checked here as well as in put, so that a rejected position leaves no pending entry
        // behind.
        if (row < 0 || col < 0) return;
        // The null reserves the cell, so the grid already has its size before the text is known.
        put(row, col, nullptr);
        pending_strings_.push_back({row, col, id});
    }
    // Replaces the placeholders with their texts; an index past the end of the table gives an
    // empty text. Must run after the filter has read the whole stream. Clearing the list makes a
    // second call harmless to cells written since.
    void resolve_strings() {
        for (const auto& p : pending_strings_)
            put(p.row, p.col,
                p.id < strings_.strings.size() ? to_valid_utf8(strings_.strings[p.id]) : std::string());
        pending_strings_.clear();
    }
    void set_value(ss::row_t row, ss::col_t col, double value) override { put(row, col, number_cell(value)); }
    void set_bool(ss::row_t row, ss::col_t col, bool value) override { put(row, col, value); }
    void set_date_time(ss::row_t row, ss::col_t col, int year, int month, int day, int hour,
                       int minute, double second) override {
        // Only reached with styles imported, which we never do; keep the text form.
        char text[64];
        // Fields are zero-padded and the cast drops the fraction of a second: 2024, 3, 5, 7, 8,
        // 9.7 gives "2024-03-05T07:08:09".
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour,
                      minute, static_cast<int>(second));
        put(row, col, std::string(text));
    }
    void set_format(ss::row_t, ss::col_t, std::size_t) override {}
    void set_format(ss::row_t, ss::col_t, ss::row_t, ss::col_t, std::size_t) override {}
    // Repeats the source cell in the range_size rows below it: source row 4 with a size of 3 fills
    // rows 5, 6 and 7. A source outside the stored grid has nothing to copy and is ignored.
    void fill_down_cells(ss::row_t src_row, ss::col_t src_col, ss::row_t range_size) override {
        if (src_row < 0 || static_cast<std::size_t>(src_row) >= rows.size()) return;
        const auto& line = rows[static_cast<std::size_t>(src_row)];
        if (src_col < 0 || static_cast<std::size_t>(src_col) >= line.size()) return;
        // A copy, not a reference: put may resize rows and so move or free the line that the value
        // lives in.
        const Json value = line[static_cast<std::size_t>(src_col)];
        for (ss::row_t k = 1; k <= range_size; ++k) put(src_row + k, src_col, value);
    }
    // The row and column limits of an xlsx worksheet, reported as the sheet's size; the grid
    // itself grows only as far as cells are written.
    ss::range_size_t get_sheet_size() const override { return {1048576, 16384}; }

private:
    struct PendingString {
        ss::row_t row;
        ss::col_t col;
        ss::string_id_t id;
    };
    // Shared-string cells seen so far, waiting for resolve_strings.
    std::vector<PendingString> pending_strings_;

    // Collects one formula cell at a time: set_position starts it, one of the result setters
    // stores the cached result, and commit writes that to the sheet. The formula text and
    // shared-formula index are ignored, since nothing is recalculated here.
    class Formula : public ss::iface::import_formula {
    public:
        explicit Formula(Sheet* sheet) : sheet_(sheet) {}
        void set_position(ss::row_t row, ss::col_t col) override {
            row_ = row;
            col_ = col;
            // Without this reset, a formula that has no cached result would take over the result
            // of the cell before it.
            result_ = nullptr;
        }
        void set_formula(ss::formula_grammar_t, std::string_view) override {}
        void set_shared_formula_index(std::size_t) override {}
        void set_result_string(std::string_view value) override { result_ = to_valid_utf8(value); }
        void set_result_value(double value) override { result_ = number_cell(value); }
        void set_result_bool(bool value) override { result_ = value; }
        void set_result_empty() override { result_ = nullptr; }
        void commit() override {
            // A formula without a result leaves the cell as it was and does not grow the grid.
            if (!result_.is_null()) sheet_->put(row_, col_, result_);
        }
    private:
        Sheet* sheet_;
        ss::row_t row_ = -1;
        ss::col_t col_ = -1;
        Json result_;
    };

    const SharedStrings& strings_;
    SheetView view_;
    Formula formula_;
};

// Remembers the formula grammar so the filter can read back what it set. The workbook's date
// origin is dropped, so date cells stored as serial numbers stay plain numbers.
class GlobalSettings : public ss::iface::import_global_settings {
public:
    void set_origin_date(int, int, int) override {}
    void set_default_formula_grammar(ss::formula_grammar_t grammar) override { grammar_ = grammar; }
    ss::formula_grammar_t get_default_formula_grammar() const override { return grammar_; }
    void set_character_set(orcus::character_set_t) override {}
private:
    ss::formula_grammar_t grammar_ = ss::formula_grammar_t::xlsx;
};

// A1 references ("$B$7", "Sheet!A1", "A1:C9") to zero-based positions; a text that is
// not one gives A1.
class ReferenceResolver : public ss::iface::import_reference_resolver {
public:
    ss::src_address_t resolve_address(std::string_view text) override {
        // Searches from the right, so a '!' inside a quoted sheet name does not end the prefix too
        // early. The sheet name itself is discarded and the result's sheet index stays 0.
        const auto bang = text.rfind('!');
        if (bang != std::string_view::npos) text.remove_prefix(bang + 1);
        ss::src_address_t out{0, 0, 0};
        std::size_t i = 0;
        if (i < text.size() && text[i] == '$') ++i;
        // Letters are base-26 digits from A=1 to Z=26: "AB" gives 1*26+2 = 28, so zero-based
        // column 27. The bounds in both loops stop the accumulation long before the later
        // narrowing casts could overflow. "Sheet!$B$7" ends as column 1, row 6.
        std::int64_t col = 0;
        while (i < text.size() && text[i] >= 'A' && text[i] <= 'Z' && col < 100000)
            col = col * 26 + (text[i++] - 'A' + 1);
        if (i < text.size() && text[i] == '$') ++i;
        std::int64_t row = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && row < 10000000)
            row = row * 10 + (text[i++] - '0');
        // A part that was not found keeps its 0, so "C" alone resolves to column 2, row 0.
        if (col > 0) out.column = static_cast<ss::col_t>(col - 1);
        if (row > 0) out.row = static_cast<ss::row_t>(row - 1);
        return out;
    }
    ss::src_range_t resolve_range(std::string_view text) override {
        const auto colon = text.find(':');
        if (colon == std::string_view::npos) {
            // A single cell is a range whose two ends are equal.
            const auto a = resolve_address(text);
            return {a, a};
        }
        // Each half resolves on its own, so in "Sheet!A1:C9" the prefix is dropped from the first
        // half and the second half needs none.
        return {resolve_address(text.substr(0, colon)), resolve_address(text.substr(colon + 1))};
    }
};

// The factory the filter calls, and the owner of what it collects. Sheets are held by pointer
// because the filter receives raw Sheet pointers, which must stay valid while the vector grows.
class Collector : public ss::iface::import_factory {
public:
    std::vector<std::unique_ptr<Sheet>> sheets;

    ss::iface::import_global_settings* get_global_settings() override { return &settings_; }
    ss::iface::import_shared_strings* get_shared_strings() override { return &strings_; }
    ss::iface::import_reference_resolver* get_reference_resolver(ss::formula_ref_context_t) override {
        return &resolver_;
    }
    ss::iface::import_sheet* append_sheet(ss::sheet_t index, std::string_view name) override {
        // Accepts a sheet only at the next free position, so sheets[i] is the i-th appended sheet.
        // package_pass depends on this when it pairs sheets with workbook entries by index.
        if (index != static_cast<ss::sheet_t>(sheets.size())) return nullptr;
        sheets.push_back(std::make_unique<Sheet>(to_valid_utf8(name), strings_));
        return sheets.back().get();
    }
    ss::iface::import_sheet* get_sheet(std::string_view name) override {
        for (auto& s : sheets)
            if (s->title == name) return s.get();
        return nullptr;
    }
    ss::iface::import_sheet* get_sheet(ss::sheet_t index) override {
        if (index < 0 || static_cast<std::size_t>(index) >= sheets.size()) return nullptr;
        return sheets[static_cast<std::size_t>(index)].get();
    }
    // Nothing to do here: load finishes the work itself, with resolve_strings and package_pass.
    void finalize() override {}
    const std::vector<std::string>& shared_strings() const { return strings_.strings; }

private:
    GlobalSettings settings_;
    SharedStrings strings_;
    ReferenceResolver resolver_;
};

// Shortens a path for error messages: "/data/in/book.xlsx" becomes "book.xlsx", and a path without
// a slash is returned whole.
std::string file_name_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- the package pass: what the import filter leaves out -------------------------------
// liborcus's filter skips inline-string cells and worksheets whose relationship target is
// an absolute part name ("/xl/worksheets/sheet1.xml", as some writers store it). A second,
// small pass over the package reads workbook.xml (sheet order, activeTab), its relations,
// and scans the affected sheet parts with the pull reader below.

// A minimal XML pull reader for the regular markup of spreadsheet parts: elements (local
// names, namespace prefixes dropped), attributes, text with the five entities and
// character references; comments, processing instructions and CDATA are skipped.
class XmlPull {
public:
    // Reads `text` in place: it must outlive the reader.
    explicit XmlPull(std::string_view text) : s_(text) {}
    // Refuses a temporary string, which would be destroyed at the end of the declaration and leave
    // the reader with a dangling view.
    explicit XmlPull(std::string&&) = delete;
    enum Kind { Start, End, Text, Done };
    Kind next() {
        for (;;) {
            // Second half of a self-closing tag: "<v/>" yields Start and then End with the same
            // name, so callers handle it like "<v></v>".
            if (pending_end_) {
                pending_end_ = false;
                return End;
            }
            if (i_ >= s_.size()) return Done;
            if (s_[i_] != '<') {
                const auto lt = s_.find('<', i_);
                // Text runs to the next '<' or, if there is none, to the end of the input.
                text_ = unescape(s_.substr(i_, lt == std::string_view::npos ? std::string_view::npos : lt - i_));
                i_ = lt == std::string_view::npos ? s_.size() : lt;
                return Text;
            }
            if (s_.compare(i_, 4, "<!--") == 0) { skip_past("-->"); continue; }
            // CDATA content is returned as Text with its characters untouched, since entities have
            // no meaning there. This test and the comment test must come before the general "<!"
            // test, which stops at the first '>' even when that belongs to the content.
            if (s_.compare(i_, 9, "<![CDATA[") == 0) {
                const auto e = s_.find("]]>", i_);
                text_ = std::string(s_.substr(i_ + 9, e == std::string_view::npos ? std::string_view::npos : e - i_ - 9));
                i_ = e == std::string_view::npos ? s_.size() : e + 3;
                return Text;
            }
            if (s_.compare(i_, 2, "<?") == 0 || s_.compare(i_, 2, "<!") == 0) { skip_past(">"); continue; }
            const bool closing = s_.compare(i_, 2, "</") == 0;
            const auto gt = find_tag_end(i_);
            std::string_view tag = s_.substr(i_ + (closing ? 2 : 1), gt - i_ - (closing ? 2 : 1));
            // An unterminated tag uses up the rest of the input, so the next call ends with Done
            // instead of looping.
            i_ = gt == s_.size() ? gt : gt + 1;
            const bool self_closing = !tag.empty() && tag.back() == '/';
            if (self_closing) tag.remove_suffix(1);
            // For a tag body of x:c r="B2" t="s" the name becomes "c" and attrs_ keeps the rest,
            // which attr parses only when asked.
            const auto name_end = tag.find_first_of(" \t\r\n");
            name_ = local(tag.substr(0, name_end));
            attrs_ = name_end == std::string_view::npos ? std::string_view() : tag.substr(name_end);
            if (closing) return End;
            pending_end_ = self_closing;
            return Start;
        }
    }
    // A view into the input text. Text events do not change it, so after one it still names the
    // last tag read.
    std::string_view name() const { return name_; }
    const std::string& text() const { return text_; }
    // The value of an attribute of the current start tag (local name), or nullopt.
    std::optional<std::string> attr(std::string_view wanted) const {
        std::size_t k = 0;
        while (k < attrs_.size()) {
            while (k < attrs_.size() && std::isspace(static_cast<unsigned char>(attrs_[k]))) ++k;
            const auto eq = attrs_.find('=', k);
            // Malformed attributes (no '=', no value, no closing quote) end the search with
            // nullopt rather than a guess.
            if (eq == std::string_view::npos) return std::nullopt;
            std::string_view key = attrs_.substr(k, eq - k);
            while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) key.remove_suffix(1);
            auto q = eq + 1;
            while (q < attrs_.size() && std::isspace(static_cast<unsigned char>(attrs_[q]))) ++q;
            if (q >= attrs_.size()) return std::nullopt;
            const char quote = attrs_[q];
            const auto close = attrs_.find(quote, q + 1);
            if (close == std::string_view::npos) return std::nullopt;
            // The prefix is dropped before comparing, so "id" finds r:id. The comparison is
            // otherwise exact and case-sensitive, so "id" does not match sheetId. The first match
            // wins.
            if (local(key) == wanted) return unescape(attrs_.substr(q + 1, close - q - 1));
            k = close + 1;
        }
        return std::nullopt;
    }

private:
    static std::string_view local(std::string_view name) {
        const auto colon = name.find(':');
        return colon == std::string_view::npos ? name : name.substr(colon + 1);
    }
    // Finds the '>' that closes a tag, ignoring those inside quoted values: in <a b="x>y"> the
    // first '>' is data. Returns the input's size when the tag never closes.
    std::size_t find_tag_end(std::size_t from) const {
        char quote = 0;
        for (std::size_t k = from; k < s_.size(); ++k) {
            if (quote) { if (s_[k] == quote) quote = 0; continue; }
            if (s_[k] == '"' || s_[k] == '\'') quote = s_[k];
            else if (s_[k] == '>') return k;
        }
        return s_.size();
    }
    void skip_past(std::string_view end) {
        const auto e = s_.find(end, i_);
        i_ = e == std::string_view::npos ? s_.size() : e + end.size();
    }
    static std::string unescape(std::string_view t) {
        std::string out;
        out.reserve(t.size());
        for (std::size_t k = 0; k < t.size(); ++k) {
            if (t[k] != '&') { out += t[k]; continue; }
            const auto semi = t.find(';', k);
            // An '&' with no ';' within ten characters is taken as a literal ampersand. The
            // longest valid reference, "&#x10FFFF;", has its ';' at distance 9 and still fits.
            if (semi == std::string_view::npos || semi - k > 10) { out += '&'; continue; }
            const std::string_view ent = t.substr(k + 1, semi - k - 1);
            if (ent == "amp") out += '&';
            else if (ent == "lt") out += '<';
            else if (ent == "gt") out += '>';
            else if (ent == "quot") out += '"';
            else if (ent == "apos") out += '\'';
            else if (!ent.empty() && ent[0] == '#') {
                const bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
                // "&#65;" accumulates 6*10+5 = 65 and gives 'A'; "&#x41;" gives the same through
                // 4*16+1. A wrong digit yields the replacement character U+FFFD. Checking cp
                // before each multiplication keeps it from wrapping around on long digit runs.
                std::uint32_t cp = 0;
                for (char ch : ent.substr(hex ? 2 : 1)) {
                    const int d = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                                  : hex && std::isxdigit(static_cast<unsigned char>(ch)) ? (std::tolower(ch) - 'a' + 10) : -1;
                    if (d < 0 || cp > 0x10FFFF) { cp = 0xFFFD; break; }
                    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
                }
                // The last digit can still push the value past the Unicode limit; such a reference
                // produces no output.
                if (cp <= 0x10FFFF) append_utf8(out, cp);
            } else {
                // An unknown entity is kept verbatim, including its '&' and ';'.
                out.append(t.substr(k, semi - k + 1));
            }
            k = semi;
        }
        return out;
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::string_view name_;
    std::string_view attrs_;
    std::string text_;
    // Set when a self-closing tag returned Start and its End is still owed.
    bool pending_end_ = false;
};

// Reads one package part into memory. A part that cannot be read gives an empty string, from which
// XmlPull produces no events, so the callers treat it as a part without content.
std::string entry(const orcus::zip_archive& archive, const std::string& name) {
    std::vector<unsigned char> buf;
    if (!archive.read_file_entry(name, buf)) return {};
    return std::string(buf.begin(), buf.end());
}

// Zero-based (row, column) of an A1 reference, or false.
bool parse_ref(const std::string& ref, ss::row_t& row, ss::col_t& col) {
    // "AB12" gives c = 28 and r = 12, so column 27 and row 11. Unlike ReferenceResolver, this
    // accepts lower-case letters.
    std::size_t i = 0;
    std::int64_t c = 0, r = 0;
    while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i])) && c < 100000)
        c = c * 26 + (std::toupper(static_cast<unsigned char>(ref[i++])) - 'A' + 1);
    while (i < ref.size() && std::isdigit(static_cast<unsigned char>(ref[i])) && r < 10000000)
        r = r * 10 + (ref[i++] - '0');
    // Letters, digits and the end of the text are required, so "B", "7", "$A$1" and "A1:B2" are
    // refused. The outputs are left untouched on failure.
    if (c == 0 || r == 0 || i != ref.size()) return false;
    row = static_cast<ss::row_t>(r - 1);
    col = static_cast<ss::col_t>(c - 1);
    return true;
}

// Reads the cells of a sheet part; with inline_only, only the inline-string cells.
void scan_sheet(const std::string& xml, Sheet& sheet, const std::vector<std::string>& strings, bool inline_only) {
    XmlPull x(xml);
    // Rows and cells may omit their r attribute; next_row and next_col hold the position such an
    // element takes, right after the previous one.
    ss::row_t next_row = 0, row = -1;
    ss::col_t next_col = 0, col = -1;
    std::string type, value, inline_text;
    // Flags for the open elements. Text counts as a value inside v and as inline text inside t
    // within is, except under rPh, whose phonetic reading would otherwise be mixed into the
    // visible text. has_v separates a cell with a value from one without.
    bool in_cell = false, in_v = false, in_is = false, in_t = false, in_phonetic = false, has_v = false;
    for (auto kind = x.next(); kind != XmlPull::Done; kind = x.next()) {
        const auto name = x.name();
        if (kind == XmlPull::Start) {
            if (name == "row") {
                const auto r = x.attr("r");
                std::int64_t n = 0;
                if (r) for (char ch : *r) if (std::isdigit(static_cast<unsigned char>(ch)) && n < 10000000) n = n * 10 + (ch - '0');
                // <row r="5"> sets next_row to 4, so this row is index 4 and a following row
                // without r becomes index 5.
                if (n > 0) next_row = static_cast<ss::row_t>(n - 1);
                row = next_row++;
                next_col = 0;
            } else if (name == "c") {
                in_cell = true;
                has_v = false;
                value.clear();
                inline_text.clear();
                // A cell without a t attribute is numeric.
                type = x.attr("t").value_or("n");
                const auto ref = x.attr("r");
                ss::row_t rr;
                ss::col_t cc;
                // A valid cell reference overrides the running position, row included. After "C3"
                // (column 2), a cell without a reference lands in column 3.
                if (ref && parse_ref(*ref, rr, cc)) { row = rr; col = cc; }
                else { col = next_col; }
                next_col = col + 1;
            } else if (in_cell && name == "v") { in_v = true; }
            else if (in_cell && name == "is") { in_is = true; }
            else if (in_is && (name == "rPh")) { in_phonetic = true; }
            else if (in_is && name == "t") { in_t = true; }
        } else if (kind == XmlPull::Text) {
            // Appended, not assigned, because a comment or CDATA section can split one value into
            // several Text events.
            if (in_v) { value += x.text(); has_v = true; }
            else if (in_t && !in_phonetic) inline_text += x.text();
        } else if (kind == XmlPull::End) {
            if (name == "v") in_v = false;
            else if (name == "t") in_t = false;
            else if (name == "rPh") in_phonetic = false;
            else if (name == "is") in_is = false;
            else if (name == "c" && in_cell) {
                in_cell = false;
                // Inline strings are stored in both modes, even when their text is empty.
                if (type == "inlineStr") { sheet.put(row, col, to_valid_utf8(inline_text)); continue; }
                // With inline_only the filter has already delivered the other cell types, so they
                // are left as they are. A cell without value text, such as one that carries just a
                // style, is not written.
                if (inline_only || !has_v) continue;
                if (type == "s") {
                    std::size_t id = 0;
                    for (char ch : value) if (std::isdigit(static_cast<unsigned char>(ch))) id = id * 10 + static_cast<std::size_t>(ch - '0');
                    // Same rule as resolve_strings: an index outside the table gives an empty
                    // text.
                    sheet.put(row, col, id < strings.size() ? to_valid_utf8(strings[id]) : std::string());
                } else if (type == "b") {
                    sheet.put(row, col, value == "1" || value == "true");
                } else if (type == "str" || type == "e" || type == "d") {
                    // Formula strings, error codes and ISO dates are kept as the text found in the
                    // file.
                    sheet.put(row, col, to_valid_utf8(value));
                } else if (const auto d = parse_real_text(value)) {
                    sheet.put(row, col, number_cell(*d));
                } else {
                    // Content that does not parse as a number is kept as text instead of being
                    // lost.
                    sheet.put(row, col, to_valid_utf8(value));
                }
            }
        }
    }
}

// Fills in what the filter left out; returns the active sheet's index (0 when unmarked).
std::size_t package_pass(const std::string& bytes, Collector& collector) {
    // The stream gets a pointer into bytes and the archive a pointer to the stream, so both must
    // stay alive until the archive is done.
    orcus::zip_archive_stream_blob stream(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    orcus::zip_archive archive(&stream);
    archive.load();
    std::size_t active = 0;
    std::vector<std::string> sheet_rids;
    {
        // Kept in a named local because XmlPull and the views it returns point into it.
        const std::string workbook = entry(archive, "xl/workbook.xml");
        XmlPull x(workbook);
        for (auto kind = x.next(); kind != XmlPull::Done; kind = x.next()) {
            if (kind != XmlPull::Start) continue;
            if (x.name() == "workbookView") {
                // A negative activeTab is clamped to 0 before the conversion to size_t, where -1
                // would become a huge index. With several workbookView elements the last one that
                // has the attribute decides.
                if (const auto tab = x.attr("activeTab")) active = static_cast<std::size_t>(std::max<std::int64_t>(0, safe_int(Json(*tab), 0)));
            } else if (x.name() == "sheet") {
                // A sheet without an id still adds an entry, otherwise the sheets after it would
                // be paired with the wrong relationship.
                sheet_rids.push_back(x.attr("id").value_or(""));
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> targets;  // (id, target)
    {
        const std::string rels = entry(archive, "xl/_rels/workbook.xml.rels");
        XmlPull x(rels);
        for (auto kind = x.next(); kind != XmlPull::Done; kind = x.next())
            if (kind == XmlPull::Start && x.name() == "Relationship")
                targets.emplace_back(x.attr("Id").value_or(""), x.attr("Target").value_or(""));
    }
    const auto& strings = collector.shared_strings();
    // Pairs workbook entries with collected sheets by position and stops at the shorter list.
    for (std::size_t i = 0; i < sheet_rids.size() && i < collector.sheets.size(); ++i) {
        std::string target;
        for (const auto& [id, t] : targets)
            if (id == sheet_rids[i]) target = t;
        if (target.empty()) continue;
        const bool absolute = target.front() == '/';
        // "/xl/worksheets/sheet2.xml" loses its slash, as zip entry names have none; the relative
        // "worksheets/sheet1.xml" is resolved against the workbook's folder to
        // "xl/worksheets/sheet1.xml".
        const std::string part = absolute ? target.substr(1) : "xl/" + target;
        const std::string xml = entry(archive, part);
        // Sheets under absolute names need all their cells read here. The others are parsed a
        // second time only if the raw text mentions inlineStr, which spares large sheets a
        // needless scan.
        if (absolute) scan_sheet(xml, *collector.sheets[i], strings, false);
        else if (xml.find("inlineStr") != std::string::npos) scan_sheet(xml, *collector.sheets[i], strings, true);
    }
    // Not checked against the number of sheets; read_xlsx_sheet does that before indexing.
    return active;
}

// Result of load. The Collector is on the heap so that its address, and with it the string table
// its sheets refer to, stays the same when a Workbook is moved.
struct Workbook {
    std::unique_ptr<Collector> collector;
    std::size_t active = 0;
};

// Reads the file into memory and runs both passes over the same bytes. Failures to open, read or
// parse, and a workbook without sheets, are reported as IoError with a user-facing message and an
// errno-style code.
Workbook load(const std::string& path) {
    // Opened just to learn the errno of a failure, which separates a permission problem from, say,
    // a missing file; the content is read below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the message may make calls that change errno.
        const int code = errno;
        if (code == EACCES || code == EPERM)
            throw IoError("No se puede leer '" + file_name_of(path) + "'. Si está abierto en Excel, ciérralo.", code);
        throw IoError("No se puede leer '" + file_name_of(path) + "': " + std::strerror(code), code);
    }
    ::close(fd);
    const auto bytes = read_file_bytes(path);
    if (!bytes) throw IoError("No se puede leer '" + file_name_of(path) + "'", EIO);
    Workbook book;
    book.collector = std::make_unique<Collector>();
    try {
        orcus::orcus_xlsx filter(book.collector.get());
        filter.read_stream(*bytes);
        // Runs once the filter is done, when the string table is complete, and before
        // package_pass, so that cells written by that pass are not overwritten by pending strings.
        for (auto& sheet : book.collector->sheets) sheet->resolve_strings();
        book.active = package_pass(*bytes, *book.collector);
    } catch (const std::exception& e) {
        throw IoError("No se puede leer '" + file_name_of(path) + "': no es un libro de Excel válido (" +
                          to_valid_utf8(e.what()) + ")",
                      EINVAL);
    }
    // Guarantees at least one sheet to the callers; read_xlsx_sheet relies on it for
    // sheets.front().
    if (book.collector->sheets.empty())
        throw IoError("No se puede leer '" + file_name_of(path) + "': el libro no tiene hojas", EINVAL);
    return book;
}

// Null and the empty string count as empty; 0, false and a text of blanks do not.
bool empty_cell(const Json& v) { return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty()); }

}  // namespace

std::vector<std::string> xlsx_sheet_titles(const std::string& path) {
    const Workbook book = load(path);
    std::vector<std::string> titles;
    for (const auto& s : book.collector->sheets) titles.push_back(s->title);
    return titles;
}

// Picks a sheet in falling priority: the first with the exact title, the one at activeTab, one the
// filter flagged active, the first. An unknown title therefore raises no error but returns another
// sheet, so callers that care must compare the returned title.
XlsxSheet read_xlsx_sheet(const std::string& path, const std::string& title) {
    const Workbook book = load(path);
    auto& sheets = book.collector->sheets;
    Sheet* chosen = nullptr;
    if (!title.empty())
        for (auto& s : sheets)
            if (!chosen && s->title == title) chosen = s.get();
    // Since active is 0 when the workbook marks none, the two fallbacks below are reached only
    // when activeTab points past the last sheet.
    if (!chosen && book.active < sheets.size()) chosen = sheets[book.active].get();
    if (!chosen)
        for (auto& s : sheets)
            if (!chosen && s->active) chosen = s.get();
    if (!chosen) chosen = sheets.front().get();
    // The rows are moved out, as the workbook is discarded on return anyway.
    return XlsxSheet{chosen->title, std::move(chosen->rows)};
}

// Converts a sheet into one JSON object per data row. The first row that is not entirely empty
// supplies the keys; empty rows before and after it are skipped, and a sheet without content gives
// an empty list.
std::vector<Json> read_xlsx_rows(const std::string& path, const std::string& sheet_name) {
    XlsxSheet sheet = read_xlsx_sheet(path, sheet_title(sheet_name));
    std::vector<Json> rows;
    std::size_t r = 0;
    const auto all_empty = [](const std::vector<Json>& line) {
        for (const Json& v : line)
            if (!empty_cell(v)) return false;
        return true;
    };
    while (r < sheet.rows.size() && all_empty(sheet.rows[r])) ++r;
    if (r >= sheet.rows.size()) return rows;
    std::vector<std::string> header;
    // The header texts become object keys, so when two columns share a header the right-hand one
    // overwrites the other in each row.
    for (const Json& v : sheet.rows[r]) header.push_back(sheet_cell_text(v));
    for (++r; r < sheet.rows.size(); ++r) {
        const auto& line = sheet.rows[r];
        if (all_empty(line)) continue;
        Json row = Json::object();
        // Driven by the header: with the header Tag, Value, the line "P1" becomes {"Tag": "P1",
        // "Value": ""}, and cells beyond the last header column are dropped. A gap inside a line
        // stays null; only cells past the line's end become empty strings.
        for (std::size_t c = 0; c < header.size(); ++c)
            row[header[c]] = c < line.size() ? line[c] : Json(std::string());
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace orva
