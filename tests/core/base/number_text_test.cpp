// Number text: shortest round-trip reals in the stored form, fixed point with exact
// rounding, integers at their limits, and independence from the C and Qt locales.
#include "core/base/json.h"
#include "core/base/number_text.h"
#include "core/base/strings.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cmath>
#include <limits>
#include <string>

namespace orva {
namespace {

// Checks how numbers become text and, for reals, how that text reads back. Tables pair a value
// with the exact text expected from py_repr, format_fixed, format_general and the integer
// functions, and a sweep over exponents sends py_repr's output through parse_json. The last test
// repeats a few conversions after changing the C locale and Qt's default locale. Both belong to
// the whole process, so it has to put them back before it ends.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The rows pin where the exponent form starts: 0.0001 and 9999999999999998.0 are written out,
// 0.00001 and 1e16 are not. Whole values keep ".0", so the text still reads as a real. The sign of
// zero survives, that of NaN does not.
TEST(PyRepr, Table) {
    struct Case { double value; const char* text; };
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {5.0, "5.0"},
        {100.0, "100.0"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456.789, "123456.789"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {5e-324, "5e-324"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {9007199254740992.0, "9007199254740992.0"},
        {12345678901234567890.0, "1.2345678901234567e+19"},
        {1e22, "1e+22"},
        {1e100, "1e+100"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-1.5e300, "-1.5e+300"},
        {kNan, "nan"},
        {-kNan, "nan"},
        {kInf, "inf"},
        {-kInf, "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(py_repr(c.value), c.text);
    }
}

TEST(PyRepr, ReadsBackExactly) {
    // Values from every binade: the text must give back the same bits.
    for (int e = -1074; e <= 1023; e += 7) {
        // 1.0 gives bare powers of two, whose neighbour below is closer than the one above;
        // 1.9999999999999998 is the last double before 2. Shortest-digit code tends to go wrong at
        // these two ends.
        for (double m : {1.0, 1.1, 1.2345678901234567, 1.9999999999999998}) {
            const double v = std::ldexp(m, e);
            if (!std::isfinite(v) || v == 0.0) continue;
            const std::string text = py_repr(v);
            SCOPED_TRACE(text);
            // Compares without tolerance, so an error in the last bit fails. The fault may lie in
            // either py_repr or parse_json.
            EXPECT_EQ(parse_json(text).get<double>(), v);
        }
    }
}

// Rounding looks at the stored binary value. 0.125 and 0.375 are exact ties and go to the even
// digit, 0.12 and 0.38. A negative value that rounds to zero keeps its sign, as -0.001 does with
// "-0.00".
TEST(FormatFixed, Table) {
    struct Case { double value; int decimals; const char* text; };
    const Case cases[] = {
        {2.5, 0, "2"},            // ties to even
        {3.5, 0, "4"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {1.005, 2, "1.00"},       // the binary value lies below 1.005
        {123.456, 1, "123.5"},
        {1e-7, 10, "0.0000001000"},
        {1e21, 3, "1000000000000000000000.000"},
        {-0.0, 1, "-0.0"},
        {-0.0, 0, "-0"},
        {-0.001, 2, "-0.00"},
        {1.5, -3, "2"},           // negative decimals count as 0
        {kNan, 2, "nan"},
        {kInf, 2, "inf"},
        {-kInf, 0, "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_fixed(c.value, c.decimals), c.text);
    }
}

// The count is of significant digits, and trailing zeros go, so 100.0 is "100" here but "100.0" in
// py_repr. 123456789.0 has nine integer digits, more than the six allowed, and so takes the
// exponent form.
TEST(FormatGeneral, MatchesPrintfWithoutTheLocale) {
    struct Case { double value; int significant; const char* text; };
    const Case cases[] = {
        {22.5, 10, "22.5"},
        {100.0, 10, "100"},
        {1e-05, 10, "1e-05"},
        {1.23456789e10, 10, "1.23456789e+10"},
        {3.14159265, 6, "3.14159"},
        {123456789.0, 6, "1.23457e+08"},
        {-0.0, 6, "-0"},
        {kNan, 6, "nan"},
        {-kInf, 6, "-inf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_general(c.value, c.significant), c.text);
    }
}

TEST(IntText, Limits) {
    EXPECT_EQ(int_text(0), "0");
    EXPECT_EQ(int_text(-42), "-42");
    // The lowest value has no positive counterpart in 64 bits, so code that negates first and then
    // writes digits would overflow here.
    EXPECT_EQ(int_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(int_text(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
    EXPECT_EQ(uint_text(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

// Sets a comma-decimal C locale: an installed one, else de_DE compiled into `dir` with
// localedef (LOCPATH is read on every setlocale call).
bool set_comma_locale(const test::TempDir& dir, test::ScopedEnv& env) {
    // A failed setlocale returns null and leaves the locale as it was, so the names can be tried
    // in turn.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "es_ES.UTF-8"})
        if (std::setlocale(LC_ALL, name)) return true;
    QProcess localedef;
    localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", qs(dir.file("de_DE.UTF-8"))});
    // Success is judged by the compiled file, since localedef can exit with a non-zero status for
    // mere warnings. LC_NUMERIC is the part that holds the decimal separator.
    if (!localedef.waitForFinished(60000) || !QFileInfo::exists(qs(dir.file("de_DE.UTF-8/LC_NUMERIC"))))
        return false;
    env.set("LOCPATH", dir.path());
    return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

// Flips the C locale and Qt's default locale to German; number text must not notice.
TEST(NumberText, IndependentOfLocale) {
    // Copied into a string because a later setlocale call may overwrite the buffer it returned.
    const std::string saved_c = std::setlocale(LC_ALL, nullptr);
    const QLocale saved_qt;
    test::TempDir dir;
    test::ScopedEnv env;
    const bool c_locale_set = set_comma_locale(dir, env);
    QLocale::setDefault(QLocale(QLocale::German));
    if (c_locale_set) {
        char probe[16];
        // Proves that printf really writes a comma now; otherwise the checks below could pass
        // under an unchanged locale.
        std::snprintf(probe, sizeof probe, "%.1f", 1.5);
        EXPECT_STREQ(probe, "1,5") << "the locale flip did not take";
    }

    EXPECT_EQ(py_repr(1.5), "1.5");
    EXPECT_EQ(format_fixed(1234.5, 2), "1234.50");
    EXPECT_EQ(pretty_json(Json::array({1.5, 1e16})), "[\n  1.5,\n  1e+16\n]");
    EXPECT_EQ(parse_json("1.5").get<double>(), 1.5);

    // Restored before the skip, because GTEST_SKIP returns from the test at once. The EXPECT
    // checks above do not return, so a failure there still reaches these lines.
    std::setlocale(LC_ALL, saved_c.c_str());
    QLocale::setDefault(saved_qt);
    if (!c_locale_set) GTEST_SKIP() << "no comma-decimal C locale available; only Qt's was flipped";
}

}  // namespace
}  // namespace orva
