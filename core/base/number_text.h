// Locale-free number text. Never printf or QString::number for model texts.
#pragma once
#include <cstdint>
#include <string>

namespace orva {

// Shortest text that reads back to the same double, in the original's form:
// exponent form when the decimal exponent is < -4 or >= 16 ("1e+16", "1e-05", "5e-324"),
// otherwise plain decimal with at least one digit after the point ("5.0", "-0.0",
// "1000000000000000.0"); "nan", "inf", "-inf".
std::string py_repr(double value);

// Fixed point with `decimals` digits after ".", no grouping, exact binary value rounded
// (ties to even), e.g. format_fixed(2.5, 0) == "2". Negative zero shows as "-0" like "%f".
std::string format_fixed(double value, int decimals);

// The value correctly rounded to `decimals` places (format_fixed read back; -0 becomes 0);
// non-finite values are returned as they are.
double round_decimals(double value, int decimals);

// printf "%.<significant>g" without the locale: 22.5, 100, 1e-05, 1.23456789e+10; "nan", "inf".
std::string format_general(double value, int significant);

std::string int_text(std::int64_t value);
std::string uint_text(std::uint64_t value);

}  // namespace orva
