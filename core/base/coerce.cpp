/*
 * Reads loosely typed JSON values as whole numbers, reals, truth values and text, by switching on
 * the type each value holds. Text is trimmed, checked against a hand-written grammar and only then
 * given to std::from_chars. Whole-number readings build on whole_of and parse_whole_text; real
 * readings run from parse_real_text through reads_as_real to finite_real, which drops infinities
 * and NaN. On top of these, the strict functions throw ValueError where the fallback ones return
 * the caller's default. Nothing is remembered between calls, so they may be made in any order.
 */
#include "core/base/coerce.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/base/strings.h"

namespace orva {

namespace {

// The range from '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
bool is_ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass for
// ASCII.
bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Trims ASCII blanks directly; goes through QString only when a non-ASCII character is
// left at either end (all other Unicode blanks are non-ASCII).
std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_ascii_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_blank(text.back())) text.remove_suffix(1);
    return text;
}

// True only means that QString has to look: a letter such as 'ñ' at either end triggers it too,
// and then nothing is removed.
bool needs_unicode_trim(std::string_view ascii_trimmed) {
    return !ascii_trimmed.empty() && (static_cast<unsigned char>(ascii_trimmed.front()) >= 0x80 ||
                                      static_cast<unsigned char>(ascii_trimmed.back()) >= 0x80);
}

// True when the whole text matches [+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?.
bool matches_real(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t int_digits = 0;
    while (i < n && is_digit(s[i])) { ++i; ++int_digits; }
    std::size_t frac_digits = 0;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) { ++i; ++frac_digits; }
    }
    // Counting digits lets "5." and ".5" through but refuses ".", which has none on either side.
    if (int_digits == 0 && frac_digits == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < n && is_digit(s[i])) { ++i; ++exp_digits; }
        // An exponent mark needs digits after it, so "1e" and "1e+" fail here.
        if (exp_digits == 0) return false;
    }
    // Leftover characters refuse the text: "1_000" stops at i = 1 while n is 5.
    return i == n;
}

// For text that matched the real grammar (sign removed) and that from_chars found out of
// range: true when it is too large (overflow), false when too small (underflow).
bool overflows(std::string_view s) {
    std::int64_t position = 0;  // decimal exponent of the first significant digit, plus one
    bool seen_point = false;
    bool significant = false;
    std::size_t i = 0;
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
        if (s[i] == '.') { seen_point = true; continue; }
        if (!significant && s[i] != '0') significant = true;
        // Integer digits count up from the first non-zero one, and fraction zeros before it count
        // down: "123.4" ends at 3 and "0.0012" at -2.
        if (!seen_point && significant) ++position;
        if (seen_point && !significant) --position;
    }
    std::int64_t exponent = 0;
    if (i < s.size()) {
        ++i;
        bool negative = false;
        // The grammar guarantees a character after the exponent mark, so s[i] exists here.
        if (s[i] == '+' || s[i] == '-') negative = s[i++] == '-';
        for (; i < s.size(); ++i) {
            // Further digits are ignored once the exponent reaches 100000000, so a very long
            // exponent cannot overflow int64.
            if (exponent < 100000000) exponent = exponent * 10 + (s[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    // "1e400" gives 1 + 400, an overflow; "0.001e-400" gives -2 - 400, an underflow.
    return position + exponent > 0;
}

// Text is shown in quotes and other values through to_text, so "abc" in field x ends the message
// with "en 'x': 'abc'.", while null leaves nothing between the colon and the full stop.
std::string invalid_number_message(const Json& value, std::string_view field) {
    std::string shown = value.is_string() ? "'" + value.get<std::string>() + "'" : to_text(value);
    std::string message = "Valor numérico inválido";
    if (!field.empty()) {
        message += " en '";
        message += field;
        message += "'";
    }
    message += ": " + shown + ".";
    return message;
}

// Casting a double outside int64 is undefined behaviour, so NaN, infinities and out-of-range
// values are refused before the cast. 12.9 gives 12 and -0.5 gives 0.
std::optional<std::int64_t> truncate_real(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double t = std::trunc(value);
    // -2^63 and 2^63 are exact doubles; the valid range is [-2^63, 2^63).
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(t);
}

// The rule shared by whole_strict and safe_int, and by whole_saturating for the types it does not
// handle itself. The number 12.9 is cut to 12, but the text "12.9" fails, because parse_whole_text
// accepts no decimal point. Null, lists and maps give nullopt.
std::optional<std::int64_t> whole_of(const Json& value) {
    switch (value.type()) {
    case Json::value_t::number_integer:
        return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        // Compared as unsigned, since a value of 2^63 or more would turn negative in the cast
        // below.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    case Json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_float:
        return truncate_real(value.get<double>());
    case Json::value_t::string:
        return parse_whole_text(value.get_ref<const std::string&>());
    default:
        return std::nullopt;
    }
}

bool in_list(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

bool truthy(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
        return value.get<double>() != 0.0;  // NaN != 0
    case Json::value_t::string:
        return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return !value.empty();
    }
    return false;
}

// Only the value is lower-cased, so true_words must be given in lower case: a listed "ON" would
// never match. Values that are not text ignore the list, so the number 1 is true even when "1" is
// not listed.
bool listed_true_word(const Json& value, std::initializer_list<std::string_view> true_words) {
    if (!value.is_string()) return truthy(value);
    const std::string word = to_lower(trimmed(value.get<std::string>()));
    for (std::string_view w : true_words)
        if (word == w) return true;
    return false;
}

// Unlike to_text, this keeps empty text ('') and null (None) apart. Quotes inside the text are not
// escaped.
std::string literal_text(const Json& value) {
    if (value.is_string()) return "'" + value.get<std::string>() + "'";
    if (value.is_null()) return "None";
    return to_text(value);
}

std::string to_text(const Json& value) {
    switch (value.type()) {
    case Json::value_t::string:
        return value.get<std::string>();
    case Json::value_t::null:
    case Json::value_t::discarded:
        return {};
    case Json::value_t::boolean:
        return value.get<bool>() ? "True" : "False";
    case Json::value_t::number_integer:
        return int_text(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return uint_text(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return py_repr(value.get<double>());
    default:
        return compact_json(value);
    }
}

std::optional<std::int64_t> parse_whole_text(std::string_view text) {
    // Owns the QString result that s may point into, so it has to outlive the uses of s.
    std::string unicode_trimmed;
    std::string_view s = trim_ascii(text);
    if (needs_unicode_trim(s)) {
        unicode_trimmed = trimmed(s);
        s = unicode_trimmed;
    }
    // from_chars takes a leading '-' but no '+', so the plus is dropped first. The second test
    // keeps "+-5" from being read as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && s.front() == '-') return std::nullopt;
    }
    std::string_view digits = s;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    // Refuses "", "-" and "12.9" up front, which leaves a number outside int64 as the one failure
    // from_chars can still report. The minus stays in s, so that -2^63 parses although 2^63 would
    // not.
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
    std::int64_t out = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;  // overflow
    return out;
}

std::optional<double> parse_real_text(std::string_view text) {
    std::string unicode_trimmed;
    std::string_view s = trim_ascii(text);
    if (needs_unicode_trim(s)) {
        unicode_trimmed = trimmed(s);
        s = unicode_trimmed;
    }
    // Checked first because from_chars would also read "inf" and "nan". A match also means that s
    // is not empty, which front() below relies on.
    if (!matches_real(s)) return std::nullopt;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        // The sign comes off because from_chars refuses '+' and overflows expects unsigned text.
        // It is put back at the end, so "-1e-400" gives -0.0.
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    double out = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // from_chars reports too large and too small with the same code and leaves out unchanged, so
    // the text itself has to tell them apart.
    if (ec == std::errc::result_out_of_range) {
        out = overflows(s) ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -out : out;
}

// Adds the finiteness test to reads_as_real: the text "1e400" reads there as infinity and is
// refused here.
std::optional<double> finite_real(const Json& value) {
    double out = 0.0;
    if (!reads_as_real(value, &out) || !std::isfinite(out)) return std::nullopt;
    return out;
}

// Handles the types that can exceed int64 and leaves the rest to whole_of. The number 1e30 gives
// hi and the text "-99999999999999999999" gives lo, but the text "1e30" gives nullopt because it
// is not whole-number text.
std::optional<std::int64_t> whole_saturating(const Json& value) {
    constexpr std::int64_t lo = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t hi = std::numeric_limits<std::int64_t>::max();
    switch (value.type()) {
    case Json::value_t::number_unsigned: {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(hi) ? hi : static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
        const double v = value.get<double>();
        if (!std::isfinite(v)) return std::nullopt;
        // 2^63 itself already saturates, because the largest int64 has no exact double; -2^63 is
        // exact and goes on to the cast.
        if (v >= 9223372036854775808.0) return hi;
        if (v < -9223372036854775808.0) return lo;
        return static_cast<std::int64_t>(std::trunc(v));
    }
    case Json::value_t::string: {
        const std::string& text = value.get_ref<const std::string&>();
        if (auto whole = parse_whole_text(text)) return whole;
        // Whole-number text beyond int64: the sign decides the end.
        const std::string t = trimmed(text);
        std::string_view digits = t;
        bool negative = false;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        // Digits throughout mean that parse_whole_text failed on size alone; "12a" and "+-5" still
        // give nullopt.
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
        return negative ? lo : hi;
    }
    default:
        return whole_of(value);
    }
}

std::int64_t whole_strict(const Json& value, std::string_view field) {
    if (auto whole = whole_of(value)) return *whole;
    throw ValueError(invalid_number_message(value, field));
}

std::int64_t safe_int(const Json& value, std::int64_t fallback) {
    return whole_of(value).value_or(fallback);
}

double real_strict(const Json& value, std::string_view field) {
    if (auto real = finite_real(value)) return *real;
    throw ValueError(invalid_number_message(value, field));
}

double safe_float(const Json& value, double fallback) {
    return finite_real(value).value_or(fallback);
}

// Going through a real accepts "12.9" and "1e3", which safe_int answers with its fallback. The
// price is that integers beyond 2^53 may be rounded.
std::int64_t whole_via_real(const Json& value, std::int64_t fallback, std::int64_t lo,
                            std::int64_t hi) {
    const auto real = finite_real(value);
    if (!real) return clamp_int(fallback, lo, hi);
    const double t = std::trunc(*real);
    // Compared as doubles first: the bounds may lie beyond what a double holds exactly.
    if (t <= static_cast<double>(lo)) return lo;
    // With hi at the int64 maximum, the bound rounds up to 2^63 as a double, so a t that reaches
    // the cast lies below 2^63 and the cast is defined.
    if (t >= static_cast<double>(hi)) return hi;
    return clamp_int(static_cast<std::int64_t>(t), lo, hi);
}

// Writes *out on success only, so a value the caller preset survives a false result. An infinity
// from text such as "1e400" counts as success; finite_real is the stricter reading.
bool reads_as_real(const Json& value, double* out) {
    double result = 0.0;
    switch (value.type()) {
    case Json::value_t::number_integer:
        result = static_cast<double>(value.get<std::int64_t>());
        break;
    case Json::value_t::number_unsigned:
        result = static_cast<double>(value.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        result = value.get<double>();
        break;
    case Json::value_t::boolean:
        result = value.get<bool>() ? 1.0 : 0.0;
        break;
    case Json::value_t::string: {
        auto parsed = parse_real_text(value.get_ref<const std::string&>());
        if (!parsed) return false;
        result = *parsed;
        break;
    }
    default:
        return false;
    }
    if (out) *out = result;
    return true;
}

bool reads_as_real_or_special(const Json& value, double* out) {
    if (reads_as_real(value, out)) return true;
    if (!value.is_string()) return false;
    std::string word = to_lower(trimmed(value.get_ref<const std::string&>()));
    double sign = 1.0;
    if (!word.empty() && (word.front() == '+' || word.front() == '-')) {
        // One sign is removed: "-inf" becomes "inf" with sign -1, while "+-inf" leaves "-inf" and
        // is refused. For "nan" the sign has no effect.
        sign = word.front() == '-' ? -1.0 : 1.0;
        word.erase(0, 1);
    }
    double result = 0.0;
    if (word == "inf" || word == "infinity") {
        result = sign * std::numeric_limits<double>::infinity();
    } else if (word == "nan") {
        result = std::numeric_limits<double>::quiet_NaN();
    } else {
        return false;
    }
    if (out) *out = result;
    return true;
}

// Numbers are settled before the word list, since the text of 0.0 is not in it. Lists and maps are
// compared by their JSON text, so an empty list is true here although truthy calls it false.
bool truth_word(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_null()) return false;
    if (value.is_number()) return truthy(value);
    const std::string word = to_lower(trimmed(to_text(value)));
    return !in_list(word, {"", "0", "false", "off", "no", "reset", "inactive"});
}

namespace {

// The tag table's BOOL words.
constexpr std::string_view BOOL_TRUE_WORDS[] = {"1", "true", "on", "yes", "si", "sí", "set", "high", "active", "activo"};
// Both lists are in lower case because the text compared with them has been through to_lower,
// which turns "SÍ" into "sí". The "" entry makes blank text a recognised false value.
constexpr std::string_view BOOL_FALSE_WORDS[] = {"0", "false", "off", "no", "", "reset", "low", "inactive", "inactivo"};

template <std::size_t N>
bool in_words(std::string_view word, const std::string_view (&words)[N]) {
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

}  // namespace

// The word lists are tried before the numeric reading, which then decides texts such as "0.0"
// (false), "1e-400" (false, it reads as 0.0) and "2" (true).
bool bool_word(const Json& value) {
    if (!value.is_string()) {
        if (value.is_boolean()) return value.get<bool>();
        if (value.is_number()) return truthy(value);
        return false;
    }
    const std::string word = to_lower(trimmed(value.get_ref<const std::string&>()));
    if (in_words(word, BOOL_TRUE_WORDS)) return true;
    if (in_words(word, BOOL_FALSE_WORDS)) return false;
    const auto number = parse_real_text(word);
    return number && *number != 0.0;
}

// Mirrors the branches of bool_word, so a rule changed in one has to change in the other. Lists
// and maps are false there by default and therefore not recognised here.
bool reads_as_bool_word(const Json& value) {
    if (!value.is_string()) return value.is_boolean() || value.is_number() || value.is_null();
    const std::string word = to_lower(trimmed(value.get_ref<const std::string&>()));
    return in_words(word, BOOL_TRUE_WORDS) || in_words(word, BOOL_FALSE_WORDS) || parse_real_text(word).has_value();
}

std::string lower_text(const Json& value) { return to_lower(to_text(value)); }
std::string upper_text(const Json& value) { return to_upper(to_text(value)); }

std::string trimmed(std::string_view text) {
    const std::string_view s = trim_ascii(text);
    if (!needs_unicode_trim(s)) return std::string(s);
    return u8(qs(s).trimmed());
}

// One non-ASCII byte sends the whole text through QString, because a letter such as 'Í' takes
// several bytes in UTF-8 and cannot be mapped byte by byte.
std::string to_lower(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return u8(qs(text).toLower());
}

std::string to_upper(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return u8(qs(text).toUpper());
}

std::int64_t clamp_int(std::int64_t value, std::int64_t lo, std::int64_t hi) {
    return std::max(lo, std::min(value, hi));
}

// The argument order decides the NaN result: std::min(value, hi) passes NaN on, and std::max(lo,
// NaN) returns its first argument, lo. Swapping the arguments of std::max would let NaN out.
double clamp_real(double value, double lo, double hi) {
    return std::max(lo, std::min(value, hi));
}

}  // namespace orva
