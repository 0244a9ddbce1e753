// Number display and format copy: decimals normalisation, fixed-point text (rounding on the
// exact binary value, ties to even, NaN/inf, text values) independent of the C locale, the
// keypad's first key, and the format painter (kinds matching or not, the two errors).
#include <gtest/gtest.h>

#include <QProcess>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "core/base/errors.h"
#include "core/base/strings.h"
#include "core/hmi_object.h"
#include "core/number_format.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

// Drives the numeric display functions and the format copy with fixed inputs and compares the text
// or the object that comes out. One table of value, decimals and expected text serves two tests,
// first in the current C locale and then under one with a decimal comma. The format tests follow
// one path: build a styled button, capture its look as Json, apply that to another object and read
// the properties back. The C locale and LOCPATH are process-wide, so a scope object changes them
// for a single test.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The result is a whole number held within 0 and the maximum. Fractions are cut, so 3.7 gives 3,
// and text is read as a number first, so "3.7" gives 3 too. Null, empty or unreadable text and NaN
// give 0, while infinity gives the maximum.
TEST(NumberFormat, NormalizeDecimals) {
    struct Case {
        Json decimals;
        int maximum;
        int expected;
    } cases[] = {
        {0, 12, 0},     {5, 12, 5},      {12, 12, 12},  {20, 12, 12}, {-1, 12, 0},   {3.7, 12, 3},
        {"4", 12, 4},   {"3.7", 12, 3},  {"", 12, 0},   {nullptr, 12, 0}, {"abc", 12, 0}, {true, 12, 1},
        {1e300, 12, 12}, {-1e300, 12, 0}, {kNaN, 12, 0}, {kInf, 12, 12}, {9, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decimals.dump() + " max " + std::to_string(c.maximum));
        EXPECT_EQ(normalize_decimals(c.decimals, c.maximum), c.expected);
    }
}

struct FormatCase {
    Json value;
    Json decimals;
    const char* expected;
};

// 0.125 is exact in binary, a true tie, so it goes to the even digit: 0.12. 1.005 is stored
// slightly below its written value and gives 1.00. Decimals are normalised first: 20 becomes 12,
// while -1 and "abc" become 0, so 9.99 shows as 10. Numeric text is trimmed and formatted as a
// number; other text comes back unchanged.
const FormatCase kFormatCases[] = {
    {7, 1, "7.0"},
    {2.5, 0, "2"},
    {3.5, 0, "4"},
    {0.125, 2, "0.12"},
    {1.005, 2, "1.00"},
    {-2.5, 0, "-2"},
    {1234567.891, 2, "1234567.89"},
    {0.1, 12, "0.100000000000"},
    {1.0 / 3.0, 20, "0.333333333333"},
    {9.99, -1, "10"},
    {9.99, "abc", "10"},
    {42, nullptr, "42"},
    {true, 0, "1"},
    {false, 2, "0.00"},
    {"12.5", 1, "12.5"},
    {" 12.5 ", 2, "12.50"},
    {"Marcha", 2, "Marcha"},
    {"", 2, ""},
    {nullptr, 2, ""},
    {kNaN, 2, "nan"},
    {kInf, 2, "inf"},
    {-kInf, 0, "-inf"},
    {1e20, 0, "100000000000000000000"},
};

// Runs in whatever C locale is set when it is called, so a caller has to switch the locale
// beforehand. Failed rows do not stop the loop.
void check_format_table() {
    for (const auto& c : kFormatCases) {
        SCOPED_TRACE(c.value.dump() + " / " + c.decimals.dump());
        EXPECT_EQ(format_hmi_numeric(c.value, c.decimals), c.expected);
    }
}

TEST(NumberFormat, FormatHmiNumeric) { check_format_table(); }

// Switches the C locale to one with a decimal comma for the scope: an installed one, else
// one compiled into a temporary folder with localedef and found through LOCPATH.
class CommaLocale {
public:
    // An early return after a failed step leaves the locale as it was, so callers must ask
    // active() before relying on the comma.
    CommaLocale() {
        const char* current = std::setlocale(LC_ALL, nullptr);
        // Copied into a string because a later setlocale call may overwrite the text behind the
        // returned pointer.
        saved_ = current ? current : "C";
        // A locale that is not installed makes setlocale return null and change nothing, so the
        // second name is tried from the same state.
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "es_ES.UTF-8")) return;
        if (!dir_.valid()) return;
        QProcess localedef;
        localedef.start("localedef", {"-i", "de_DE", "-f", "UTF-8", qs(dir_.file("de_DE.UTF-8"))});
        if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0) return;
        // Must come before the setlocale call below, which looks for the compiled locale in this
        // folder. The output was given the same name that setlocale asks for.
        env_.set("LOCPATH", dir_.path());
        std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    // The destructor body runs before the members are destroyed, so the locale is restored while
    // env_ and dir_ still exist.
    ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    // True when the C library now writes a decimal comma.
    bool active() const {
        // Tests the effect on printed text instead of the locale's name, which covers an installed
        // locale and a compiled one alike.
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 2.5);
        return std::string(text) == "2,5";
    }

private:
    std::string saved_;
    test::TempDir dir_;
    test::ScopedEnv env_;
};

TEST(NumberFormat, IndependentOfTheCLocale) {
    CommaLocale comma;
    // The locale depends on the machine, so its absence skips the test instead of failing it.
    if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be set";
    check_format_table();
}

// Either separator as a first key starts "0.", with a point even when a comma was pressed; the
// digit and the minus sign pass through unchanged.
TEST(NumberFormat, FirstNumericKey) {
    EXPECT_EQ(first_numeric_key_text("."), "0.");
    EXPECT_EQ(first_numeric_key_text(","), "0.");
    EXPECT_EQ(first_numeric_key_text("7"), "7");
    EXPECT_EQ(first_numeric_key_text("-"), "-");
}

// The tag is not part of the look; it is set so that the tests can show it is neither captured nor
// copied.
HmiObject green_bevel_button() {
    return HmiObject::from_dict(Json{{"kind", "button"},           {"color", "#00ff00"},
                                     {"off_color", "#003300"},     {"font_size", 14},
                                     {"font_bold", true},          {"line_width", 2.0},
                                     {"line_style", "dash"},       {"appearance", "button.bevel.green"},
                                     {"visual_asset_id", "asset.green"}, {"tag", "Marcha"}});
}

TEST(FormatCopy, CaptureHoldsTheLookAndTheSource) {
    const Json format = capture_object_format(green_bevel_button());
    // The three extra entries are source_kind, appearance and visual_asset_id. They follow the
    // common fields, whose order in the payload must match FORMAT_COMMON_FIELDS.
    EXPECT_EQ(format.size(), FORMAT_COMMON_FIELDS.size() + 3);
    std::size_t i = 0;
    for (const auto& [key, value] : format.items()) {
        if (i < FORMAT_COMMON_FIELDS.size()) {
            EXPECT_EQ(key, FORMAT_COMMON_FIELDS[i]);
        }
        ++i;
    }
    EXPECT_EQ(format["source_kind"], "button");
    EXPECT_EQ(format["appearance"], "button.bevel.green");
    EXPECT_EQ(format["visual_asset_id"], "asset.green");
    EXPECT_FALSE(format.contains("tag"));
}

// The payload's source_kind is "button" and the target is a gauge, so colours, font and line style
// are copied but appearance and asset are not.
TEST(FormatCopy, OtherKindKeepsItsSkinAndFunction) {
    const Json format = capture_object_format(green_bevel_button());
    HmiObject gauge = HmiObject::from_dict(
        Json{{"kind", "gauge"}, {"appearance", "gauge.round"}, {"tag", "Presion"}, {"x", 40}});
    apply_object_format(gauge, format);
    EXPECT_EQ(gauge.color(), "#00ff00");
    EXPECT_EQ(gauge.off_color(), "#003300");
    EXPECT_EQ(gauge.get("font_size"), 14.0);
    EXPECT_EQ(gauge.font_bold(), true);
    EXPECT_EQ(gauge.line_style(), "dash");
    EXPECT_EQ(gauge.appearance(), "gauge.round");
    EXPECT_EQ(gauge.visual_asset_id(), "");
    EXPECT_EQ(gauge.tag(), "Presion");
    EXPECT_EQ(gauge.get("x"), 40);
}

TEST(FormatCopy, SameKindTakesSkinAndAsset) {
    HmiObject other("button");
    apply_object_format(other, capture_object_format(green_bevel_button()));
    EXPECT_EQ(other.appearance(), "button.bevel.green");
    EXPECT_EQ(other.visual_asset_id(), "asset.green");

    // An empty appearance becomes "default" and a null asset becomes empty text. Both replace the
    // green skin applied above, so blank entries are not skipped.
    Json plain = capture_object_format(HmiObject("button"));
    plain["appearance"] = "";
    plain["visual_asset_id"] = nullptr;
    apply_object_format(other, plain);
    EXPECT_EQ(other.appearance(), "default");
    EXPECT_EQ(other.visual_asset_id(), "");
}

// A line width of 0 and an opacity of 7 arrive in the target exactly as given: applying a format
// neither clamps nor rejects values.
TEST(FormatCopy, ValuesAreAppliedWithoutRepair) {
    Json format = capture_object_format(HmiObject("text"));
    format["line_width"] = 0;
    format["opacity"] = 7;
    HmiObject target("text");
    apply_object_format(target, format);
    EXPECT_EQ(target.get("line_width"), 0);
    EXPECT_EQ(target.get("opacity"), 7);
}

TEST(FormatCopy, ContractErrors) {
    HmiObject target("gauge");
    // Compared again at the end to show that both failed calls left the target wholly unchanged,
    // so the payload has to be checked before the first field is written.
    const Json before = target.to_dict();
    try {
        apply_object_format(target, Json::array());
        FAIL() << "no error";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "format payload must be a dict");
    }
    Json format = capture_object_format(green_bevel_button());
    // Two fields are removed so that the message must name both, not stop at the first one
    // missing.
    format.erase("opacity");
    format.erase("line_style");
    try {
        apply_object_format(target, format);
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "incomplete format payload: opacity, line_style");
    }
    EXPECT_EQ(target.to_dict(), before);
}

}  // namespace
}  // namespace orva
