/*
 * Turns HMI values into display text and carries an object's look to another object as a Json
 * record. format_hmi_numeric settles the digit count through normalize_decimals before it prints.
 * capture_object_format builds the record that apply_object_format later reads, so a key added on
 * one side must be handled on the other.
 */
#include "core/number_format.h"

#include <cmath>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/hmi_object.h"

namespace orva {

int normalize_decimals(const Json& decimals, int maximum) {
    double value = 0.0;
    if (!reads_as_real(decimals, &value) || std::isnan(value)) return 0;
    // Capping as a real first keeps the cast within the integer range: with maximum 12, 1e300
    // becomes 13 and then 12, -5 becomes -1 and then 0, and 2.9 is truncated to 2.
    const double capped = clamp_real(value, -1.0, static_cast<double>(maximum) + 1.0);
    return static_cast<int>(clamp_int(static_cast<std::int64_t>(std::trunc(capped)), 0, maximum));
}

std::string format_hmi_numeric(const Json& value, const Json& decimals) {
    const int digits = normalize_decimals(decimals);
    double real = 0.0;
    if (reads_as_real(value, &real)) return format_fixed(real, digits);
    return to_text(value);
}

std::string first_numeric_key_text(const std::string& key) {
    if (key == "," || key == ".") return "0.";
    return key;
}

Json capture_object_format(const HmiObject& object) {
    Json format = Json::object();
    for (const char* field : FORMAT_COMMON_FIELDS) format[field] = object.get(field);
    format["source_kind"] = object.kind();
    const std::string appearance = object.appearance();
    format["appearance"] = appearance.empty() ? "default" : appearance;
    format["visual_asset_id"] = object.visual_asset_id();
    return format;
}

void apply_object_format(HmiObject& object, const Json& format) {
    if (!format.is_object()) throw TypeError("format payload must be a dict");
    // All missing fields are gathered before the first set, so a refused record changes nothing
    // and the error names them together.
    std::string missing;
    for (const char* field : FORMAT_COMMON_FIELDS) {
        if (format.contains(field)) continue;
        if (!missing.empty()) missing += ", ";
        missing += field;
    }
    if (!missing.empty()) throw ValueError("incomplete format payload: " + missing);

    for (const char* field : FORMAT_COMMON_FIELDS) object.set(field, format.at(field));
    if (object.kind() != to_text(format.value("source_kind", Json(nullptr)))) return;
    const Json& appearance = format.value("appearance", Json(nullptr));
    object.set("appearance", is_falsy(appearance) ? std::string("default") : to_text(appearance));
    const Json& asset = format.value("visual_asset_id", Json(nullptr));
    object.set("visual_asset_id", is_falsy(asset) ? std::string() : to_text(asset));
}

}  // namespace orva
