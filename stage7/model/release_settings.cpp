/*
 * Lays a stored release record over a fixed set of defaults, then cleans the four known entries,
 * so the result has them whatever was stored.
 */
#include "stage7/model/release_settings.h"

#include <string>

#include "core/base/coerce.h"

namespace orva {

namespace {

// Empty values take the fallback; everything else is converted to text and trimmed.
std::string trimmed_or(const Json& value, const char* fallback) {
    if (is_falsy(value)) return fallback;
    return trimmed(to_text(value));
}

}  // namespace

Json default_release_settings() {
    Json out = Json::object();
    out["package_version"] = "1.0.0";
    out["publisher"] = "ORVA Soluciones Tecnológicas";
    out["release_notes"] = "";
    out["runtime_product_code"] = "ORVA_HMI_RUNTIME";
    return out;
}

Json normalize_release_settings(const Json& value) {
    Json out = default_release_settings();
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) out[key] = item;
    }
    // The copy above lets a stored null or empty text replace a default, so the fallback is
    // applied again: null gives back "1.0.0", while " 2.1 " becomes "2.1".
    out["package_version"] = trimmed_or(out["package_version"], "1.0.0");
    out["publisher"] = trimmed_or(out["publisher"], "ORVA Soluciones Tecnológicas");
    const Json& notes = out["release_notes"];
    // Notes are not trimmed, so their own spacing and line breaks stay.
    out["release_notes"] = is_falsy(notes) ? std::string() : to_text(notes);
    out["runtime_product_code"] = trimmed_or(out["runtime_product_code"], "ORVA_HMI_RUNTIME");
    return out;
}

}  // namespace orva
