/*
 * Formats a JSON value by a compact format spec and fills "{value}" templates with the result. A
 * template field is split into name, conversion and spec; format_value_spec() parses the spec into
 * a Spec and picks the integer, real or text formatter by the JSON type. The formatters build an
 * unsigned body, and pad() joins it with the sign and fills the width. An invalid spec, or one
 * that does not suit the value, comes back as nullopt and makes the whole template fail.
 */
#include "core/base/value_format.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/base/coerce.h"
#include "core/base/number_text.h"

namespace orva {
namespace {

// A parsed spec, in the order fill and align, sign, "#", "0", width, grouping, precision, type. A
// zero char means the part was not given, so the formatters can apply their own default or refuse
// it.
struct Spec {
    // A string rather than a char, because the fill may be one multi-byte code point.
    std::string fill = " ";
    char align = 0;  // 0: the value's default
    char sign = 0;
    bool alternate = false;
    bool zero = false;
    std::size_t width = 0;
    char grouping = 0;
    // Optional, since an explicit precision of 0 differs from none: none selects 6 digits for
    // typed reals and the shortest text for untyped ones.
    std::optional<std::size_t> precision;
    char type = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_align(char c) { return c == '<' || c == '>' || c == '^' || c == '='; }

// Takes the length from the lead byte alone, without checking continuation bytes. The cap at the
// remaining bytes keeps a cut-off tail from reaching past the end; pos must be below the size.
std::size_t utf8_length(std::string_view s, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(s[pos]);
    std::size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 1;
    return std::min(n, s.size() - pos);
}

std::size_t code_points(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
    return n;
}

// Reads digits into *out; false when the number exceeds MAX_FIELD_SIZE.
bool read_size(std::string_view s, std::size_t& pos, std::size_t& out) {
    out = 0;
    while (pos < s.size() && is_digit(s[pos])) {
        out = out * 10 + static_cast<std::size_t>(s[pos] - '0');
        // Tested after each digit, so an overlong run of digits is refused early. No digits at all
        // is a success with 0.
        if (out > MAX_FIELD_SIZE) return false;
        ++pos;
    }
    return true;
}

// Consumes the spec strictly from left to right; each optional part moves pos only if it is
// present.
std::optional<Spec> parse_spec(std::string_view s) {
    Spec spec;
    std::size_t pos = 0;
    if (!s.empty()) {
        // The character after the first code point is tested first, so an alignment sign can
        // itself be a fill: "^<5" fills with "^" and aligns left, while ">5" has only an
        // alignment.
        const std::size_t first = utf8_length(s, 0);
        if (first < s.size() && is_align(s[first])) {
            spec.fill = std::string(s.substr(0, first));
            spec.align = s[first];
            pos = first + 1;
        } else if (is_align(s[0])) {
            spec.align = s[0];
            pos = 1;
        }
    }
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-' || s[pos] == ' ')) spec.sign = s[pos++];
    if (pos < s.size() && s[pos] == '#') {
        spec.alternate = true;
        ++pos;
    }
    // The flag must be taken before the width, which would otherwise swallow the zero: "05" is the
    // flag plus width 5.
    if (pos < s.size() && s[pos] == '0') {
        spec.zero = true;
        ++pos;
    }
    if (!read_size(s, pos, spec.width)) return std::nullopt;
    if (pos < s.size() && (s[pos] == ',' || s[pos] == '_')) spec.grouping = s[pos++];
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        if (pos >= s.size() || !is_digit(s[pos])) return std::nullopt;
        std::size_t precision = 0;
        if (!read_size(s, pos, precision)) return std::nullopt;
        spec.precision = precision;
    }
    // Any byte is accepted as the type here; the formatters reject the ones they do not know.
    if (pos < s.size()) spec.type = s[pos++];
    if (pos != s.size()) return std::nullopt;
    return spec;
}

// Inserts the separator every `every` digits into the leading run of digits.
std::string group_digits(const std::string& digits, char separator, std::size_t every) {
    std::size_t run = 0;
    while (run < digits.size() && std::isxdigit(static_cast<unsigned char>(digits[run])) &&
           digits[run] != 'e' && digits[run] != 'E')
        ++run;
    std::string head = digits.substr(0, run);
    std::string out;
    for (std::size_t i = 0; i < head.size(); ++i) {
        // Counts from the right end of the run: of the seven digits in "1234567", six remain at
        // index 1 and three at index 4, giving "1,234,567".
        if (i > 0 && (head.size() - i) % every == 0) out += separator;
        out += head[i];
    }
    return out + digits.substr(run);
}

// Pads sign + prefix + body to the width.
std::string pad(const Spec& spec, char default_align, const std::string& sign_prefix, const std::string& body) {
    // Widths count code points, not bytes, so accented text lines up by characters.
    const std::size_t length = code_points(sign_prefix) + code_points(body);
    char align = spec.align;
    std::string fill = spec.fill;
    // Without an explicit alignment the flag makes zeros the fill. Numbers also switch to "=", so
    // -5 with "05" gives "-0005"; left-aligned text keeps its side, so "ab" gives "ab000".
    if (spec.zero && !spec.align) {
        if (spec.align == 0 && default_align == '>') align = '=';
        if (spec.fill == " ") fill = "0";
    }
    if (!align) align = default_align;
    // The width is a minimum; longer content is returned uncut.
    if (spec.width <= length) return sign_prefix + body;
    const std::size_t gap = spec.width - length;
    auto repeat = [&](std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += fill;
        return out;
    };
    switch (align) {
    case '<': return sign_prefix + body + repeat(gap);
    // An odd gap puts the extra fill on the right: "ab" in width 5 gets one before and two after.
    case '^': return repeat(gap / 2) + sign_prefix + body + repeat(gap - gap / 2);
    // Fill goes between the prefix and the digits: 255 with "#06x" becomes "0x00ff".
    case '=': return sign_prefix + repeat(gap) + body;
    default: return repeat(gap) + sign_prefix + body;
    }
}

// A "-" in the spec asks for the default behaviour, so it needs no case of its own.
std::string sign_text(const Spec& spec, bool negative) {
    if (negative) return "-";
    if (spec.sign == '+') return "+";
    if (spec.sign == ' ') return " ";
    return {};
}

std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string chars(double value, std::chars_format format, int precision) {
    // Room for the largest precision read_size() lets through, plus the 309 integer digits a
    // double can have and the point.
    std::vector<char> buffer(MAX_FIELD_SIZE + 400);
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format, precision);
    // An empty string signals failure; format_real() turns it into nullopt.
    if (ec != std::errc()) return {};
    return std::string(buffer.data(), end);
}

// The magnitude of a finite real in the format's type (sign handled by the caller).
std::string real_body(double magnitude, const Spec& spec) {
    const char type = spec.type;
    const int precision = static_cast<int>(spec.precision.value_or(6));
    switch (type) {
    case 'f': case 'F': {
        std::string out = chars(magnitude, std::chars_format::fixed, precision);
        // "#" keeps the point when no decimals follow: 3.0 with "#.0f" gives "3.".
        if (spec.alternate && precision == 0) out += '.';
        return out;
    }
    case '%': {
        std::string out = chars(magnitude * 100.0, std::chars_format::fixed, precision);
        if (spec.alternate && precision == 0) out += '.';
        return out + "%";
    }
    case 'e': case 'E': {
        std::string out = chars(magnitude, std::chars_format::scientific, precision);
        // The point belongs before the exponent, so 3.0 with "#.0e" gives "3.e+00".
        if (spec.alternate && precision == 0) out.insert(out.find('e'), ".");
        return out;
    }
    case 'g': case 'G': case 'n':
        // A precision of 0 is treated as 1, as at least one significant digit is shown.
        return chars(magnitude, std::chars_format::general, std::max(precision, 1));
    default: {
        if (!spec.precision) return py_repr(magnitude);
        // General form that keeps at least one decimal in fixed notation.
        const int p = std::max(static_cast<int>(*spec.precision), 1);
        std::string out = chars(magnitude, std::chars_format::general, p);
        // Neither a point nor an exponent means the text looks like a whole number and needs a
        // mark of being real.
        if (out.find_first_of(".e") == std::string::npos) {
            // Zero is handled apart because its logarithm is minus infinity, which cannot be
            // converted to int.
            const int exponent = magnitude == 0.0 ? 0 : static_cast<int>(std::floor(std::log10(magnitude)));
            // When the integer digits use up the precision, exponent form is chosen: 123.0 with
            // ".3" becomes "1.23e+02", whereas 5.0 becomes "5.0".
            if (exponent >= p - 1 && magnitude != 0.0) {
                out = chars(magnitude, std::chars_format::scientific, p - 1);
                // drop trailing zeros of the mantissa like the general form does
                const std::size_t e = out.find('e');
                std::string mantissa = out.substr(0, e);
                if (mantissa.find('.') != std::string::npos) {
                    while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
                    // 100.0 with ".3" starts as "1.00e+02"; once the zeros are gone the bare point
                    // goes too, leaving "1e+02".
                    if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
                }
                out = mantissa + out.substr(e);
            } else {
                out += ".0";
            }
        }
        return out;
    }
    }
}

std::optional<std::string> format_real(double value, const Spec& spec) {
    if (spec.type && std::string_view("eEfFgGn%").find(spec.type) == std::string_view::npos)
        return std::nullopt;
    if (spec.grouping && spec.type == 'n') return std::nullopt;
    // signbit also catches -0.0, which a comparison with 0 would miss. The sign of a NaN is
    // dropped.
    const bool negative = std::signbit(value) && !std::isnan(value);
    const double magnitude = std::fabs(value);
    std::string body;
    if (std::isnan(value)) {
        body = spec.type == '%' ? "nan%" : "nan";
    } else if (std::isinf(value)) {
        body = spec.type == '%' ? "inf%" : "inf";
    } else {
        body = real_body(magnitude, spec);
        if (body.empty()) return std::nullopt;
        // Only finite bodies are grouped, and before padding, so the separators count towards the
        // width.
        if (spec.grouping) body = group_digits(body, spec.grouping, 3);
    }
    // The bodies are built in lower case, so this one step covers the exponent letter as well as
    // "NAN" and "INF".
    if (spec.type == 'E' || spec.type == 'F' || spec.type == 'G') body = upper_ascii(body);
    return pad(spec, '>', sign_text(spec, negative), body);
}

// The number is passed as a sign carrier and a separate magnitude, because unsigned values above
// the int64 range do not fit in value. Only the sign of value is used.
std::optional<std::string> format_integer(std::int64_t value, std::uint64_t magnitude, const Spec& spec) {
    const char type = spec.type;
    // Real types go through double, so magnitudes above 2^53 may be rounded. This comes before the
    // precision check, which lets 5 with ".2f" give "5.00".
    if (type && std::string_view("eEfFgG%").find(type) != std::string_view::npos)
        return format_real(static_cast<double>(value < 0 ? -static_cast<double>(magnitude) : static_cast<double>(magnitude)), spec);
    if (spec.precision) return std::nullopt;  // no precision for whole numbers
    const bool negative = value < 0;
    if (type == 'c') {
        if (spec.sign || spec.alternate || negative || magnitude > 0x10ffff) return std::nullopt;
        // Surrogates are not characters and have no valid UTF-8 form.
        if (magnitude >= 0xd800 && magnitude <= 0xdfff) return std::nullopt;
        const auto cp = static_cast<std::uint32_t>(magnitude);
        std::string body;
        if (cp < 0x80) {
            body += static_cast<char>(cp);
        } else if (cp < 0x800) {
            body += static_cast<char>(0xc0 | (cp >> 6));
            body += static_cast<char>(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            body += static_cast<char>(0xe0 | (cp >> 12));
            body += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            body += static_cast<char>(0x80 | (cp & 0x3f));
        } else {
            body += static_cast<char>(0xf0 | (cp >> 18));
            body += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
            body += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
            body += static_cast<char>(0x80 | (cp & 0x3f));
        }
        return pad(spec, '<', {}, body);
    }
    int base = 10;
    std::string prefix;
    switch (type) {
    case 0: case 'd': case 'n': break;
    case 'b': base = 2; prefix = "0b"; break;
    case 'o': base = 8; prefix = "0o"; break;
    case 'x': case 'X': base = 16; prefix = "0x"; break;
    default: return std::nullopt;
    }
    // A comma is for decimal only; other bases take "_" in groups of four, so 255 with "_b" gives
    // "1111_1111".
    if (spec.grouping == ',' && base != 10) return std::nullopt;
    if (spec.grouping && type == 'n') return std::nullopt;
    // Base 2 is the longest case, with 64 digits for a full uint64.
    char buffer[80];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, base);
    if (ec != std::errc()) return std::nullopt;
    std::string body(buffer, end);
    if (spec.grouping) body = group_digits(body, spec.grouping, base == 10 ? 3 : 4);
    if (type == 'X') {
        body = upper_ascii(body);
        prefix = "0X";
    }
    // The base prefix travels with the sign, so "=" and zero padding fall after both.
    return pad(spec, '>', sign_text(spec, negative) + (spec.alternate ? prefix : std::string()), body);
}

std::optional<std::string> format_text(const std::string& text, const Spec& spec) {
    if (spec.type && spec.type != 's') return std::nullopt;
    // Sign, "#", grouping and "=" only make sense for numbers, so text refuses them.
    if (spec.sign || spec.alternate || spec.grouping || spec.align == '=') return std::nullopt;
    std::string body = text;
    if (spec.precision) {
        std::size_t pos = 0, count = 0;
        // Precision is a maximum number of code points: "été" with ".2" keeps "ét", which is three
        // bytes.
        while (pos < body.size() && count < *spec.precision) {
            pos += utf8_length(body, pos);
            ++count;
        }
        body.resize(pos);
    }
    return pad(spec, '<', {}, body);
}

}  // namespace

// An empty spec accepts any JSON type through to_text(); with a spec, null, arrays and objects
// give nullopt.
std::optional<std::string> format_value_spec(const Json& value, std::string_view spec_text) {
    if (spec_text.empty()) return to_text(value);
    const auto spec = parse_spec(spec_text);
    if (!spec) return std::nullopt;
    switch (value.type()) {
    case Json::value_t::boolean:
        return format_integer(value.get<bool>() ? 1 : 0, value.get<bool>() ? 1 : 0, *spec);
    case Json::value_t::number_integer: {
        const std::int64_t v = value.get<std::int64_t>();
        // Negating in unsigned arithmetic is defined for the smallest int64 too, giving 2^63,
        // where -v would overflow.
        const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        return format_integer(v, magnitude, *spec);
    }
    case Json::value_t::number_unsigned:
        // The 0 only says "not negative"; the number itself is in the magnitude.
        return format_integer(0, value.get<std::uint64_t>(), *spec);
    case Json::value_t::number_float:
        return format_real(value.get<double>(), *spec);
    case Json::value_t::string:
        return format_text(value.get<std::string>(), *spec);
    default:
        return std::nullopt;
    }
}

// Copies literal text and replaces each field in one pass. Doubled braces stand for single ones,
// so "{{{value:.1f}}}" with 12.34 gives "{12.3}".
std::optional<std::string> fill_value_template(std::string_view t, const Json& value) {
    std::string out;
    std::size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '}') {
            if (i + 1 < t.size() && t[i + 1] == '}') {
                out += '}';
                i += 2;
                continue;
            }
            return std::nullopt;  // a single '}'
        }
        if (c != '{') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < t.size() && t[i + 1] == '{') {
            out += '{';
            i += 2;
            continue;
        }
        // The field ends at the first closing brace, so a spec cannot contain one, not even as a
        // fill.
        const std::size_t close = t.find('}', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        std::string_view field = t.substr(i + 1, close - i - 1);
        if (field.find('{') != std::string_view::npos) return std::nullopt;  // nested fields
        std::string_view spec;
        // The spec is cut off before the "!" is looked for, so an exclamation mark inside the spec
        // stays a fill: "{value:!>5}" has no conversion.
        if (const std::size_t colon = field.find(':'); colon != std::string_view::npos) {
            spec = field.substr(colon + 1);
            field = field.substr(0, colon);
        }
        Json shown = value;
        if (const std::size_t bang = field.find('!'); bang != std::string_view::npos) {
            const std::string_view conversion = field.substr(bang + 1);
            field = field.substr(0, bang);
            // After a conversion the spec applies to text, so number types such as "d" are
            // refused.
            if (conversion == "s") shown = to_text(value);
            else if (conversion == "r" || conversion == "a") shown = literal_text(value);
            else return std::nullopt;
        }
        // The name must match exactly; an empty name, spaces or an index make the template fail.
        if (field != "value") return std::nullopt;
        auto piece = format_value_spec(shown, spec);
        // One failing field discards the text gathered so far.
        if (!piece) return std::nullopt;
        out += *piece;
        i = close + 1;
    }
    return out;
}

}  // namespace orva
