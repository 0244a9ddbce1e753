// Recipe block of the project document, "recipes": {settings, items: [recipe]}.
//
//   settings: {enabled, verify_after_write, verify_timeout_ms (250..60000),
//              inter_item_delay_ms (0..5000), stop_on_error, rollback_on_failure,
//              require_confirmation, ...further keys kept}
//   recipe:   {recipe_id, name, description, enabled, revision (>= 1), modified_at,
//              modified_by, items: [{tag, value, description}], ...further keys kept}
#include "stage5/model/recipe_model.h"

#include <algorithm>
#include <set>

#include "core/base/coerce.h"
#include "core/base/ids.h"
#include "core/record_rules.h"

namespace orva {

// Builds default recipe records and turns stored ones into complete records. Each normaliser
// starts from defaults or an empty record, takes over the stored entries and then rewrites the
// known fields one by one. normalize_recipes passes each row to normalize_recipe, which passes
// each item row to normalize_recipe_item, so a number or list that does not convert raises out of
// the whole call. Nothing is kept between calls.
std::string new_recipe_id() { return new_prefixed_id("RCP", 10); }

Json default_recipe_settings() {
    return Json{{"enabled", true},
                {"verify_after_write", true},
                {"verify_timeout_ms", 4000},
                {"inter_item_delay_ms", 50},
                {"stop_on_error", true},
                {"rollback_on_failure", false},
                {"require_confirmation", true}};
}

Json normalize_recipe_settings(const Json& settings) {
    if (!settings.is_null() && !settings.is_object()) raise_not_record("recipes.settings");
    Json out = default_recipe_settings();
    if (settings.is_object())
        for (const auto& [key, value] : settings.items()) out[key] = value;
    out["enabled"] = truthy(out["enabled"]);
    out["verify_after_write"] = truthy(out["verify_after_write"]);
    const Json& timeout = out["verify_timeout_ms"];
    // An empty, null or 0 timeout becomes 4000 rather than the lower bound, while 100 is raised to
    // 250 and 90000 is cut to 60000.
    out["verify_timeout_ms"] =
        is_falsy(timeout) ? 4000 : clamp_int(whole_strict(timeout, "verify_timeout_ms"), 250, 60000);
    const Json& delay = out["inter_item_delay_ms"];
    // A missing delay keeps the default 50, but a stored null or 0 means no pause; 9000 is cut to
    // 5000.
    out["inter_item_delay_ms"] =
        is_falsy(delay) ? 0 : clamp_int(whole_strict(delay, "inter_item_delay_ms"), 0, 5000);
    out["stop_on_error"] = truthy(out["stop_on_error"]);
    out["rollback_on_failure"] = truthy(out["rollback_on_failure"]);
    out["require_confirmation"] = truthy(out["require_confirmation"]);
    return out;
}

Json default_recipe(const Json& name) {
    return Json{{"recipe_id", new_recipe_id()},
                {"name", to_text(name)},
                {"description", ""},
                {"enabled", true},
                {"revision", 1},
                {"modified_at", ""},
                {"modified_by", ""},
                {"items", Json::array()}};
}

Json normalize_recipe_item(const Json& row) {
    const Json rec = record_or_empty(row, "items");
    const auto value = rec.find("value");
    Json out = Json::object();
    out["tag"] = trimmed(to_text(field_of(rec, "tag")));
    // Only a missing value becomes 0; a stored null stays null, and no type is forced because the
    // tag's type is not known here.
    out["value"] = value == rec.end() ? Json(0) : *value;
    out["description"] = to_text(field_of(rec, "description"));
    return out;
}

Json normalize_recipe(const Json& row) {
    const Json rec = record_or_empty(row, "recipes");
    // The defaults go in first so that absent fields exist; a stored recipe_id then replaces the
    // fresh one made here.
    Json out = default_recipe();
    for (const auto& [key, value] : rec.items()) out[key] = value;

    out["recipe_id"] = id_or_new(out["recipe_id"], "RCP");
    out["name"] = is_falsy(out["name"]) ? std::string("Receta") : to_text(out["name"]);
    out["description"] = to_text(out["description"]);
    out["enabled"] = truthy(out["enabled"]);
    const Json& revision = out["revision"];
    // Revisions start at 1, so 0, null and negative numbers all give 1.
    out["revision"] =
        is_falsy(revision) ? 1 : std::max<std::int64_t>(whole_strict(revision, "revision"), 1);
    out["modified_at"] = to_text(out["modified_at"]);
    out["modified_by"] = to_text(out["modified_by"]);

    Json items = Json::array();
    std::set<std::string> seen;
    for (const auto& entry : required_list(out["items"], "items")) {
        Json item = normalize_recipe_item(entry);
        const std::string tag = item["tag"].get<std::string>();
        // The first item for a tag wins and later ones are dropped. The comparison comes after
        // trimming but minds case, so " T1" repeats "T1" while "t1" does not.
        if (tag.empty() || !seen.insert(tag).second) continue;
        items.push_back(std::move(item));
    }
    out["items"] = std::move(items);
    return out;
}

Json normalize_recipes(const Json& rows) {
    return with_unique_ids(rows, "recipes", "recipe_id", "RCP",
                           [](const Json& row) { return normalize_recipe(row); });
}

}  // namespace orva
