// Release settings: defaults for missing or wrong-kind blocks, empty values replaced before
// trimming (blanks alone give empty text), notes kept untrimmed, other kinds turned into
// text, further keys kept after the four, and a second pass that changes nothing.
#include "stage7/model/release_settings.h"

#include <gtest/gtest.h>

#include "core/base/json.h"
#include "tests/support/json_helpers.h"

namespace orva {
namespace {

using test::J;

TEST(ReleaseSettings, Defaults) {
    // Compared as a whole, so an extra, missing or renamed key fails here as surely as a changed
    // value.
    EXPECT_EQ(default_release_settings(),
              J(R"({"package_version": "1.0.0", "publisher": "ORVA Soluciones Tecnológicas",
                   "release_notes": "", "runtime_product_code": "ORVA_HMI_RUNTIME"})"));
    // Only "{}" is of the right kind, and it has no keys; the others are not objects at all.
    // Neither the bare string "2.0" nor the one-item list may be taken for a package version.
    for (const char* text : {"null", "[]", R"(["2.0"])", R"("2.0")", "7", "{}"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(normalize_release_settings(J(text)), default_release_settings());
    }
}

TEST(ReleaseSettings, FieldsAreNormalised) {
    struct Case {
        const char* key;
        const char* stored;    // JSON text
        const char* expected;  // JSON text
    };
    // Null, false, 0 and [] count as empty and take the default, just as "" does. Other kinds
    // become text: true gives "True" with a capital, and [1, 2] loses its blank and gives "[1,2]".
    const Case cases[] = {
        {"package_version", R"("  2.1 ")", R"("2.1")"},
        {"package_version", R"("")", R"("1.0.0")"},
        {"package_version", "null", R"("1.0.0")"},
        {"package_version", "false", R"("1.0.0")"},
        {"package_version", "0", R"("1.0.0")"},
        {"package_version", "2.1", R"("2.1")"},
        {"package_version", "3", R"("3")"},
        {"package_version", "true", R"("True")"},
        {"package_version", "[]", R"("1.0.0")"},
        {"package_version", R"([1, 2])", R"("[1,2]")"},
        {"publisher", R"("   ")", R"("")"},
        {"publisher", R"("")", R"("ORVA Soluciones Tecnológicas")"},
        {"publisher", R"(" Química Andina S.A. ")", R"("Química Andina S.A.")"},
        {"release_notes", R"("  Línea 1\n  Línea 2  \n")", R"("  Línea 1\n  Línea 2  \n")"},
        {"release_notes", "null", R"("")"},
        {"release_notes", "0", R"("")"},
        {"release_notes", "1.5", R"("1.5")"},
        {"runtime_product_code", R"(" RT_X ")", R"("RT_X")"},
        {"runtime_product_code", "null", R"("ORVA_HMI_RUNTIME")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored);
        Json stored = Json::object();
        // One key is set per case, so the other three must come from the defaults; the size of 4
        // shows that they are added and nothing else is.
        stored[c.key] = J(c.stored);
        const Json out = normalize_release_settings(stored);
        EXPECT_EQ(out[c.key], J(c.expected));
        EXPECT_EQ(out.size(), 4u);
    }
}

TEST(ReleaseSettings, FurtherKeysFollowTheFourAndASecondPassKeepsAll) {
    // The further key stands first and two of the four are absent, so one pass has to reorder,
    // fill in and trim: " 4.0 " gives "4.0".
    const Json stored = J(R"({"publish_target": {"kind": "folder", "path": "/srv/pkg"},
                             "publisher": "Ñandú", "package_version": " 4.0 "})");
    const Json out = normalize_release_settings(stored);
    EXPECT_EQ(out, J(R"({"package_version": "4.0", "publisher": "Ñandú", "release_notes": "",
                        "runtime_product_code": "ORVA_HMI_RUNTIME",
                        "publish_target": {"kind": "folder", "path": "/srv/pkg"}})"));
    // The empty release_notes stays as it is, since its replacement for empty text is empty too.
    EXPECT_EQ(normalize_release_settings(out), out);
}

}  // namespace
}  // namespace orva
