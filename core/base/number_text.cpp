// Locale-free number text: std::to_chars, reformatted where the stored form asks for it.
#include "core/base/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace orva {

namespace {

// Shortest round-trip digits of a finite value: "d[.ddd]e[+-]XX" split into digits and
// decimal exponent (the exponent of the first digit).
struct Digits {
    bool negative = false;
    std::string digits;  // no point, no sign, at least one digit
    int exponent = 0;
};

Digits shortest_digits(double value) {
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(result.ptr - buf));
    Digits out;
    if (!text.empty() && text.front() == '-') {
        out.negative = true;
        text.remove_prefix(1);
    }
    const std::size_t e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.') out.digits.push_back(c);
    std::string_view exp = text.substr(e + 1);
    if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), out.exponent);
    return out;
}

}  // namespace

std::string py_repr(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    const Digits d = shortest_digits(value);
    std::string out = d.negative ? "-" : "";
    if (d.exponent < -4 || d.exponent >= 16) {
        // d[.ddd]e±XX with at least two exponent digits.
        out += d.digits[0];
        if (d.digits.size() > 1) {
            out += '.';
            out.append(d.digits, 1, std::string::npos);
        }
        out += d.exponent < 0 ? "e-" : "e+";
        const int magnitude = std::abs(d.exponent);
        if (magnitude < 10) out += '0';
        out += int_text(magnitude);
        return out;
    }
    if (d.exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
        out += d.digits;
        return out;
    }
    const std::size_t whole = static_cast<std::size_t>(d.exponent) + 1;
    if (d.digits.size() <= whole) {
        out += d.digits;
        out.append(whole - d.digits.size(), '0');
        out += ".0";
    } else {
        out.append(d.digits, 0, whole);
        out += '.';
        out.append(d.digits, whole, std::string::npos);
    }
    return out;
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
    return out + 0.0;
}

std::string format_general(double value, int significant) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general,
                                 significant < 1 ? 1 : (significant > 17 ? 17 : significant));
    return std::string(buf, r.ptr);
}

std::string int_text(std::int64_t value) {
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
