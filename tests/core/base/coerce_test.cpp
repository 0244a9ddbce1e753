// The dynamic-typing rules, one table each: truth value, text form, strict and lenient
// whole numbers (with the error text), strict and lenient reals, "reads as real", the
// BOOL words, Unicode case mapping and trimming, clamps. Covers non-ASCII blanks and
// digits, "inf"/"nan"/"1_000", int64 edges and overflow.
#include "core/base/coerce.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/errors.h"

namespace orva {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// Equals 2^64-1, which int64 cannot hold, so the rows that use it show how each reader treats a
// number stored as unsigned.
constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();

// Truth goes by type: a number is false at zero (-0.0 included), a text or container when it is
// empty. Contents are not read, so "false", "0", " " and [0] count as true. BoolWord below pins
// the other reading, where the words matter.
TEST(Coerce, Truthy) {
    const struct { Json value; bool expected; } cases[] = {
        {nullptr, false},
        {false, false},
        {true, true},
        {0, false},
        {-1, true},
        {kUMax, true},
        {0.0, false},
        {-0.0, false},
        {0.25, true},
        {kNaN, true},
        {"", false},
        {"false", true},
        {"0", true},
        {" ", true},
        {Json::array(), false},
        {Json::array({0}), true},
        {Json::object(), false},
        {Json::object({{"a", 0}}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(truthy(c.value), c.expected);
        // is_falsy is held to the exact opposite of truthy on each row, so that callers may use
        // either one.
        EXPECT_EQ(is_falsy(c.value), !c.expected);
    }
}

// A text comes back unchanged, outer blanks included, and null becomes the empty text. Booleans
// are capitalised, a real with a whole value keeps its ".0" (1.0 gives "1.0", not "1"), and
// containers are written as compact JSON with keys in their stored order, here "k" before "a".
TEST(Coerce, ToText) {
    const struct { Json value; const char* expected; } cases[] = {
        {"abc", "abc"},
        {"  ñandú ", "  ñandú "},
        {nullptr, ""},
        {true, "True"},
        {false, "False"},
        {42, "42"},
        {-7, "-7"},
        {kUMax, "18446744073709551615"},
        {1.0, "1.0"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {kNaN, "nan"},
        {Json::array({1, "a", 2.5}), "[1,\"a\",2.5]"},
        {Json::object({{"k", true}, {"a", nullptr}}), "{\"k\":true,\"a\":null}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(to_text(c.value), c.expected);
    }
}

// Texts are trimmed and lower-cased before the lookup, so " Set " matches "set" and "SÍ" matches
// "sí". A text outside the list is false even when it is a nonzero number ("2"), while a real
// number goes by its value (3.5 is true).
TEST(Coerce, ListedTrueWord) {
    const struct { Json value; bool expected; } cases[] = {
        {" Set ", true}, {"SÍ", true}, {"high", false}, {"0", false}, {"", false}, {"2", false},
        {true, true}, {0, false}, {3.5, true}, {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // The accepted words come from the caller. "high" is missing from this list and so gives
        // false, although bool_word accepts it.
        EXPECT_EQ(listed_true_word(c.value, {"1", "true", "on", "yes", "si", "sí", "set"}), c.expected);
    }
}

// Differs from to_text in two ways: texts are put in single quotes and null reads "None". Reals
// use the shortest digits that give the same double back, so 1.2f widened to double shows its full
// 1.2000000476837158.
TEST(Coerce, LiteralText) {
    const struct { Json value; const char* expected; } cases[] = {
        {"abc", "'abc'"},
        {"x y", "'x y'"},
        {true, "True"},
        {12, "12"},
        {3.0, "3.0"},
        {1e-05, "1e-05"},
        {static_cast<double>(1.2f), "1.2000000476837158"},
        {nullptr, "None"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(literal_text(c.value), c.expected);
    }
}

// One rule, two entry points: whole_strict raises where safe_int falls back.
TEST(Coerce, WholeNumberRule) {
    // An empty expected value means the input is refused. Numbers are cut toward zero (12.7 gives
    // 12, -0.9 gives 0), but a text must hold just a sign and ASCII digits, so "12.7" and "1e3"
    // are refused. The limits are exact: -9223372036854775808.0 is -2^63 and fits, while
    // 9223372036854775808.0 is 2^63 and does not.
    const struct { Json value; std::optional<std::int64_t> expected; } cases[] = {
        {5, 5},
        {-5, -5},
        {true, 1},
        {false, 0},
        {12.7, 12},
        {-12.7, -12},
        {-0.9, 0},
        {" 42 ", 42},
        {"+7", 7},
        {"-0", 0},
        {"\t-15\n", -15},
        {"\u00a012\u3000", 12},  // Unicode blanks are trimmed
        {"007", 7},
        {kMax, kMax},
        {"9223372036854775807", kMax},
        {"-9223372036854775808", kMin},
        {-9223372036854775808.0, kMin},
        {9.2e18, 9200000000000000000},
        {static_cast<std::uint64_t>(kMax), kMax},
        // not whole numbers
        {"12.7", std::nullopt},
        {"1e3", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"+", std::nullopt},
        {"+-5", std::nullopt},
        {"1 2", std::nullopt},
        {"1_000", std::nullopt},
        {"\u0661\u0662", std::nullopt},  // Arabic-Indic digits
        {"\uff11\uff12", std::nullopt},  // full-width digits
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {nullptr, std::nullopt},
        {Json::array(), std::nullopt},
        {Json::object(), std::nullopt},
        {kNaN, std::nullopt},
        {kInf, std::nullopt},
        {-kInf, std::nullopt},
        // outside int64
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {9223372036854775808.0, std::nullopt},
        {1e19, std::nullopt},
        {-1e300, std::nullopt},
        {static_cast<std::uint64_t>(kMax) + 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        if (c.expected) {
            EXPECT_EQ(whole_strict(c.value, "f"), *c.expected);
            // The fallback -99 is not an expected value in any row, so a wrongly refused input
            // cannot pass as a result.
            EXPECT_EQ(safe_int(c.value, -99), *c.expected);
        } else {
            // Out-of-range numbers raise the same ValueError as texts that are not numbers; there
            // is no separate overflow error.
            EXPECT_THROW(whole_strict(c.value, "f"), ValueError);
            EXPECT_EQ(safe_int(c.value, -99), -99);
        }
        // The text parser is checked against the same column, since for string rows it must agree
        // with the two entry points, including on trimming and overflow.
        if (c.value.is_string()) {
            EXPECT_EQ(parse_whole_text(c.value.get<std::string>()), c.expected);
        }
    }
}

TEST(Coerce, InvalidNumberMessage) {
    // Runs the call and hands back its error text. The declared std::string return type makes a
    // copy before the exception object is destroyed; returning the bare what() pointer would leave
    // it dangling.
    const auto message = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const ValueError& e) {
            return e.what();
        }
        // A call that does not raise gives this marker, so the comparison fails with a readable
        // difference.
        return "(no error)";
    };
    // With a field name the message says where the value came from; without one, as in the next
    // check, the "en '...'" part drops out. Texts are shown in single quotes, other values bare.
    EXPECT_EQ(message([] { whole_strict(Json("abc"), "service_port"); }),
              "Valor numérico inválido en 'service_port': 'abc'.");
    EXPECT_EQ(message([] { whole_strict(Json("abc")); }), "Valor numérico inválido: 'abc'.");
    EXPECT_EQ(message([] { whole_strict(Json(1e300), "poll_ms"); }),
              "Valor numérico inválido en 'poll_ms': 1e+300.");
    EXPECT_EQ(message([] { whole_strict(Json::array({1}), "n"); }),
              "Valor numérico inválido en 'n': [1].");
    // real_strict words its errors as whole_strict does, so both can be shown to the user in the
    // same way.
    EXPECT_EQ(message([] { real_strict(Json(kNaN), "delay"); }),
              "Valor numérico inválido en 'delay': nan.");
    // A decimal comma is not accepted, and the message repeats the input as it was given.
    EXPECT_EQ(message([] { real_strict(Json("1,5")); }), "Valor numérico inválido: '1,5'.");
}

// One rule, two entry points: real_strict raises where safe_float falls back.
TEST(Coerce, RealRule) {
    // Texts may leave out the digits on one side of the point (".5", "5.") but not on both.
    // Results must be finite: "1e999" is refused as an overflow, whereas "1e-400" underflows to
    // 0.0 and is accepted. kUMax has no exact double, so the expected literal rounds to 2^64 just
    // as the conversion does.
    const struct { Json value; std::optional<double> expected; } cases[] = {
        {5, 5.0},
        {true, 1.0},
        {false, 0.0},
        {2.5, 2.5},
        {kUMax, 18446744073709551615.0},
        {" 1e3 ", 1000.0},
        {".5", 0.5},
        {"5.", 5.0},
        {"-0.25", -0.25},
        {"+1E-2", 0.01},
        {"\u20031.5\u00a0", 1.5},
        {"1e-400", 0.0},  // underflow reads as zero
        // not reals
        {"abc", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1e", std::nullopt},
        {"e5", std::nullopt},
        {"1e+", std::nullopt},
        {"0x10", std::nullopt},
        {"1,5", std::nullopt},
        {"1_000", std::nullopt},
        {"\u0661.\u0662", std::nullopt},
        {"inf", std::nullopt},
        {"-Infinity", std::nullopt},
        {"nan", std::nullopt},
        {nullptr, std::nullopt},
        {Json::array({1}), std::nullopt},
        // non-finite
        {kNaN, std::nullopt},
        {kInf, std::nullopt},
        {-kInf, std::nullopt},
        {"1e999", std::nullopt},
        {"-1e999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        if (c.expected) {
            EXPECT_DOUBLE_EQ(real_strict(c.value, "f"), *c.expected);
            // As in the whole-number test, -99.0 is no row's expected value, so a fallback shows
            // up as a mismatch.
            EXPECT_DOUBLE_EQ(safe_float(c.value, -99.0), *c.expected);
            // A fatal check, because the next line dereferences the optional and that is undefined
            // when it is empty.
            ASSERT_TRUE(finite_real(c.value).has_value());
            EXPECT_DOUBLE_EQ(*finite_real(c.value), *c.expected);
        } else {
            EXPECT_THROW(real_strict(c.value, "f"), ValueError);
            EXPECT_DOUBLE_EQ(safe_float(c.value, -99.0), -99.0);
            EXPECT_FALSE(finite_real(c.value).has_value());
        }
    }
}

// "Converts to a whole number": the whole-number rule, saturating beyond int64.
TEST(Coerce, WholeSaturating) {
    // Finite values beyond int64 stop at the nearest limit instead of being refused: 1e300 gives
    // kMax and -1e300 gives kMin. Infinity and NaN are still refused, as are texts with a point or
    // an exponent such as "12.5".
    const struct { Json value; std::optional<std::int64_t> expected; } cases[] = {
        {20, 20},
        {true, 1},
        {false, 0},
        {49.9, 49},
        {-3.7, -3},
        {" -12 ", -12},
        {"+50", 50},
        {"99999999999999999999", kMax},
        {"-99999999999999999999", kMin},
        {kUMax, kMax},
        {1e300, kMax},
        {-1e300, kMin},
        {"fast", std::nullopt},
        {"12.5", std::nullopt},
        {"1e3", std::nullopt},
        {"", std::nullopt},
        {"+-5", std::nullopt},
        {"- 5", std::nullopt},
        {nullptr, std::nullopt},
        {Json::object(), std::nullopt},
        {Json::array(), std::nullopt},
        {kNaN, std::nullopt},
        {kInf, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(whole_saturating(c.value), c.expected);
    }
}

// Whole numbers read through the real rule, limited before the cast.
TEST(Coerce, WholeViaReal) {
    // Here a text may be a real, so "12.9" gives 12, unlike under the whole-number rule. Infinity
    // and NaN take the fallback and are not limited to hi.
    const struct { Json value; std::int64_t lo, hi, expected; } cases[] = {
        {"12.9", 1, kMax, 12},
        {12.9, 1, kMax, 12},
        {-12.9, kMin, kMax, -12},
        {true, 0, kMax, 1},
        {"abc", 1, kMax, 30},    // fallback
        {nullptr, 1, kMax, 30},
        {kInf, 1, kMax, 30},
        {kNaN, 1, kMax, 30},
        {0, 1, kMax, 1},         // minimum after the value
        {-5, 0, 1000000, 0},
        {1e9, 0, 1000000, 1000000},
        {1e18, 1, 31536000, 31536000},
        {1e300, 1, kMax, kMax},  // no overflow in the cast
        {-1e300, kMin, kMax, kMin},
        {"abc", 50, 100, 50},    // the fallback is limited too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // The fallback is 30 for every row. With the limits 50 to 100, "abc" first becomes 30 and
        // is then raised to 50. Limiting has to come before the cast, because casting a double
        // outside the int64 range is undefined behaviour.
        EXPECT_EQ(whole_via_real(c.value, 30, c.lo, c.hi), c.expected);
    }
}

TEST(Coerce, ReadsAsReal) {
    // Looser than finite_real: infinite numbers pass, and the overflowing text "1e999" reads as
    // infinity, yet the word "inf" is refused because it has no digits.
    const struct { Json value; std::optional<double> expected; } cases[] = {
        {7, 7.0},
        {true, 1.0},
        {-2.5, -2.5},
        {kInf, kInf},  // non-finite numbers pass
        {"  3.5\t", 3.5},
        {"1e999", kInf},
        {"-1e999", -kInf},
        {"123456789012345678901234567890", 1.2345678901234568e29},
        {"0.000000000000000000000000000001e-300", 0.0},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1_000", std::nullopt},
        {"\u0661\u0662", std::nullopt},
        {nullptr, std::nullopt},
        {Json::array(), std::nullopt},
        {Json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // Starts at a value that no row expects, so a reader that returns true without writing the
        // result is caught.
        double out = -42.0;
        EXPECT_EQ(reads_as_real(c.value, &out), c.expected.has_value());
        if (c.expected) {
            EXPECT_DOUBLE_EQ(out, *c.expected);
        }
    }
    double out = 0.0;
    // NaN is tested outside the table because it is not equal to itself, so the comparison used
    // there would fail.
    ASSERT_TRUE(reads_as_real(Json(kNaN), &out));
    EXPECT_TRUE(std::isnan(out));
    ASSERT_TRUE(reads_as_real(Json("-1e-400"), &out));
    // -0.0 compares equal to 0.0, so the sign bit is tested as well: an underflow must keep the
    // sign of the text.
    EXPECT_TRUE(out == 0.0 && std::signbit(out));
    EXPECT_TRUE(reads_as_real(Json("2")));  // the out pointer is optional
}

// Three steps decide a text: the listed words, then any other numeric text by whether its value is
// nonzero, then false. So "2.5" is true, "1e-400" is false because it underflows to zero, and
// "banana" is false. Lists and records are false even when they hold something, unlike under
// truthy.
TEST(Coerce, BoolWord) {
    const struct { Json value; bool expected; } cases[] = {
        {true, true},
        {false, false},
        {nullptr, false},
        {0, false},
        {2, true},
        {0.0, false},
        {-0.5, true},
        {kNaN, true},
        // true words, trimmed and lower-cased
        {"1", true},
        {"true", true},
        {"TRUE", true},
        {" on ", true},
        {"Yes", true},
        {"si", true},
        {"sí", true},
        {"SÍ", true},
        {"\u00a0Sí\u3000", true},
        {"set", true},
        {"HIGH", true},
        {"active", true},
        {"Activo", true},
        // false words
        {"0", false},
        {"false", false},
        {"Off", false},
        {"NO", false},
        {"", false},
        {"   ", false},
        {"reset", false},
        {"low", false},
        {"inactive", false},
        {"INACTIVO", false},
        // other numeric text by value
        {"2.5", true},
        {" -3 ", true},
        {"0.0", false},
        {"1e999", true},
        {"1e-400", false},
        // anything else
        {"banana", false},
        {"verdadero", false},
        {"x", false},
        {"inf", false},
        {"nan", false},
        {"\u0661", false},
        {Json::array({1}), false},
        {Json::object({{"a", 1}}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(bool_word(c.value), c.expected);
    }
}

// Tells whether the input is recognised, not what it means: "off" and "" give true here although
// bool_word reads both as false. A caller can thus tell a real "no" from a text like "abc", which
// bool_word also reads as false.
TEST(Coerce, ReadsAsBoolWordOnlyForTheListedWordsAndNumbers) {
    const std::vector<std::pair<Json, bool>> cases = {
        {"si", true},     {" SÍ ", true}, {"off", true},    {"", true},        {"inactivo", true},
        {" -3 ", true},   {"2.5", true},  {true, true},     {0, true},         {Json(), true},
        {"abc", false},   {"1,5", false}, {"verdadero", false}, {"x", false},  {Json::array({1}), false},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.dump());
        EXPECT_EQ(reads_as_bool_word(value), expected);
    }
}

TEST(Coerce, CaseMappingAndTrim) {
    // Lower-casing covers letters outside ASCII: Á and Ñ change here, Ω in to_lower below.
    EXPECT_EQ(lower_text(Json("ÁRBOL Ñ")), "árbol ñ");
    EXPECT_EQ(upper_text(Json("ñandú")), "ÑANDÚ");
    // Values that are not texts go through their text form first: true becomes "True" and then
    // "true", and null becomes the empty text.
    EXPECT_EQ(lower_text(Json(true)), "true");
    EXPECT_EQ(upper_text(Json(nullptr)), "");
    EXPECT_EQ(upper_text(Json(1.5)), "1.5");
    EXPECT_EQ(to_lower("MiXeD 12"), "mixed 12");
    EXPECT_EQ(to_lower("AÇÃO Ωmega"), "ação ωmega");
    EXPECT_EQ(to_upper("válvula_ñ"), "VÁLVULA_Ñ");
    const struct { const char* in; const char* out; } trims[] = {
        {"  abc  ", "abc"},
        {"\t\r\nabc\v\f", "abc"},
        {"\u2003 abc \u00a0", "abc"},
        {"\u3000", ""},
        {"a \u00a0 b", "a \u00a0 b"},
        {"ñ", "ñ"},
        {"", ""},
    };
    for (const auto& c : trims) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(trimmed(c.in), c.out);
    }
}

TEST(Coerce, Clamp) {
    EXPECT_EQ(clamp_int(5, 0, 10), 5);
    EXPECT_EQ(clamp_int(-5, 0, 10), 0);
    EXPECT_EQ(clamp_int(kMax, 0, 10), 10);
    EXPECT_EQ(clamp_int(5, 10, 0), 10);  // lo > hi gives lo
    EXPECT_DOUBLE_EQ(clamp_real(2.5, 0.0, 1.0), 1.0);
    EXPECT_DOUBLE_EQ(clamp_real(-kInf, 0.0, 1.0), 0.0);
    // NaN fails every ordered comparison, so a clamp built from plain comparisons could let it
    // through. The expected result is the lower limit, 0.25.
    EXPECT_DOUBLE_EQ(clamp_real(kNaN, 0.25, 1.0), 0.25);
}

}  // namespace
}  // namespace orva
