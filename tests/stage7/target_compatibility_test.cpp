// Target compatibility: driver names from any depth and key, classification, feature
// markers and their suppression by a driver item, counts, blockers and the target rule.
#include <gtest/gtest.h>

#include "core/base/errors.h"
#include "stage7/target_compatibility.h"
#include "tests/support/json_helpers.h"

namespace orva {
namespace {

using test::J;

// Collects the feature names in report order, so the comparisons below check order and duplicates
// as well as membership.
std::vector<std::string> features(const Json& items) {
    std::vector<std::string> out;
    for (const Json& item : items) out.push_back(item["feature"].get<std::string>());
    return out;
}

// The screen objects matter as much as the tag here, because each "kind" value is also picked up
// as a driver name.
TEST(TargetCompatibility, SimProjectPublishesOnlyForWindows) {
    const Json doc = J(R"({"format": "ORVA-RUZI",
        "screens": {"Main": {"objects": [{"kind": "button"}, {"kind": "bit_switch"}]}},
        "tags": {"A": {"driver": "SIM"}}})");
    EXPECT_TRUE(validate_publish_target(doc, "windows")["can_publish"].get<bool>());
    for (const char* target : {"android", "universal"}) {
        SCOPED_TRACE(target);
        const Json report = validate_publish_target(doc, target);
        EXPECT_FALSE(report["can_publish"].get<bool>());
        EXPECT_EQ(report["target"], target);
        // The document lists button before bit_switch and spells the driver "SIM", so this pins
        // both the alphabetical order and the lower-casing.
        EXPECT_EQ(features(report["android_blockers"]), (std::vector<std::string>{"bit_switch", "button", "sim"}));
        EXPECT_EQ(report["android_blockers"][2]["reason"], "Driver no clasificado todavía para Android.");
    }
}

// Blanks are trimmed only at the ends: " Android " passes, while "win dows" with its inner blank
// is refused, and so is an empty target.
TEST(TargetCompatibility, TargetIsTrimmedAndLowerCasedOrRefused) {
    EXPECT_EQ(validate_publish_target(J("{}"), " Android ")["target"], "android");
    for (const char* bad : {"linux", "", "win dows"}) {
        SCOPED_TRACE(bad);
        try {
            validate_publish_target(J("{}"), bad);
            // FAIL returns from the test at once, so the targets after an accepted one are not
            // tried.
            FAIL() << "accepted";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "Target debe ser windows, android o universal");
        }
    }
}

// Driver names are read from several keys and normalized: "Modbus-RTU" becomes modbus_rtu and "OPC
// UA" becomes opc_ua. The two siemens_s7 entries, one of them nested in an array, give a single
// item.
TEST(TargetCompatibility, ClassifiesDriversAndMarkers) {
    const Json doc = J(R"({
      "devices": {"D1": {"driver": "Modbus-RTU"}, "D2": {"driver_type": "OPC UA"},
                  "D3": {"protocol": "siemens_s7", "nested": [{"driver_id": "siemens_s7"}]}},
      "data_connectors": [{"kind": "HTTP", "url": "https://example.invalid/api"}],
      "exports": [{"format": "csv"}, {"engine": "excel_com"}]})");
    const Json report = analyze_target_compatibility(doc);
    EXPECT_EQ(report["schema"], "ORVA-TARGET-COMPATIBILITY-V1");
    // The plain analysis knows no target; validate_publish_target is what puts that key into the
    // report.
    EXPECT_FALSE(report.contains("target"));
    // Drivers sorted, then markers; "http" is covered by the driver item, so it is listed once.
    EXPECT_EQ(features(report["items"]),
              (std::vector<std::string>{"http", "modbus_rtu", "opc_ua", "siemens_s7", "excel_com", "csv"}));
    // The indexes below rely on the order just checked: 1 is modbus_rtu, 2 opc_ua, 3 siemens_s7
    // and 4 excel_com.
    EXPECT_EQ(report["items"][1]["status"], "LIMITED_ANDROID");
    EXPECT_EQ(report["items"][1]["alternative"], "Validar VID/PID y conexión en dispositivo Android.");
    EXPECT_EQ(report["items"][2]["status"], "UNVERIFIED_ANDROID");
    EXPECT_EQ(report["items"][3]["reason"], "Protocolo de red portable sin dependencia de COM/DLL Windows.");
    EXPECT_EQ(report["items"][4]["reason"], "Automatización Excel COM sólo existe en Windows.");
    EXPECT_EQ(report["items"][4]["alternative"], "");
    EXPECT_EQ(features(report["android_limited"]), std::vector<std::string>{"modbus_rtu"});
    // Both an unverified driver and a Windows-only marker block Android; the limited modbus_rtu
    // stays out of this list.
    EXPECT_EQ(features(report["android_blockers"]), (std::vector<std::string>{"opc_ua", "excel_com"}));
    // The counts add up to the six items, the three portable ones being http, siemens_s7 and csv.
    // Comparing text also fixes the key order.
    EXPECT_EQ(compact_json(report["counts"]),
              R"({"LIMITED_ANDROID":1,"UNVERIFIED_ANDROID":1,"WINDOWS+ANDROID":3,"WINDOWS_ONLY":1})");
}

TEST(TargetCompatibility, TextMarkerAddedOnceAndLimitedDoesNotBlock) {
    const Json doc = J(R"({"a": {"url": "http://x.invalid"}, "b": ["HTTP://y.invalid"],
                           "devices": {"D": {"driver": "modbus_rtu"}}})");
    const Json report = validate_publish_target(doc, "android");
    // Without an HTTP driver item the marker is listed, once for both URLs whatever their case,
    // and it follows the drivers instead of being sorted among them.
    EXPECT_EQ(features(report["items"]), (std::vector<std::string>{"modbus_rtu", "http"}));
    EXPECT_EQ(report["items"][1]["reason"], "HTTP/REST es portable.");
    EXPECT_TRUE(report["can_publish"].get<bool>());
}

TEST(TargetCompatibility, EmptyDocumentHasNoItemsAndPublishesEverywhere) {
    for (const char* target : {"windows", "android", "universal"}) {
        SCOPED_TRACE(target);
        const Json report = validate_publish_target(J("{}"), target);
        EXPECT_TRUE(report["items"].empty());
        // A status without items gets no zero entry, so the counts are an empty object, not null.
        EXPECT_EQ(report["counts"], Json::object());
        EXPECT_TRUE(report["can_publish"].get<bool>());
    }
}

}  // namespace
}  // namespace orva
