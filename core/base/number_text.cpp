// Locale-free number text: std::to_chars, reformatted where the stored form asks for it.
#include "core/base/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace orva {

// Scientific output of std::to_chars serves as a normal form: one digit before the point and a
// signed exponent, so the digits and the exponent can be picked apart and laid out by one rule.
// Zero takes the same path, as "0e+00" gives digit 0 and exponent 0, hence "0.0".
std::string py_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // The shortest round-trip digits "[-]d[.ddd]e[+-]XX", split into digits (no point) and
    // the decimal exponent of the first digit, then laid out in a buffer of their own.
    char sci[40];
    const char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
    const char* p = sci;
    char out[48];
    char* o = out;
    // The sign goes straight to the output, so the branches below deal with digits alone and -0.0
    // keeps its minus.
    if (*p == '-') *o++ = *p++;
    char digits[24];
    std::size_t count = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits[count++] = *p;
    const char* exp = p + 1;
    // std::from_chars accepts a leading minus but not a plus, so the plus is skipped by hand.
    if (exp < end && *exp == '+') ++exp;
    int exponent = 0;
    std::from_chars(exp, end, exponent);

    if (exponent < -4 || exponent >= 16) {
        // d[.ddd]e±XX with at least two exponent digits.
        *o++ = digits[0];
        if (count > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, count - 1);
            o += count - 1;
        }
        *o++ = 'e';
        *o++ = exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) *o++ = '0';
        o = std::to_chars(o, out + sizeof out, magnitude).ptr;
    } else if (exponent < 0) {
        *o++ = '0';
        *o++ = '.';
        // For 0.0001 the exponent is -4, so three zeros follow the point before the digit 1.
        for (int k = -exponent - 1; k > 0; --k) *o++ = '0';
        std::memcpy(o, digits, count);
        o += count;
    } else {
        // Number of digits before the point. 150.0 has digits "15" and exponent 2, so whole is 3,
        // one zero is appended and ".0" follows; 123.456 is split after its third digit.
        const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
        if (count <= whole) {
            std::memcpy(o, digits, count);
            o += count;
            for (std::size_t k = count; k < whole; ++k) *o++ = '0';
            *o++ = '.';
            *o++ = '0';
        } else {
            std::memcpy(o, digits, whole);
            o += whole;
            *o++ = '.';
            std::memcpy(o, digits + whole, count - whole);
            o += count - whole;
        }
    }
    return std::string(out, o);
}

std::string format_fixed(double value, int decimals) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (decimals < 0) decimals = 0;
    // 309 integer digits at most, plus sign, point and the decimals.
    std::string buf(static_cast<std::size_t>(decimals) + 320, '\0');
    auto result = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                std::chars_format::fixed, decimals);
    buf.resize(static_cast<std::size_t>(result.ptr - buf.data()));
    return buf;
}

double round_decimals(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    const std::string text = format_fixed(value, decimals);
    double out = value;
    std::from_chars(text.data(), text.data() + text.size(), out);
    // Adding positive zero turns -0.0 into 0.0 and leaves other values alone: -0.4 at 0 decimals
    // is read back from "-0" and returned as 0.
    return out + 0.0;
}

std::string format_general(double value, int significant) {
    char buf[64];
    // The precision is held to 1..17, since 17 significant digits already identify a double; this
    // also bounds the text to fit the buffer.
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general,
                                 significant < 1 ? 1 : (significant > 17 ? 17 : significant));
    return std::string(buf, r.ptr);
}

std::string int_text(std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char buf[24];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

std::string uint_text(std::uint64_t value) {
    char buf[24];
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, result.ptr);
}

}  // namespace orva
