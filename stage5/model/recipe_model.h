// Recipes (named sets of tag values) and the recipe engine's settings: records, defaults,
// the recipe id and the normalisers that every reader runs before use.
#pragma once
#include <string>

#include "core/base/json.h"

namespace orva {

std::string new_recipe_id();  // "RCP_" + 10 hex digits

// {enabled, verify_after_write, verify_timeout_ms, inter_item_delay_ms, stop_on_error,
//  rollback_on_failure, require_confirmation}
Json default_recipe_settings();
// The defaults with the stored entries laid over them (further keys kept), the seven keys
// normalised. Raises ValueError on non-numeric text, TypeError on a non-record.
Json normalize_recipe_settings(const Json& settings);

// A new recipe: fresh id, the name, enabled, revision 1, no items.
Json default_recipe(const Json& name = "Nueva receta");
// {tag (trimmed), value (as stored, missing: 0), description}
Json normalize_recipe_item(const Json& row);
// The eight fields in order, then the further stored keys; items without a tag or repeating
// an earlier tag (exactly) are dropped.
Json normalize_recipe(const Json& row);
// Each recipe in order; an id already used earlier in the list gets a fresh one.
Json normalize_recipes(const Json& rows);

}  // namespace orva
