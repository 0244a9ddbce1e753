// S7 address grammar and value codec.
//
// Address forms, tried in order on the upper-cased text without blanks and without one
// leading "%" (numbers are decimal, leading zeros allowed; ":T" is an optional explicit
// type, any text):
//   1  DB<n>:<offset>:<type>                  DB1:20:STRING[30]  (type required)
//   2  DB<n>.DB{X|B|W|D}<offset>[.<bit>][:T]  DB1.DBX10.3, DB1.DBD20:REAL
//   3  V[B|W|D]<offset>[.<bit>][:T]           V100.3, VW100:INT  (S7-200 V memory = DB1)
//   4  A{I|Q}[W|D|B]<offset>[:T]              AIW0, AQW2          (S7-200 analog I/O)
//   5  {M|I|E|Q|A}[B|W|D]<offset>[.<bit>][:T] MW20, E0.1, AW6    (E = I, A = Q)
//
// S7 memory layout: big-endian; BOOL is one bit of a byte (bit 0 least significant);
// STRING[n] takes n + 2 bytes: declared maximum, current length, then one byte per
// character.
#include "comm/drivers/s7_address.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/number_text.h"

namespace orva {

namespace {

// Largest data block number and byte offset that an S7 request can carry (a 16-bit block
// number and a 24-bit bit address).
constexpr long long kMaxDbNumber = 65535;
// A byte offset of 0x1FFFFF (2097151) with bit 7 gives bit address 2097151 * 8 + 7 = 16777215, the
// last value that 24 bits hold.
constexpr long long kMaxByteOffset = 0x1FFFFF;

// Shared by two failures in parse_s7_address: text that no form matches, and a block number or
// offset outside the limits above.
constexpr const char* kUnrecognised =
    "Dirección S7 no reconocida. Ejemplos válidos: V100.0, VB100, VW100, VD100:REAL, AIW0, "
    "AQW0, M10.5, MW20, MD30:REAL, DB1.DBX0.0, DB1.DBW10, DB1.DBD20:REAL, DB1:20:STRING[30].";

// Bytes taken by one value of a fixed-size type. BOOL counts as 1 because the byte holding the bit
// is what gets read and written.
struct TypeSize {
    const char* name;
    int size;
};
// Holds canonical names only; aliases must go through normalize_s7_type first. STRING[n] is absent
// because its size depends on n, see s7_type_size.
constexpr TypeSize kTypeSize[] = {
    {"BOOL", 1}, {"BYTE", 1}, {"SBYTE", 1}, {"INT", 2},   {"WORD", 2},  {"DINT", 4},
    {"DWORD", 4}, {"REAL", 4}, {"LINT", 8},  {"ULINT", 8}, {"LREAL", 8},
};

// A second spelling of a type. The replacement is not looked up again, so `type` must itself be a
// name from kTypeSize.
struct Alias {
    const char* alias;
    const char* type;
};
constexpr Alias kTypeAliases[] = {
    {"BOOLEAN", "BOOL"}, {"BIT", "BOOL"},     {"SINT", "SBYTE"},   {"USINT", "BYTE"},
    {"INT16", "INT"},    {"UINT16", "WORD"},  {"UINT", "WORD"},    {"INT32", "DINT"},
    {"UINT32", "DWORD"}, {"UDINT", "DWORD"},  {"FLOAT", "REAL"},   {"FLOAT32", "REAL"},
    {"DOUBLE", "LREAL"}, {"FLOAT64", "LREAL"},
};

// Being [[noreturn]], this can end a switch case or a non-void function without a break or a
// return after it; type_for_notation relies on that.
[[noreturn]] void fail(const std::string& message) { throw InvalidValueError(message); }

// A plain comparison, independent of the locale and defined for negative char values, which
// std::isdigit is not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Gives 0 for a name outside the table, including STRING[n] and aliases. Callers use that 0 as
// their "unsupported type" test.
int fixed_size(std::string_view type) {
    for (const auto& t : kTypeSize) {
        if (type == t.name) return t.size;
    }
    return 0;
}

// ---- address scanning ----

// A left-to-right reader of the prepared address text.
struct Cursor {
    // A view, not a copy: the prepared text must outlive the cursor. The forms copy into strings
    // whatever they keep in a Match.
    std::string_view text;
    std::size_t pos = 0;

    bool done() const { return pos >= text.size(); }
    // The '\0' at the end of the text matches no letter or punctuation asked for here, so the
    // single-character readers need no bounds check of their own.
    char peek() const { return done() ? '\0' : text[pos]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++pos;
        return true;
    }
    // compare() clips at the end of the text, so a remainder shorter than `word` is simply a
    // mismatch. The position moves only on success.
    bool take(std::string_view word) {
        if (text.compare(pos, word.size(), word) != 0) return false;
        pos += word.size();
        return true;
    }
    // One of `letters`, or '\0'.
    char take_one_of(std::string_view letters) {
        char c = peek();
        if (c != '\0' && letters.find(c) != std::string_view::npos) {
            ++pos;
            return c;
        }
        return '\0';
    }
    // Decimal digits; nullopt when none. Values beyond `limit` count as "too large" (-1).
    std::optional<long long> number() {
        std::size_t start = pos;
        long long value = 0;
        bool too_large = false;
        while (!done() && is_digit(text[pos])) {
            // After the limit is passed the digits are still consumed but no longer added up. The
            // value cannot overflow, and the rest of the address is still read from the right
            // place.
            if (!too_large) {
                value = value * 10 + (text[pos] - '0');
                if (value > 1000000000LL) too_large = true;
            }
            ++pos;
        }
        if (pos == start) return std::nullopt;
        // With 9999999999 the tenth digit passes the limit and the result is -1. Callers must test
        // for negative values: the forms do so for bits, parse_s7_address for block number and
        // offset.
        return too_large ? -1 : value;
    }
    // "[.<bit>]": nullopt when absent, -1 when too large; sets `bad` for "." without digits.
    std::optional<long long> bit(bool& bad) {
        // An absent bit leaves `bad` alone, whereas "M10." sets it, so that text is not mistaken
        // for M10.
        if (!take('.')) return std::nullopt;
        auto n = number();
        if (!n) bad = true;
        return n;
    }
    // "[:<type>]": the rest after ":"; sets `bad` when other text remains.
    std::string explicit_type(bool& bad) {
        if (done()) return {};
        // This is what makes a form match the whole text: any leftover that does not begin with
        // ":" rejects the form. A ":" with nothing behind it gives an empty type, the same as no
        // type at all.
        if (!take(':')) {
            bad = true;
            return {};
        }
        std::string rest(text.substr(pos));
        pos = text.size();
        return rest;
    }
};

// What a form matched, before the type is decided.
struct Match {
    // Canonical area, "DB", "I", "Q" or "M"; the forms have already mapped the letters E, A and V.
    std::string area;
    // Stays 0 outside the DB area. It may be -1 for a number that is too large, as may `offset`,
    // until parse_s7_address checks both.
    long long db = 0;
    long long offset = 0;
    std::optional<long long> bit;
    char width = '\0';  // 'X', 'B', 'W', 'D' or '\0' (none)
    std::string explicit_type;
    // False for inputs only; forms 4 and 5 are the ones that set it.
    bool writable = true;
    bool v_memory = false;
};

// The checks of one form that apply once the whole text matched.
using BitRule = void (*)(const Match&);

// Leaves `width` at '\0', so type_for_notation accepts any supported type except BOOL.
// DB1:20:STRING[30] gives block 1, offset 20 and the type text "STRING[30]", which is not checked
// until later.
std::optional<Match> match_form1(std::string_view text) {
    Cursor c{text};
    if (!c.take("DB")) return std::nullopt;
    auto db = c.number();
    if (!db || !c.take(':')) return std::nullopt;
    auto offset = c.number();
    // The done() test makes the type mandatory: "DB1:20:" does not match.
    if (!offset || !c.take(':') || c.done()) return std::nullopt;
    Match m;
    m.area = "DB";
    m.db = *db;
    m.offset = *offset;
    m.explicit_type = std::string(text.substr(c.pos));
    return m;
}

// Like the forms below, it has two ways to refuse. nullopt means the text has another shape and
// the next form may try; fail() means the shape is right but a rule is broken, so the user gets a
// specific message.
std::optional<Match> match_form2(std::string_view text) {
    Cursor c{text};
    if (!c.take("DB")) return std::nullopt;
    auto db = c.number();
    if (!db || !c.take(".DB")) return std::nullopt;
    char width = c.take_one_of("XBWD");
    if (!width) return std::nullopt;
    auto offset = c.number();
    if (!offset) return std::nullopt;
    bool bad = false;
    auto bit = c.bit(bad);
    std::string type = c.explicit_type(bad);
    // Must come before the bit rules, so that their messages appear only for text that matched to
    // its end.
    if (bad) return std::nullopt;
    // A bit number that is too large arrives as -1 and is caught by the test for negative values.
    if (width == 'X' && (!bit || *bit < 0 || *bit > 7))
        fail("DBX requiere bit 0..7, por ejemplo DB1.DBX10.3.");
    if (width != 'X' && bit) fail("Sólo DBX admite .bit.");
    Match m;
    m.area = "DB";
    m.db = *db;
    m.offset = *offset;
    m.bit = bit;
    m.width = width;
    m.explicit_type = std::move(type);
    return m;
}

std::optional<Match> match_form3(std::string_view text) {
    Cursor c{text};
    if (!c.take('V')) return std::nullopt;
    // The letter is optional. Plain "V100" keeps width '\0' and, with no type given anywhere, ends
    // up as REAL.
    char letter = c.take_one_of("BWD");
    auto offset = c.number();
    if (!offset) return std::nullopt;
    bool bad = false;
    auto bit = c.bit(bad);
    std::string type = c.explicit_type(bad);
    if (bad) return std::nullopt;
    // VB100.3 is accepted as another spelling of V100.3, but VW100.3 is refused because a word or
    // double word letter contradicts a single bit.
    if (bit && letter != '\0' && letter != 'B')
        fail("Un bit V debe escribirse Vbyte.bit, por ejemplo V100.3.");
    if (bit && (*bit < 0 || *bit > 7)) fail("Bit V fuera de rango 0..7.");
    Match m;
    m.area = "DB";
    m.db = 1;
    m.offset = *offset;
    m.bit = bit;
    // A bit overrides the letter, so VB100.3 gets width 'X' and must be BOOL.
    m.width = bit ? 'X' : letter;
    m.explicit_type = std::move(type);
    // Keeps the V origin, which area "DB" and block 1 alone would lose; canonical() needs it to
    // print the V spelling again.
    m.v_memory = true;
    return m;
}

// No bit is read here, so in "AIW0.1" the ".1" is leftover text and the form does not match. Form
// 5 cannot read it either, because "I" is neither a width letter nor a digit.
std::optional<Match> match_form4(std::string_view text) {
    Cursor c{text};
    if (!c.take('A')) return std::nullopt;
    char io = c.take_one_of("IQ");
    if (!io) return std::nullopt;
    char letter = c.take_one_of("WDB");
    auto offset = c.number();
    if (!offset) return std::nullopt;
    bool bad = false;
    std::string type = c.explicit_type(bad);
    if (bad) return std::nullopt;
    Match m;
    m.area = io == 'I' ? "I" : "Q";
    m.offset = *offset;
    // Without a letter the width is a word, so AI0 means the same as AIW0.
    m.width = letter ? letter : 'W';
    m.explicit_type = std::move(type);
    m.writable = io == 'Q';
    return m;
}

std::optional<Match> match_form5(std::string_view text) {
    Cursor c{text};
    char area = c.take_one_of("MIEQA");
    if (!area) return std::nullopt;
    char letter = c.take_one_of("BWD");
    auto offset = c.number();
    if (!offset) return std::nullopt;
    bool bad = false;
    auto bit = c.bit(bad);
    std::string type = c.explicit_type(bad);
    if (bad) return std::nullopt;
    // Stricter than V memory: MB10.5 is refused and only M10.5 is accepted.
    if (bit && letter) fail("Dirección bit no debe incluir B/W/D.");
    if (bit && (*bit < 0 || *bit > 7)) fail("Bit fuera de rango 0..7.");
    Match m;
    m.area = area == 'E' ? "I" : area == 'A' ? "Q" : std::string(1, area);
    m.offset = *offset;
    m.bit = bit;
    m.width = bit ? 'X' : letter;
    m.explicit_type = std::move(type);
    m.writable = m.area != "I";
    return m;
}

// The effective type of an address of the given width.
std::string type_for_notation(char width, std::string_view tag_type, std::string_view explicit_type) {
    // Both types are normalised before one is chosen, so a malformed STRING in the tag type is
    // reported even when the address brings its own type.
    std::string tag = normalize_s7_type(tag_type);
    std::string expl = normalize_s7_type(explicit_type);
    // The type in the address wins over the tag's: DB1.DBD20:REAL with tag type INT gives REAL.
    // The width then has to allow the chosen type.
    const std::string candidate = expl.empty() ? tag : expl;
    switch (width) {
        case 'X':
            if (candidate.empty() || candidate == "BOOL") return "BOOL";
            fail("Dirección bit requiere BOOL, no " + candidate + ".");
        case 'B':
            if (candidate.empty()) return "BYTE";
            if (candidate == "BYTE" || candidate == "SBYTE") return candidate;
            fail("Dirección BYTE no es compatible con " + candidate + ".");
        case 'W':
            // A word without any type is read as signed INT; a double word likewise defaults to
            // the signed DINT.
            if (candidate.empty()) return "INT";
            if (candidate == "INT" || candidate == "WORD") return candidate;
            fail("Dirección WORD no es compatible con " + candidate +
                 ". Si la memoria contiene un valor analógico RAW de 16 bits, usa INT/WORD (por "
                 "ejemplo VW100:INT). Si el PLC realmente guarda un REAL/DINT de 4 bytes, usa "
                 "DWord (por ejemplo VD100:REAL, DB1.DBD100:REAL o MD100:REAL).");
        case 'D':
            if (candidate.empty()) return "DINT";
            if (candidate == "DINT" || candidate == "REAL" || candidate == "DWORD") return candidate;
            fail("Dirección DWORD no es compatible con " + candidate + ".");
        default:
            // Without a width letter nothing limits the size, so this is the branch for STRING[n],
            // LREAL, LINT and ULINT. With no type at all it assumes REAL.
            if (candidate.empty()) return "REAL";
            // Called only for its exception on an unsupported type; the size itself is not needed.
            s7_type_size(candidate);
            // A bit type needs a bit number, which a width-less address cannot give.
            if (candidate == "BOOL") fail("BOOL requiere bit_offset.");
            return candidate;
    }
}

// Everything but ASCII blanks, upper-cased.
std::string prepare(std::string_view trimmed_text) {
    std::string upper = to_upper(trimmed_text);
    std::string out;
    out.reserve(upper.size());
    for (char c : upper) {
        // Drops blanks inside the text as well as around it, so "DB1 . DBX 10.3" reads as
        // DB1.DBX10.3.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') continue;
        out.push_back(c);
    }
    // Done after the blanks are gone, so "% MW20" works too. A second "%" stays and makes the
    // address unrecognised.
    if (!out.empty() && out[0] == '%') out.erase(0, 1);
    return out;
}

// ---- text encodings ----

enum class Encoding { Latin1, Utf8, Ascii, Cp1252 };

// cp1252 0x80..0x9F; 0 marks the five undefined bytes.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

Encoding encoding_of(std::string_view name) {
    std::string n = to_lower(trimmed(name));
    // Folds underscores and blanks to "-", so "latin_1" and "UTF 8" meet the spellings compared
    // below.
    for (char& c : n) {
        if (c == '_' || c == ' ') c = '-';
    }
    if (n == "latin-1" || n == "latin1" || n == "iso-8859-1" || n == "iso8859-1" || n == "l1" ||
        n == "iso-8859-1:1987")
        return Encoding::Latin1;
    if (n == "utf-8" || n == "utf8") return Encoding::Utf8;
    if (n == "ascii" || n == "us-ascii") return Encoding::Ascii;
    if (n == "cp1252" || n == "windows-1252") return Encoding::Cp1252;
    fail("Codificación de texto no soportada: " + std::string(name) + ".");
}

// Expects a valid code point and does not check for surrogates. Example: U+00E9 gives 0xC0 | 3 =
// 0xC3, then 0x80 | 0x29 = 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

constexpr char32_t kReplacement = 0xFFFD;

// Next code point of UTF-8 text; an invalid sequence gives U+FFFD for one byte.
char32_t next_utf8(const std::uint8_t* p, std::size_t n, std::size_t& i) {
    // Reads p[i] unconditionally, so callers must ensure i < n. Each path advances i by at least
    // one, which guarantees that their loops end.
    std::uint8_t b = p[i];
    // The leading bits give the sequence length; 0 marks a byte that cannot start a sequence, such
    // as a lone continuation byte.
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > n) {
        ++i;
        return kReplacement;
    }
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        // On a bad continuation byte only the first byte is skipped, because the offending byte
        // may itself begin a valid character.
        if ((p[i + k] & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Smallest code point that needs each length, indexed by length. It rejects overlong forms: C0
    // 80 decodes to 0, which is below the 0x80 required of two bytes.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += len;
    return cp;
}

// Whatever the source encoding, the result is valid UTF-8: bytes with no meaning in it turn into
// U+FFFD instead of being passed through.
std::string decode_text(const std::uint8_t* p, std::size_t n, Encoding enc) {
    std::string out;
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        std::uint8_t b = p[i];
        switch (enc) {
            case Encoding::Latin1:
                // Latin-1 byte values are the code points themselves, so no table is needed.
                append_utf8(out, b);
                ++i;
                break;
            case Encoding::Ascii:
                append_utf8(out, b < 0x80 ? char32_t(b) : kReplacement);
                ++i;
                break;
            case Encoding::Cp1252: {
                char32_t cp = b;
                // cp1252 differs from Latin-1 only in 0x80..0x9F. Byte 0x80 becomes U+20AC, while
                // 0xE9 stays U+00E9.
                if (b >= 0x80 && b < 0xA0) cp = kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : kReplacement;
                append_utf8(out, cp);
                ++i;
                break;
            }
            case Encoding::Utf8:
                // next_utf8 advances i itself, so this case has no increment.
                append_utf8(out, next_utf8(p, n, i));
                break;
        }
    }
    return out;
}

// UTF-8 text in the encoding; a character the encoding cannot hold becomes "?".
S7Bytes encode_text(const std::string& text, Encoding enc) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    S7Bytes out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // Remembers where the character began, so that the UTF-8 case can copy its bytes.
        std::size_t start = i;
        char32_t cp = next_utf8(p, text.size(), i);
        switch (enc) {
            case Encoding::Utf8:
                if (cp == kReplacement && !(p[start] == 0xEF)) {
                    out.push_back('?');
                } else {
                    out.insert(out.end(), p + start, p + i);
                }
                break;
            case Encoding::Latin1:
                // One character gives exactly one byte here, as in the other single-byte
                // encodings, so the output length equals the number of characters read.
                out.push_back(cp < 0x100 ? static_cast<std::uint8_t>(cp) : '?');
                break;
            case Encoding::Ascii:
                out.push_back(cp < 0x80 ? static_cast<std::uint8_t>(cp) : '?');
                break;
            case Encoding::Cp1252: {
                std::uint8_t byte = '?';
                if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100)) {
                    byte = static_cast<std::uint8_t>(cp);
                } else {
                    for (int k = 0; k < 32; ++k) {
                        // Reverse lookup in the decoding table, skipping the undefined slots:
                        // U+20AC is found at k = 0 and gives 0x80. A code point that is not found
                        // keeps the "?".
                        if (kCp1252High[k] && kCp1252High[k] == cp) byte = static_cast<std::uint8_t>(0x80 + k);
                    }
                }
                out.push_back(byte);
                break;
            }
        }
    }
    return out;
}

// ---- numbers ----

std::uint64_t read_be(const std::uint8_t* p, int n) {
    // Builds the value by shifting, so the result does not depend on the byte order of the host.
    // The bytes 12 34 give 0x1234; n may be at most 8.
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

void write_be(S7Bytes& out, std::uint64_t v, int n) {
    // Appends the low n bytes, highest first, and drops anything above them. Negative numbers must
    // arrive in two's complement: -2 with n = 2 gives FF FE.
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

// 128-bit bounds, so that the lowest LINT and the highest ULINT fit the same type and compare
// without sign conversions.
struct IntRange {
    __int128 lo;
    __int128 hi;
    bool is_signed;
};

// Any name not listed gets the ULINT range, so callers must have sorted out BOOL, STRING and the
// real types before.
IntRange int_range(std::string_view type) {
    if (type == "BYTE") return {0, 255, false};
    if (type == "SBYTE") return {-128, 127, true};
    if (type == "INT") return {-32768, 32767, true};
    if (type == "WORD") return {0, 65535, false};
    if (type == "DINT") return {INT32_MIN, INT32_MAX, true};
    if (type == "DWORD") return {0, UINT32_MAX, false};
    if (type == "LINT") return {INT64_MIN, INT64_MAX, true};
    return {0, static_cast<__int128>(UINT64_MAX), false};  // ULINT
}

// Must name the same types as int_range, since its callers go on to whole_for, which relies on
// that range.
bool is_integer_type(std::string_view type) {
    return type == "BYTE" || type == "SBYTE" || type == "INT" || type == "WORD" || type == "DINT" ||
           type == "DWORD" || type == "LINT" || type == "ULINT";
}

std::string int128_text(__int128 v) {
    if (v < 0) {
        // Negated in 128 bits because the magnitude of the lowest LINT, 2^63, does not fit
        // int64_t.
        __int128 m = -v;
        return "-" + uint_text(static_cast<std::uint64_t>(m));
    }
    return uint_text(static_cast<std::uint64_t>(v));
}

// Whole-number text: blanks at the ends, optional sign, decimal digits.
std::optional<__int128> parse_whole(const std::string& raw) {
    std::string t = trimmed(raw);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    // Catches empty text and a sign with nothing after it.
    if (i >= t.size()) return std::nullopt;
    __int128 v = 0;
    for (; i < t.size(); ++i) {
        // Refuses anything with a fraction or exponent, so the text "3.9" is an error although the
        // number 3.9 is truncated to 3.
        if (!is_digit(t[i])) return std::nullopt;
        v = v * 10 + (t[i] - '0');
        // Stops long before __int128 could overflow. Smaller values that exceed the type, such as
        // "256" for BYTE, pass here and get the range message from whole_for.
        if (v > (static_cast<__int128>(1) << 70)) return std::nullopt;  // far beyond 64 bits
    }
    return negative ? -v : v;
}

std::string shown(const Json& value) {
    return value.is_string() ? value.get<std::string>() : to_text(value);
}

// The value as a whole number of the type (reals truncated toward zero), range-checked.
__int128 whole_for(const Json& value, std::string_view type) {
    // The order of the tests matters: is_number_integer also holds for unsigned numbers, so those
    // are taken first; otherwise values above INT64_MAX would be read as signed.
    __int128 v = 0;
    if (value.is_boolean()) {
        v = value.get<bool>() ? 1 : 0;
    } else if (value.is_number_unsigned()) {
        v = static_cast<__int128>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        v = value.get<std::int64_t>();
    } else if (value.is_number_float()) {
        double d = value.get<double>();
        // NaN and infinity have no integer value, and converting them would be undefined, so they
        // are refused before the cast.
        if (!std::isfinite(d)) fail("Valor numérico inválido para " + std::string(type) + ": " + py_repr(d) + ".");
        // Truncation comes before the range check: 255.9 fits BYTE as 255, and -0.5 becomes 0.
        d = std::trunc(d);
        // 2^70 keeps the conversion defined; the range check below refuses it anyway.
        if (std::fabs(d) >= 1180591620717411303424.0)
            fail("Valor " + py_repr(value.get<double>()) + " fuera de rango para " + std::string(type) + ".");
        v = static_cast<__int128>(d);
    } else if (value.is_string()) {
        auto parsed = parse_whole(value.get<std::string>());
        if (!parsed)
            fail("Valor entero inválido para " + std::string(type) + ": '" + value.get<std::string>() + "'.");
        v = *parsed;
    } else {
        fail("Valor entero inválido para " + std::string(type) + ": " + shown(value) + ".");
    }
    IntRange r = int_range(type);
    if (v < r.lo || v > r.hi)
        fail("Valor " + int128_text(v) + " fuera de rango para " + std::string(type) + " (" +
             int128_text(r.lo) + ".." + int128_text(r.hi) + ").");
    return v;
}

// NaN and infinities in numeric values pass through; the REAL limit is checked by encode_s7_value,
// not here.
double real_for(const Json& value, std::string_view type) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        auto parsed = parse_real_text(value.get<std::string>());
        if (parsed) return *parsed;
        fail("Valor real inválido para " + std::string(type) + ": '" + value.get<std::string>() + "'.");
    }
    fail("Valor real inválido para " + std::string(type) + ": " + shown(value) + ".");
}

// The value as text, without quotes (to_text rules).
std::string text_for(const Json& value) { return to_text(value); }

// Real form of a value, or nullopt (for the comparison, which never throws).
std::optional<double> as_real(const Json& value) {
    // Uses the same conversions as real_for, but reports failure as nullopt so that
    // s7_values_equal can fall back to a plain comparison.
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) return parse_real_text(value.get<std::string>());
    return std::nullopt;
}

}  // namespace

// ---- types ----

std::string normalize_s7_type(std::string_view data_type) {
    std::string t = to_upper(trimmed(data_type));
    // Empty stays empty and means "no type given"; type_for_notation then picks a default for the
    // width.
    if (t.empty()) return t;
    if (starts_with(t, "STRING")) {
        if (t == "STRING") return "STRING[254]";
        // The shortest valid text, STRING[5], has 9 characters. The size test comes first, so that
        // indexing t[6] stays within the text.
        bool well_formed = t.size() > 8 && t[6] == '[' && t.back() == ']';
        for (std::size_t i = 7; well_formed && i + 1 < t.size(); ++i) well_formed = is_digit(t[i]);
        if (!well_formed) fail("Tipo STRING S7 inválido. Usa STRING o STRING[longitud].");
        std::string digits = t.substr(7, t.size() - 8);
        std::size_t first = digits.find_first_not_of('0');
        // Removes leading zeros, so STRING[030] and STRING[30] get the same canonical name; digits
        // that are all zeros become "0" and fail the range test.
        digits = first == std::string::npos ? "0" : digits.substr(first);
        // More than three digits are replaced by 1000, which fails the range test below, instead
        // of letting std::stoi throw its own exception on a huge number.
        int n = digits.size() > 3 ? 1000 : std::stoi(digits);
        if (n < 1 || n > 254) fail("STRING[n] requiere n entre 1 y 254.");
        return "STRING[" + std::to_string(n) + "]";
    }
    for (const auto& a : kTypeAliases) {
        if (t == a.alias) return a.type;
    }
    // Unknown names are returned unchanged, not refused. Rejecting them is left to s7_type_size
    // and the codec functions.
    return t;
}

// Doubles as the test for a string type: 0 means "not a STRING", which is unambiguous because
// normalisation refuses n = 0. Pass normalised names only, since std::stoi throws on other text
// between the brackets.
int s7_string_length(std::string_view canonical_type) {
    if (!starts_with(canonical_type, "STRING[") || canonical_type.back() != ']') return 0;
    return std::stoi(std::string(canonical_type.substr(7, canonical_type.size() - 8)));
}

int s7_type_size(std::string_view data_type) {
    std::string t = normalize_s7_type(data_type);
    // The two extra bytes are the maximum and current length: STRING[30] takes 32.
    if (int n = s7_string_length(t)) return n + 2;
    if (int n = fixed_size(t)) return n;
    fail("Tipo S7 no soportado: " + std::string(data_type) +
         ". Usa BOOL, BYTE, SBYTE, INT, WORD, DINT, DWORD, REAL, LINT, ULINT, LREAL o STRING[n].");
}

// ---- addresses ----

int S7Address::size() const { return s7_type_size(data_type); }

// Prints a spelling that parse_s7_address reads back to the same place and type. The type is
// always written out, so the result does not depend on a tag type: E0.1 gives I0.1:BOOL and AIW0
// gives IW0:INT.
std::string S7Address::canonical() const {
    const std::string& t = data_type;
    const std::string off = std::to_string(byte_offset);
    // Width letter implied by the type. It stays '\0' for LINT, ULINT, LREAL and STRING[n], which
    // have no letter and use the forms without one.
    char cls = '\0';
    if (t == "BOOL") cls = 'X';
    else if (t == "BYTE" || t == "SBYTE") cls = 'B';
    else if (t == "INT" || t == "WORD") cls = 'W';
    else if (t == "DINT" || t == "REAL" || t == "DWORD") cls = 'D';
    // Parsed BOOL addresses have a bit, because type_for_notation refuses BOOL without one; the
    // "0" covers addresses filled in by other means.
    const std::string bit = bit_offset ? std::to_string(*bit_offset) : std::string("0");
    // Has to come before the DB test, as V addresses also carry area "DB" and would otherwise
    // print as DB1.
    if (s7_200_v_memory) {
        if (cls == 'X') return "V" + off + "." + bit + ":BOOL";
        if (cls) return std::string("V") + cls + off + ":" + t;
        return "V" + off + ":" + t;
    }
    if (area == "DB") {
        const std::string db = "DB" + std::to_string(db_number);
        if (cls == 'X') return db + ".DBX" + off + "." + bit + ":BOOL";
        if (cls) return db + ".DB" + cls + off + ":" + t;
        return db + ":" + off + ":" + t;
    }
    if (cls == 'X') return area + off + "." + bit + ":BOOL";
    if (cls) return area + cls + off + ":" + t;
    return area + off + ":" + t;
}

// Ignores `original`, so "mw 20" and "MW20:INT" are the same place. VW100 and DB1.DBW100 are not,
// because the V memory flag differs.
bool S7Address::same_place(const S7Address& o) const {
    return area == o.area && byte_offset == o.byte_offset && data_type == o.data_type &&
           db_number == o.db_number && bit_offset == o.bit_offset && writable == o.writable &&
           s7_200_v_memory == o.s7_200_v_memory;
}

S7Address parse_s7_address(std::string_view address, std::string_view data_type) {
    std::string original = trimmed(address);
    if (original.empty()) fail("Dirección S7 vacía.");
    // Needs its own variable: the forms look at it through string views while they run.
    const std::string text = prepare(original);

    std::optional<Match> m;
    using Form = std::optional<Match> (*)(std::string_view);
    // The first match ends the search. A form may also throw, and then the later ones are not
    // tried.
    for (Form form : {match_form1, match_form2, match_form3, match_form4, match_form5}) {
        m = form(text);
        if (m) break;
    }
    // Also catches the -1 of Cursor::number, so a huge block number or offset gets this message.
    // After this check both values fit an int, which the casts below rely on.
    if (!m || m->db < 0 || m->db > kMaxDbNumber || m->offset < 0 || m->offset > kMaxByteOffset)
        fail(kUnrecognised);

    S7Address a;
    a.original = std::move(original);
    a.area = m->area;
    a.byte_offset = static_cast<int>(m->offset);
    // Checks the width against the type, so an incompatible pair such as VW100:REAL throws here.
    a.data_type = type_for_notation(m->width, data_type, m->explicit_type);
    a.db_number = static_cast<int>(m->db);
    // Left unset for anything but a bit address, so that bit 0 and "no bit" remain distinct.
    if (m->bit) a.bit_offset = static_cast<int>(*m->bit);
    a.writable = m->writable;
    a.s7_200_v_memory = m->v_memory;
    return a;
}

// Different spellings give one text: "%mw 20" and "MW20:INT" both become MW20:INT.
std::string normalize_s7_address(std::string_view address, std::string_view data_type) {
    return parse_s7_address(address, data_type).canonical();
}

// ---- codec ----

Json decode_s7_value(const std::uint8_t* data, std::size_t size, std::string_view data_type,
                     std::optional<int> bit_offset, std::string_view encoding) {
    const std::string t = normalize_s7_type(data_type);
    if (t == "BOOL") {
        if (!bit_offset) fail("BOOL requiere bit_offset.");
        if (*bit_offset < 0 || *bit_offset > 7) fail("Bit fuera de rango 0..7.");
        if (size < 1) fail("Datos insuficientes para BOOL: 0 byte(s), se requieren 1.");
        // Shifts the wanted bit down to position 0: byte 0x08 with bit 3 gives true, with bit 2
        // false.
        return ((data[0] >> *bit_offset) & 1) != 0;
    }
    if (int n = s7_string_length(t)) {
        if (size < 2) fail("STRING S7 incompleto.");
        // The smaller of the maximum stored in the data and the n of the type, so neither can be
        // exceeded.
        const std::size_t maximum = std::min<std::size_t>(data[0], static_cast<std::size_t>(n));
        // Also limited by the bytes received, so a wrong length byte cannot cause a read past the
        // buffer. STRING[30] with header 20, 25 and 32 bytes of data gives min(25, 20, 30) = 20
        // characters.
        const std::size_t length = std::min({static_cast<std::size_t>(data[1]), maximum, size - 2});
        return decode_text(data + 2, length, encoding_of(encoding));
    }
    const int need = fixed_size(t);
    if (need == 0) fail("Codec S7 no soporta " + t + ".");
    // Only too few bytes are an error; extra bytes after the value are ignored.
    if (size < static_cast<std::size_t>(need))
        fail("Datos insuficientes para " + t + ": " + std::to_string(size) +
             " byte(s), se requieren " + std::to_string(need) + ".");
    const std::uint64_t raw = read_be(data, need);
    if (t == "REAL") {
        std::uint32_t bits = static_cast<std::uint32_t>(raw);
        float f;
        // Copies the bit pattern instead of converting the number: the bytes 3F 80 00 00 become
        // 1.0.
        std::memcpy(&f, &bits, sizeof f);
        return static_cast<double>(f);
    }
    if (t == "LREAL") {
        double d;
        std::memcpy(&d, &raw, sizeof d);
        return d;
    }
    // Returned unsigned, since values from 2^63 up would turn negative in the signed path below.
    if (t == "ULINT") return raw;
    IntRange r = int_range(t);
    // The remaining unsigned types have at most 32 bits, so they fit int64_t.
    if (!r.is_signed) return static_cast<std::int64_t>(raw);
    // Sign-extend from the type's width.
    const int bits = need * 8;
    std::int64_t v = static_cast<std::int64_t>(raw);
    // INT bytes FF FE give raw 0xFFFE; bit 15 is set, so all bits from 16 up are filled and the
    // result is -2. LINT is excluded because shifting by 64 is undefined, and the cast above
    // already gives its value.
    if (bits < 64 && (raw >> (bits - 1)) & 1) v = static_cast<std::int64_t>(raw | (~0ULL << bits));
    return v;
}

Json decode_s7_value(const S7Bytes& data, std::string_view data_type, std::optional<int> bit_offset,
                     std::string_view encoding) {
    return decode_s7_value(data.data(), data.size(), data_type, bit_offset, encoding);
}

// `current` is the memory content before the write: required for BOOL, optional for STRING and
// ignored by the other types. Apart from BOOL, the result has the full size of the type.
S7Bytes encode_s7_value(const Json& value, std::string_view data_type, const S7Bytes* current,
                        std::optional<int> bit_offset, std::string_view encoding) {
    const std::string t = normalize_s7_type(data_type);
    if (t == "BOOL") {
        if (!bit_offset) fail("BOOL requiere bit_offset.");
        if (*bit_offset < 0 || *bit_offset > 7) fail("Bit fuera de rango 0..7.");
        if (!current || current->empty())
            fail("Escritura BOOL requiere el byte actual para preservar bits vecinos.");
        std::uint8_t byte = (*current)[0];
        const std::uint8_t mask = static_cast<std::uint8_t>(1u << *bit_offset);
        // Changes one bit and keeps the other seven. With current byte 0x09 and bit 1, true gives
        // 0x0B; with bit 0, false gives 0x08.
        byte = s7_bit_value(value) ? static_cast<std::uint8_t>(byte | mask)
                                   : static_cast<std::uint8_t>(byte & ~mask);
        return {byte};
    }
    if (int n = s7_string_length(t)) {
        S7Bytes encoded = encode_text(text_for(value), encoding_of(encoding));
        // The limit counts encoded bytes, not characters, so it must follow the encoding step.
        if (encoded.size() > static_cast<std::size_t>(n)) encoded.resize(static_cast<std::size_t>(n));
        int declared = n;
        if (current && !current->empty()) {
            // Keeps a smaller maximum already stored in the data; a stored 0 is treated as not set
            // and replaced by n.
            declared = (*current)[0] == 0 ? n : std::min<int>((*current)[0], n);
        }
        // Zero-filled over the whole length, so no old characters remain after a shorter text.
        // STRING[10] with a stored maximum of 5 and "ABCDEFG" gives 05 05, "ABCDE" and five zero
        // bytes.
        S7Bytes out(static_cast<std::size_t>(n) + 2, 0);
        const std::size_t length = std::min<std::size_t>(encoded.size(), static_cast<std::size_t>(declared));
        out[0] = static_cast<std::uint8_t>(declared);
        out[1] = static_cast<std::uint8_t>(length);
        std::copy(encoded.begin(), encoded.begin() + static_cast<std::ptrdiff_t>(length), out.begin() + 2);
        return out;
    }
    S7Bytes out;
    if (t == "REAL") {
        const double d = real_for(value, t);
        // Beyond the largest binary32 (after rounding) the value does not fit.
        if (std::isfinite(d) && std::fabs(d) >= 0x1.ffffffp127)
            fail("Valor " + py_repr(d) + " fuera de rango para REAL.");
        // The cast rounds to the nearest binary32, so 0.1 reads back slightly different;
        // s7_values_equal allows for that. NaN and infinities reach this line and are written as
        // such.
        const float f = static_cast<float>(d);
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        write_be(out, bits, 4);
        return out;
    }
    if (t == "LREAL") {
        const double d = real_for(value, t);
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        write_be(out, bits, 8);
        return out;
    }
    if (is_integer_type(t)) {
        const __int128 v = whole_for(value, t);
        // The unsigned cast keeps the two's complement pattern and write_be takes its low bytes.
        // Nothing is lost, because whole_for has already checked the range.
        write_be(out, static_cast<std::uint64_t>(static_cast<unsigned __int128>(v)), fixed_size(t));
        return out;
    }
    fail("Codec S7 no soporta " + t + ".");
}

bool s7_values_equal(const Json& expected, const Json& actual, std::string_view data_type) {
    std::string t;
    try {
        t = normalize_s7_type(data_type);
    } catch (const std::exception&) {
        // Malformed STRING names make normalisation throw; the raw name then leads to the plain
        // comparison at the end instead of an exception.
        t = std::string(data_type);
    }
    if (t == "BOOL") return truthy(expected) == truthy(actual);
    if (t == "REAL" || t == "LREAL") {
        auto e = as_real(expected);
        auto a = as_real(actual);
        // If either side has no real form, such as null or non-numeric text, the JSON values are
        // compared as they are.
        if (!e || !a) return expected == actual;
        // A NaN written reads back as NaN: that is the value asked for.
        if (std::isnan(*e) && std::isnan(*a)) return true;
        // The tolerance is 1e-6 up to magnitude 1 and relative above it: an expected 1000 allows a
        // difference of 0.001. This absorbs the rounding of a double to REAL.
        return std::fabs(*e - *a) <= std::max(1e-6, 1e-6 * std::fabs(*e));
    }
    return expected == actual;
}

// Converts with the same helpers as encode_s7_value and returns the JSON kinds that
// decode_s7_value produces, so a requested value can be compared with one read back.
Json s7_expected_value(const Json& value, std::string_view data_type) {
    const std::string t = normalize_s7_type(data_type);
    if (t == "BOOL") return s7_bit_value(value);
    if (t == "REAL" || t == "LREAL") return real_for(value, t);
    if (s7_string_length(t)) return text_for(value);
    // Kept apart from the other integers because its upper half does not fit int64_t; decoding
    // makes the same distinction.
    if (t == "ULINT") return static_cast<std::uint64_t>(whole_for(value, t));
    if (is_integer_type(t)) return static_cast<std::int64_t>(whole_for(value, t));
    fail("Codec S7 no soporta " + t + ".");
}

// Used both for encoding and for the expected value, so the two agree on which bit a value means.
// Strings are read as words by bool_word, the rest by truthiness.
bool s7_bit_value(const Json& value) {
    if (value.is_string()) return bool_word(value);
    return truthy(value);
}

}  // namespace orva
