// The JSON reader (RapidJSON SAX events building ordered_json) and our own writer.
//
// Accepted text: RFC 8259 JSON in UTF-8, optionally after a byte-order mark, plus the
// number tokens NaN, Infinity and -Infinity (RapidJSON also takes Inf, -Inf and -NaN).
// No comments, no trailing commas, nothing but white space after the value.
// Numbers are read from their text: an integer is int64 when it fits, else uint64, else a
// double (or an error with exact_integers); every other number is the correctly rounded
// double (beyond the double range it is an infinity, below it a zero).
//
// Written text, pretty form (indent n > 0):
//   {
//     "key": value,
//     "list": [
//       1,
//       2.5
//     ],
//     "empty": {}
//   }
// Compact form: {"key":value,"list":[1,2.5],"empty":{}}. Strings escape '"', '\\' and the
// characters below U+0020 (\n \r \t \b \f, others \u00xx), everything else is raw UTF-8,
// or \uXXXX (UTF-16, lower-case hex) for every non-ASCII character with ensure_ascii.
// Spaced form (indent < 0 and spaced): {"key": value, "list": [1, 2.5]} on one line.
#include "core/base/json.h"
#include "core/base/utf8.h"

#include "core/base/errors.h"
#include "core/base/number_text.h"

// The reader scans texts and white space 16 bytes at a time (every x86-64 has SSE2).
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/error/error.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace orva {

namespace {

constexpr int kMaxDepth = 512;
// Objects up to this many keys find a repeated key by a linear scan; larger ones keep an index.
constexpr std::size_t kLinearKeyScan = 32;

using ObjectEntries = Json::object_t::Container;

const char* error_text(rapidjson::ParseErrorCode code) {
    using namespace rapidjson;
    switch (code) {
    case kParseErrorDocumentEmpty: return "texto vacío";
    case kParseErrorDocumentRootNotSingular: return "texto sobrante tras el valor";
    case kParseErrorValueInvalid: return "valor no válido";
    case kParseErrorObjectMissName: return "falta el nombre de una clave";
    case kParseErrorObjectMissColon: return "falta ':' tras la clave";
    case kParseErrorObjectMissCommaOrCurlyBracket: return "falta ',' o '}'";
    case kParseErrorArrayMissCommaOrSquareBracket: return "falta ',' o ']'";
    case kParseErrorStringUnicodeEscapeInvalidHex: return "escape \\u no válido";
    case kParseErrorStringUnicodeSurrogateInvalid: return "par sustituto UTF-16 no válido";
    case kParseErrorStringEscapeInvalid: return "carácter de control o escape no válido";
    case kParseErrorStringMissQuotationMark: return "falta la comilla de cierre";
    case kParseErrorStringInvalidEncoding: return "UTF-8 no válido";
    case kParseErrorNumberTooBig: return "número demasiado grande";
    case kParseErrorNumberMissFraction: return "faltan las cifras decimales";
    case kParseErrorNumberMissExponent: return "falta el exponente";
    default: return "error de sintaxis";
    }
}

// A number text as RapidJSON delivers it (already checked against the JSON grammar).
Json number_from_text(std::string_view text) {
    const bool negative = !text.empty() && text.front() == '-';
    if (text.find('N') != std::string_view::npos)
        return Json(std::numeric_limits<double>::quiet_NaN());
    if (text.find('I') != std::string_view::npos)
        return Json(negative ? -std::numeric_limits<double>::infinity()
                             : std::numeric_limits<double>::infinity());

    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (text.find_first_of(".eE") == std::string_view::npos) {
        std::int64_t i = 0;
        auto r = std::from_chars(first, last, i);
        if (r.ec == std::errc() && r.ptr == last) return Json(i);
        if (!negative) {
            std::uint64_t u = 0;
            r = std::from_chars(first, last, u);
            if (r.ec == std::errc() && r.ptr == last) return Json(u);
        }
    }
    double d = 0.0;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: tell them apart by the magnitude,
        // `place` + exponent (place: digits before the point from the first significant
        // one, or minus the zeros after the point before it).
        long place = 0;
        bool seen_point = false, seen_digit = false;
        const char* p = first + (negative ? 1 : 0);
        for (; p < last && *p != 'e' && *p != 'E'; ++p) {
            if (*p == '.') { seen_point = true; continue; }
            if (*p != '0') seen_digit = true;
            if (seen_digit && !seen_point) ++place;
            if (!seen_digit && seen_point) --place;
        }
        long exponent = 0;
        if (p < last) {
            ++p;
            const bool minus = *p == '-';
            if (*p == '+' || *p == '-') ++p;
            if (std::from_chars(p, last, exponent).ec == std::errc::result_out_of_range)
                exponent = std::numeric_limits<long>::max() / 2;
            if (minus) exponent = -exponent;
        }
        const bool overflow = place + exponent > 0;
        d = overflow ? std::numeric_limits<double>::infinity() : 0.0;
        if (negative) d = -d;
    }
    return Json(d);
}

// A string RapidJSON accepted may still hold a lone low surrogate from "\udc00"
// (encoded as ED B0..BF xx); well-formed UTF-8 never has ED A0..BF.
bool has_surrogate(const char* s, std::size_t n) {
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0)
            return true;
    return false;
}

// Builds the value from the reader's events. `Stream` is the reader's input: a MemoryStream
// over the caller's text (the checking reader), or, for the fast reader, which leaves the
// UTF-8 check of every text to the builder, an InsituStringStream over a private copy or a
// StringStream over a padded text.
template <typename Stream>
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder<Stream>> {
public:
    static constexpr bool kFast = !std::is_same_v<Stream, rapidjson::MemoryStream>;

    Builder(Stream& stream, bool exact_integers) : stream_(stream), exact_integers_(exact_integers) {}

    Json root;
    std::string fault;  // our own reason for stopping, with its offset
    std::size_t fault_offset = 0;

    bool Null() { return add(Json(nullptr)); }
    bool Bool(bool b) { return add(Json(b)); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
        const std::string_view text(s, n);
        Json number = number_from_text(text);
        if (exact_integers_ && number.is_number_float() && text.find_first_of(".eENI") == std::string_view::npos)
            return stop("número entero fuera del rango de 64 bits");
        return add(std::move(number));
    }
    bool String(const char* s, rapidjson::SizeType n, bool) {
        if (!check_text(s, n)) return false;
        return add(Json(Json::string_t(s, n)));
    }
    bool Key(const char* s, rapidjson::SizeType n, bool) {
        if (!check_text(s, n)) return false;
        frames_[depth_ - 1].key.assign(s, n);
        return true;
    }
    bool StartObject() { return open(true); }
    bool StartArray() { return open(false); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    // One open container. Its members are gathered in vectors that are kept, with their
    // capacity, for the next container at the same depth, and moved into the value (sized
    // once) when it closes: growing an object's own entries would copy them whole, since
    // an entry's key is const.
    struct Frame {
        bool object = false;
        std::vector<std::pair<std::string, Json>> entries;
        std::vector<Json> items;
        std::string key;  // pending key of an object
        // Open-addressing index of a large object's entries (position + 1, 0 = free).
        std::vector<std::uint32_t> slots;
        bool indexed = false;
    };
    using Entries = std::vector<std::pair<std::string, Json>>;

    bool check_text(const char* s, rapidjson::SizeType n) {
        if constexpr (kFast) {
            // Any malformed text sends the caller back to the checking reader.
            return is_valid_utf8(std::string_view(s, n));
        } else {
            if (!has_surrogate(s, n)) return true;
            return stop("par sustituto UTF-16 no válido");
        }
    }

    bool stop(const char* reason) {
        fault = reason;
        fault_offset = stream_.Tell();
        return false;
    }

    bool open(bool object) {
        if (depth_ >= static_cast<std::size_t>(kMaxDepth)) return stop("más de 512 niveles de anidamiento");
        if (depth_ == frames_.size()) frames_.emplace_back();
        Frame& frame = frames_[depth_++];
        frame.object = object;
        frame.indexed = false;
        return true;
    }

    bool close() {
        Frame& top = frames_[--depth_];
        Json done;
        if (top.object) {
            done = Json::object();
            ObjectEntries& entries = done.template get_ref<Json::object_t&>();
            entries.reserve(top.entries.size());
            for (auto& [key, value] : top.entries) entries.emplace_back(std::move(key), std::move(value));
            top.entries.clear();
        } else {
            done = Json::array();
            Json::array_t& items = done.template get_ref<Json::array_t&>();
            items.reserve(top.items.size());
            for (Json& value : top.items) items.push_back(std::move(value));
            top.items.clear();
        }
        return add(std::move(done));
    }

    static std::size_t key_hash(const std::string& key) { return std::hash<std::string_view>{}(key); }

    static void index_entry(std::vector<std::uint32_t>& slots, const Entries& entries, std::size_t i) {
        const std::size_t mask = slots.size() - 1;
        std::size_t at = key_hash(entries[i].first) & mask;
        while (slots[at] != 0) at = (at + 1) & mask;
        slots[at] = static_cast<std::uint32_t>(i + 1);
    }

    // The entry of `key` in a large object, or nullptr (entries are indexed as they come).
    static Json* find_indexed(Frame& top, Entries& entries) {
        std::vector<std::uint32_t>& slots = top.slots;
        if (!top.indexed || slots.size() < 2 * (entries.size() + 1)) {
            std::size_t size = 64;
            while (size < 4 * (entries.size() + 1)) size *= 2;
            slots.assign(size, 0);
            for (std::size_t i = 0; i < entries.size(); ++i) index_entry(slots, entries, i);
            top.indexed = true;
        }
        const std::size_t mask = slots.size() - 1;
        for (std::size_t at = key_hash(top.key) & mask; slots[at] != 0; at = (at + 1) & mask) {
            auto& entry = entries[slots[at] - 1];
            if (entry.first == top.key) return &entry.second;
        }
        return nullptr;
    }

    bool add(Json value) {
        if (depth_ == 0) {
            root = std::move(value);
            return true;
        }
        Frame& top = frames_[depth_ - 1];
        if (!top.object) {
            top.items.push_back(std::move(value));
            return true;
        }
        // Repeated key: the first position, the last value.
        Entries& entries = top.entries;
        if (entries.size() < kLinearKeyScan) {
            for (auto& entry : entries) {
                if (entry.first == top.key) {
                    entry.second = std::move(value);
                    return true;
                }
            }
            entries.emplace_back(std::move(top.key), std::move(value));
            return true;
        }
        if (Json* found = find_indexed(top, entries)) {
            *found = std::move(value);
            return true;
        }
        entries.emplace_back(std::move(top.key), std::move(value));
        index_entry(top.slots, entries, entries.size() - 1);
        return true;
    }

    Stream& stream_;
    bool exact_integers_ = false;
    std::vector<Frame> frames_;  // frames_[0 .. depth_) are open
    std::size_t depth_ = 0;
};

// The offset of the first byte after `offset` that is not white space; only white space
// may follow the value (a NUL byte included: the streams read it like the end of the text,
// so the check uses the real length).
std::size_t skip_blanks(std::string_view text, std::size_t offset) {
    while (offset < text.size() &&
           (text[offset] == ' ' || text[offset] == '\t' || text[offset] == '\n' || text[offset] == '\r'))
        ++offset;
    return offset;
}

// ---- writer ----

void append_hex4(std::string& out, unsigned unit) {
    static const char digits[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 sequence at s[i]; returns U+FFFD (and advances one byte) if malformed.
std::uint32_t decode_utf8(const std::string& s, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    int extra = 0;
    std::uint32_t cp = 0, min = 0;
    if (lead >= 0xF0 && lead <= 0xF4) { extra = 3; cp = lead & 0x07; min = 0x10000; }
    else if (lead >= 0xE0 && lead <= 0xEF) { extra = 2; cp = lead & 0x0F; min = 0x800; }
    else if (lead >= 0xC2 && lead <= 0xDF) { extra = 1; cp = lead & 0x1F; min = 0x80; }
    else { ++i; return 0xFFFD; }
    if (i + static_cast<std::size_t>(extra) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char c = byte(i + static_cast<std::size_t>(k));
        if ((c & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++i; return 0xFFFD; }
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// True for the bytes that write_string copies as they are (bytes above 0x7F only when they
// are neither escaped nor checked as UTF-8).
inline bool plain_byte(unsigned char c, bool ensure_ascii, bool replace_invalid) {
    if (c >= 0x80) return !ensure_ascii && !replace_invalid;
    return c >= 0x20 && c != '"' && c != '\\' && (!ensure_ascii || c < 0x7F);
}

// Bytes copied as they are in the default mode (no ASCII escaping, no UTF-8 check).
const std::array<bool, 256>& plain_table() {
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> t{};
        for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = c >= 0x20 && c != '"' && c != '\\';
        return t;
    }();
    return table;
}

}  // namespace

bool json_text_is_plain(std::string_view text, const JsonWriteOptions& options) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    if (!options.ensure_ascii && !options.replace_invalid_utf8) {
        const auto& plain = plain_table();
        for (std::size_t k = 0; k < text.size(); ++k)
            if (!plain[bytes[k]]) return false;
        return true;
    }
    for (std::size_t k = 0; k < text.size(); ++k)
        if (!plain_byte(bytes[k], options.ensure_ascii, options.replace_invalid_utf8)) return false;
    return true;
}

namespace {

void write_string(std::string& out, const std::string& s, bool ensure_ascii,
                  bool replace_invalid = false) {
    if (!ensure_ascii && !replace_invalid) {
        // Most texts need no escape at all: copied with their quotes in one step.
        const auto& plain = plain_table();
        const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
        std::size_t k = 0;
        while (k < s.size() && plain[bytes[k]]) ++k;
        if (k == s.size()) {
            const std::size_t at = out.size();
            out.resize(at + s.size() + 2);
            char* dest = &out[at];
            dest[0] = '"';
            if (!s.empty()) std::memcpy(dest + 1, s.data(), s.size());
            dest[s.size() + 1] = '"';
            return;
        }
    }
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        // Runs of plain bytes in one append (long texts such as Base64 pictures).
        std::size_t run = i;
        while (run < s.size() && plain_byte(static_cast<unsigned char>(s[run]), ensure_ascii, replace_invalid))
            ++run;
        if (run > i) {
            out.append(s, i, run - i);
            i = run;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; ++i; continue;
        case '\\': out += "\\\\"; ++i; continue;
        case '\n': out += "\\n"; ++i; continue;
        case '\r': out += "\\r"; ++i; continue;
        case '\t': out += "\\t"; ++i; continue;
        case '\b': out += "\\b"; ++i; continue;
        case '\f': out += "\\f"; ++i; continue;
        default: break;
        }
        if (c < 0x20 || (ensure_ascii && c == 0x7F)) {
            append_hex4(out, c);
            ++i;
        } else if (c < 0x80 || (!ensure_ascii && !replace_invalid)) {
            out += static_cast<char>(c);
            ++i;
        } else if (!ensure_ascii) {
            append_utf8(out, decode_utf8(s, i));
        } else {
            const std::uint32_t cp = decode_utf8(s, i);
            if (cp >= 0x10000) {
                append_hex4(out, 0xD800 + ((cp - 0x10000) >> 10));
                append_hex4(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                append_hex4(out, cp);
            }
        }
    }
    out += '"';
}

void write_real(std::string& out, double d, NonFinite non_finite) {
    if (std::isfinite(d)) {
        out += py_repr(d);
        return;
    }
    switch (non_finite) {
    case NonFinite::Null: out += "null"; return;
    case NonFinite::Text: out += '"' + py_repr(d) + '"'; return;
    case NonFinite::Tokens: break;
    }
    if (std::isnan(d)) out += "NaN";
    else out += d < 0 ? "-Infinity" : "Infinity";
}

class Writer {
public:
    Writer(std::string& out, const JsonWriteOptions& options) : out_(out), options_(options) {}
    Writer(std::string& out, const JsonWriteOptions& options, const JsonSink* sink, std::size_t chunk)
        : out_(out), options_(options), sink_(sink), chunk_(chunk) {}

    void value(const Json& v, int level) {
        if (sink_ && out_.size() >= chunk_) {
            (*sink_)(out_);
            out_.clear();
        }
        switch (v.type()) {
        case Json::value_t::null: out_ += "null"; break;
        case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out_ += int_text(v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: out_ += uint_text(v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: write_real(out_, v.get<double>(), options_.non_finite); break;
        case Json::value_t::string:
            write_string(out_, v.get_ref<const std::string&>(), options_.ensure_ascii,
                         options_.replace_invalid_utf8);
            break;
        case Json::value_t::array: array(v, level); break;
        case Json::value_t::object: object(v, level); break;
        case Json::value_t::binary:
        case Json::value_t::discarded:
            throw TypeError("valor JSON no representable como texto");
        }
    }

private:
    void array(const Json& v, int level) {
        const auto& items = v.get_ref<const Json::array_t&>();
        if (items.empty()) {
            out_ += "[]";
            return;
        }
        out_ += '[';
        bool first = true;
        for (const Json& item : items) {
            separator(first, level + 1);
            value(item, level + 1);
        }
        line_break(level);
        out_ += ']';
    }

    void object(const Json& v, int level) {
        const auto& entries = v.get_ref<const Json::object_t&>();
        if (entries.empty()) {
            out_ += "{}";
            return;
        }
        out_ += '{';
        bool first = true;
        const auto entry_text = [&](const Json::object_t::value_type& entry) {
            separator(first, level + 1);
            write_string(out_, entry.first, options_.ensure_ascii, options_.replace_invalid_utf8);
            out_ += options_.indent < 0 && !options_.spaced ? ":" : ": ";
            value(entry.second, level + 1);
        };
        if (options_.sort_keys) {
            std::vector<const Json::object_t::value_type*> order;
            order.reserve(entries.size());
            for (const auto& entry : entries) order.push_back(&entry);
            std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
            for (const auto* entry : order) entry_text(*entry);
        } else {
            for (const auto& entry : entries) entry_text(entry);
        }
        line_break(level);
        out_ += '}';
    }

    void separator(bool& first, int level) {
        if (!first) out_ += options_.indent < 0 && options_.spaced ? ", " : ",";
        first = false;
        line_break(level);
    }

    void line_break(int level) {
        if (options_.indent < 0) return;
        // A line feed and the indent in one append while the indent is short.
        static const std::string breaks = '\n' + std::string(64, ' ');
        const std::size_t width = static_cast<std::size_t>(level) * static_cast<std::size_t>(options_.indent);
        if (width < breaks.size()) {
            out_.append(breaks, 0, width + 1);
            return;
        }
        out_ += '\n';
        out_.append(width, ' ');
    }

    std::string& out_;
    const JsonWriteOptions& options_;
    const JsonSink* sink_ = nullptr;
    std::size_t chunk_ = 0;
};

// ---- comparison ----

// Exact comparison of an integer with a real (no rounding of the integer to a double).
template <typename Int>
bool int_equals_real(Int i, double d) {
    if (!std::isfinite(d) || std::trunc(d) != d) return false;
    // Both limits are powers of two, so the comparisons below are exact.
    constexpr double upper = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
    constexpr double lower = static_cast<double>(std::numeric_limits<Int>::min());
    if (d >= upper || d < lower) return false;
    return static_cast<Int>(d) == i;
}

bool numbers_equal(const Json& a, const Json& b) {
    using T = Json::value_t;
    if (a.type() == T::number_float && b.type() == T::number_float) {
        const double x = a.get<double>(), y = b.get<double>();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (a.type() == T::number_float) return numbers_equal(b, a);
    // a is an integer here.
    if (b.type() == T::number_float) {
        const double d = b.get<double>();
        return a.type() == T::number_integer ? int_equals_real(a.get<std::int64_t>(), d)
                                             : int_equals_real(a.get<std::uint64_t>(), d);
    }
    if (a.type() == b.type()) return a == b;
    // One signed, one unsigned.
    const Json& s = a.type() == T::number_integer ? a : b;
    const Json& u = a.type() == T::number_integer ? b : a;
    const std::int64_t i = s.get<std::int64_t>();
    return i >= 0 && static_cast<std::uint64_t>(i) == u.get<std::uint64_t>();
}

using EntryPtr = const Json::object_t::value_type*;

std::vector<EntryPtr> sorted_entries(const Json& v) {
    std::vector<EntryPtr> out;
    for (const auto& entry : v.get_ref<const Json::object_t&>()) out.push_back(&entry);
    std::sort(out.begin(), out.end(), [](EntryPtr x, EntryPtr y) { return x->first < y->first; });
    return out;
}

}  // namespace

namespace {

// The checking reader over the caller's text: RapidJSON validates the UTF-8 of every text
// and names the first fault.
Json parse_checked(std::string_view text, std::size_t skipped, const JsonReadOptions& options) {
    const bool strict = options.syntax == JsonSyntax::Strict;
    rapidjson::MemoryStream stream(text.data(), text.size());
    Builder<rapidjson::MemoryStream> builder(stream, options.exact_integers);
    rapidjson::Reader reader;
    constexpr unsigned strict_flags = rapidjson::kParseValidateEncodingFlag | rapidjson::kParseStopWhenDoneFlag |
                                      rapidjson::kParseNumbersAsStringsFlag;
    const rapidjson::ParseResult result =
        strict ? reader.Parse<strict_flags>(stream, builder)
               : reader.Parse<strict_flags | rapidjson::kParseNanAndInfFlag>(stream, builder);

    std::string reason;
    std::size_t offset = 0;
    if (result.IsError()) {
        if (result.Code() == rapidjson::kParseErrorTermination && !builder.fault.empty()) {
            reason = builder.fault;
            offset = builder.fault_offset;
        } else {
            reason = error_text(result.Code());
            offset = result.Offset();
        }
    } else {
        offset = skip_blanks(text, stream.Tell());
        if (offset == text.size()) return std::move(builder.root);
        reason = error_text(rapidjson::kParseErrorDocumentRootNotSingular);
    }
    throw ValueError("JSON inválido en la posición " + uint_text(offset + skipped) + ": " + reason);
}

// The fast reader: it checks each text's UTF-8 itself and answers only a value the checking
// reader would answer the same; on any fault it answers nothing and the checking reader
// names the fault. `stream` reads `text` followed by zero bytes.
template <typename Stream, unsigned kFlags>
std::optional<Json> parse_fast(Stream& stream, std::string_view text, const JsonReadOptions& options) {
    Builder<Stream> builder(stream, options.exact_integers);
    rapidjson::Reader reader;
    constexpr unsigned flags = kFlags | rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseNumbersAsStringsFlag;
    const bool failed = options.syntax == JsonSyntax::Strict
                            ? reader.Parse<flags>(stream, builder).IsError()
                            : reader.Parse<flags | rapidjson::kParseNanAndInfFlag>(stream, builder).IsError();
    if (failed) return std::nullopt;
    if (skip_blanks(text, stream.Tell()) != text.size()) return std::nullopt;
    return std::move(builder.root);
}

// The fast reader over a private copy, parsed in place (texts are unescaped where they
// stand and copied once).
std::optional<Json> parse_in_situ(std::string_view text, const JsonReadOptions& options) {
    // The padding keeps the 16-byte scans inside the buffer.
    std::unique_ptr<char[]> buffer(new char[text.size() + JsonText::kPadding]);
    if (!text.empty()) std::memcpy(buffer.get(), text.data(), text.size());
    std::memset(buffer.get() + text.size(), 0, JsonText::kPadding);
    rapidjson::InsituStringStream stream(buffer.get());
    return parse_fast<rapidjson::InsituStringStream, rapidjson::kParseInsituFlag>(stream, text, options);
}

// The same reader over a padded text where it stands: texts are copied out through the
// reader's own stack, the text itself is left as it is.
std::optional<Json> parse_padded(std::string_view text, const JsonReadOptions& options) {
    rapidjson::StringStream stream(text.data());
    return parse_fast<rapidjson::StringStream, 0>(stream, text, options);
}

// Without its byte-order mark; `skipped` is its length.
std::string_view skip_bom(std::string_view text, std::size_t& skipped) {
    skipped = 0;
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text.remove_prefix(3);
        skipped = 3;
    }
    return text;
}

}  // namespace

Json parse_json(std::string_view text, JsonSyntax syntax) { return parse_json(text, JsonReadOptions{syntax}); }

Json parse_json(std::string_view text, const JsonReadOptions& options) {
    std::size_t skipped = 0;
    text = skip_bom(text, skipped);
    if (std::optional<Json> value = parse_in_situ(text, options)) return std::move(*value);
    return parse_checked(text, skipped, options);
}

JsonText::JsonText(std::string text) : text_(std::move(text)), size_(text_.size()) {
    text_.append(kPadding, '\0');
}

std::string JsonText::release() && {
    text_.resize(size_);
    return std::move(text_);
}

Json parse_json(const JsonText& text, const JsonReadOptions& options) {
    std::size_t skipped = 0;
    const std::string_view view = skip_bom(text.view(), skipped);
    if (std::optional<Json> value = parse_padded(view, options)) return std::move(*value);
    return parse_checked(view, skipped, options);
}

std::string write_json(const Json& value, const JsonWriteOptions& options) {
    std::string out;
    Writer(out, options).value(value, 0);
    if (options.trailing_newline) out += '\n';
    return out;
}

void append_json(std::string& out, const Json& value, const JsonWriteOptions& options, int level) {
    Writer(out, options).value(value, level);
}

void write_json_chunked(const Json& value, const JsonWriteOptions& options, const JsonSink& sink,
                        std::size_t chunk) {
    std::string out;
    out.reserve(chunk + chunk / 4);
    Writer(out, options, &sink, chunk).value(value, 0);
    if (options.trailing_newline) out += '\n';
    if (!out.empty()) sink(out);
}

JsonWriteOptions canonical_options() {
    JsonWriteOptions options;
    options.indent = -1;
    options.sort_keys = true;
    return options;
}

std::string pretty_json(const Json& value, bool trailing_newline) {
    JsonWriteOptions options;
    options.trailing_newline = trailing_newline;
    return write_json(value, options);
}

std::string compact_json(const Json& value) {
    JsonWriteOptions options;
    options.indent = -1;
    return write_json(value, options);
}

std::string spaced_json(const Json& value, bool non_finite_as_text) {
    JsonWriteOptions options;
    options.indent = -1;
    options.spaced = true;
    options.replace_invalid_utf8 = true;
    options.non_finite = non_finite_as_text ? JsonWriteOptions::NonFinite::Text
                                            : JsonWriteOptions::NonFinite::Null;
    return write_json(value, options);
}

std::string canonical_json(const Json& value, NonFinite non_finite) {
    JsonWriteOptions options = canonical_options();
    options.non_finite = non_finite;
    return write_json(value, options);
}

namespace {

bool identical_containers(const Json& a, const Json& b);

// json_identical for two values of the same kind: texts compared in place, records and lists
// by a direct call, numbers, booleans and null as json_identical compares them.
inline bool same_kind_identical(const Json& a, const Json& b) {
    switch (a.type()) {
    case Json::value_t::string:
        return json_detail::same_text(a.get_ref<const std::string&>(), b.get_ref<const std::string&>());
    case Json::value_t::object:
    case Json::value_t::array: return identical_containers(a, b);
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_float:
    case Json::value_t::null: return json_identical(a, b);
    default: return a == b;
    }
}

inline bool identical_entry(const Json& a, const Json& b) { return a.type() == b.type() && same_kind_identical(a, b); }

// json_identical for two records or two lists.
bool identical_containers(const Json& a, const Json& b) {
    if (a.is_object()) {
        const auto& x = a.get_ref<const Json::object_t&>();
        const auto& y = b.get_ref<const Json::object_t&>();
        if (x.size() != y.size()) return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (!json_detail::same_text(i->first, j->first) || !identical_entry(i->second, j->second)) return false;
        return true;
    }
    const auto& x = a.get_ref<const Json::array_t&>();
    const auto& y = b.get_ref<const Json::array_t&>();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (!identical_entry(x[i], y[i])) return false;
    return true;
}

}  // namespace

bool json_detail::identical_other(const Json& a, const Json& b) { return same_kind_identical(a, b); }

void copy_json_into(Json& target, const Json& source) {
    if (target.type() == source.type()) {
        switch (source.type()) {
        case Json::value_t::object: {
            auto& to = static_cast<ObjectEntries&>(target.get_ref<Json::object_t&>());
            const auto& from = static_cast<const ObjectEntries&>(source.get_ref<const Json::object_t&>());
            if (to.size() != from.size()) break;
            bool same_keys = true;
            for (std::size_t i = 0; i < from.size() && same_keys; ++i) same_keys = to[i].first == from[i].first;
            if (!same_keys) break;
            for (std::size_t i = 0; i < from.size(); ++i) copy_json_into(to[i].second, from[i].second);
            return;
        }
        case Json::value_t::array: {
            auto& to = target.get_ref<Json::array_t&>();
            const auto& from = source.get_ref<const Json::array_t&>();
            if (to.size() != from.size()) break;
            for (std::size_t i = 0; i < from.size(); ++i) copy_json_into(to[i], from[i]);
            return;
        }
        case Json::value_t::string:
            target.get_ref<std::string&>() = source.get_ref<const std::string&>();
            return;
        default:
            break;
        }
    }
    target = source;
}

void release_json(Json& value) {
    // Nested records and lists go through their own (non-recursive) destructors.
    if (value.is_object())
        value.get_ref<Json::object_t&>().clear();
    else if (value.is_array())
        value.get_ref<Json::array_t&>().clear();
    value = nullptr;
}

Json json_object(std::size_t capacity) {
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(capacity);
    return out;
}

bool json_equal_unordered(const Json& a, const Json& b) {
    if (a.is_number() && b.is_number()) return numbers_equal(a, b);
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!json_equal_unordered(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        if (a.size() <= kLinearKeyScan) {
            for (auto it = a.begin(); it != a.end(); ++it) {
                const auto found = b.find(it.key());
                if (found == b.end() || !json_equal_unordered(*it, *found)) return false;
            }
            return true;
        }
        const auto x = sorted_entries(a);
        const auto y = sorted_entries(b);
        for (std::size_t i = 0; i < x.size(); ++i)
            if (x[i]->first != y[i]->first || !json_equal_unordered(x[i]->second, y[i]->second)) return false;
        return true;
    }
    return a == b;
}

}  // namespace orva
