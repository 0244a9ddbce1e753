// Value templates: plain fields, standard specs per value type, brace escapes, the failures
// that callers turn into their fallback (bad specs, other fields, unbalanced braces, huge
// widths), and the condition-value coercions next to them.
#include <gtest/gtest.h>

#include "core/base/coerce.h"
#include "core/base/value_format.h"

namespace orva {
namespace {

// Checks the text that templates and format specs make from JSON values, then the rules that read
// a value as true, false or a number. format_value_spec handles one value with one spec, while
// fill_value_template finds the fields in a longer text; both report failure as an empty optional.
// The value's type steers the result: true is "True" without a spec but "1" with "d", and 42 stays
// "42" where 42.0 gives "42.0".
TEST(ValueFormat, SpecsByValueType) {
    const struct { Json value; const char* spec; const char* out; } cases[] = {
        {42, ".1f", "42.0"},
        {42, "", "42"},
        {42.0, "", "42.0"},
        {0.1, "", "0.1"},
        {true, "", "True"},
        {true, "d", "1"},
        {true, ">3", "  1"},
        {3.14159, ".2f", "3.14"},
        {2.5, ".0f", "2"},
        {-1.5, "+.1f", "-1.5"},
        {7, "+d", "+7"},
        {7, " d", " 7"},
        {7, "05d", "00007"},
        {-7, "05d", "-0007"},
        {7, "<4", "7   "},
        {7, "^5", "  7  "},
        {7, "*>4", "***7"},
        {255, "x", "ff"},
        {255, "#X", "0XFF"},
        {5, "b", "101"},
        {8, "#o", "0o10"},
        {1234567, ",", "1,234,567"},
        {1234567.891, ",.2f", "1,234,567.89"},
        {65, "c", "A"},
        {0.25, ".1%", "25.0%"},
        {1234.5, "e", "1.234500e+03"},
        {1234.5, ".2E", "1.23E+03"},
        {0.0001234, "g", "0.0001234"},
        {1e20, "g", "1e+20"},
        {42.0, ".3", "42.0"},
        {42.0, ".2", "4.2e+01"},
        {1.5, ">6", "   1.5"},
        {"abc", "", "abc"},
        {"abc", ">5", "  abc"},
        {"abcdef", ".2", "ab"},
        {"ñu", "*^6", "**ñu**"},
        {12, ".1f", "12.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(compact_json(c.value) + " : " + c.spec);
        const auto out = format_value_spec(c.value, c.spec);
        // Stops the test here, as reading an empty optional on the next line would be undefined.
        ASSERT_TRUE(out.has_value());
        EXPECT_EQ(*out, c.out);
    }
}

// Text takes no number type, sign, "=" alignment or grouping. An integer may use ".1f" but not
// ".2d", since a precision has no meaning for whole digits.
TEST(ValueFormat, SpecsThatDoNotSuitTheValue) {
    const struct { Json value; const char* spec; } cases[] = {
        {"abc", ".1f"}, {"abc", "d"}, {"abc", "+"}, {"abc", "=5"}, {"abc", ","},
        {1.5, "d"}, {1.5, "x"}, {7, ".2d"}, {7, "q"}, {7, "5.1.2f"}, {7, "."},
        {nullptr, ">3"}, {Json::array({1}), "d"},
        {7, ">1001"}, {1.5, ".1001f"},  // width or precision above the cap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(compact_json(c.value) + " : " + c.spec);
        EXPECT_FALSE(format_value_spec(c.value, c.spec).has_value());
    }
    // 1000 is the largest width accepted; the table above shows 1001 refused.
    EXPECT_EQ(format_value_spec(7, ">1000")->size(), 1000u);
}

TEST(ValueFormat, Templates) {
    EXPECT_EQ(fill_value_template("Nivel {value:.1f} %", 42), "Nivel 42.0 %");
    EXPECT_EQ(fill_value_template("{{value}} = {value}", 5), "{value} = 5");
    EXPECT_EQ(fill_value_template("a}}b", 5), "a}b");
    EXPECT_EQ(fill_value_template("{value!r}", "x"), "'x'");
    // The conversion comes first and the spec then applies to its text: 1 becomes "1", then "  1".
    EXPECT_EQ(fill_value_template("{value!s:>3}", 1), "  1");
    EXPECT_EQ(fill_value_template("no fields", 5), "no fields");
    // One bad piece fails the whole template, even after a good field, as in "{value} {x}". The
    // value 5 suits ".1f", so the last entry fails only through its open brace.
    for (const char* bad : {"{x}", "{value} {x}", "{", "}", "{value", "{0}", "{}", "{value!z}",
                            "{value:{value}}", "{value:.1f}x{"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(fill_value_template(bad, 5).has_value());
    }
    // The template is well formed here; the failure comes from a number spec meeting text.
    EXPECT_FALSE(fill_value_template("{value:.1f}", "abc").has_value());
}

TEST(Coerce, ConditionValueVariants) {
    // Text is compared with a list of "off" words, ignoring case and outer blanks, and is not read
    // as a number. So the text "0.0" is true while the number 0.0 is false. Unknown words and even
    // an empty array count as true.
    const struct { Json value; bool truth; } truths[] = {
        {true, true}, {false, false}, {nullptr, false}, {0, false}, {0.0, false}, {2, true},
        {"0.0", true}, {"0", false}, {" OFF ", false}, {"no", false}, {"reset", false},
        {"Inactive", false}, {"", false}, {"ON", true}, {"abc", true}, {Json::array(), true},
    };
    for (const auto& c : truths) {
        SCOPED_TRACE(compact_json(c.value));
        EXPECT_EQ(truth_word(c.value), c.truth);
    }
    double out = 0.0;
    EXPECT_TRUE(reads_as_real_or_special(" -Infinity ", &out));
    EXPECT_TRUE(std::isinf(out) && out < 0);
    EXPECT_TRUE(reads_as_real_or_special("nan", &out));
    // NaN is unequal to itself, so an equality check could not pass.
    EXPECT_TRUE(std::isnan(out));
    EXPECT_TRUE(reads_as_real_or_special("INF", &out));
    EXPECT_TRUE(reads_as_real_or_special("1e3", &out));
    EXPECT_EQ(out, 1000.0);
    // The whole word has to match; starting with "inf" is not enough.
    EXPECT_FALSE(reads_as_real_or_special("infinite", &out));
    EXPECT_FALSE(reads_as_real_or_special(nullptr, &out));
    EXPECT_FALSE(reads_as_real("inf", &out));  // the plain rule stays strict
}

}  // namespace
}  // namespace orva
