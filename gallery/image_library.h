// The built-in industrial image library and the combined gallery view of the studio: the
// valid rows of the read-only catalogue below the application folder followed by the rows of
// "Mi Galería", listed without any picture decoded; one chosen row is hydrated into a full
// record with its pictures as Base64.
//
// Catalogue "assets/industrial_library_pro/builtin_gallery.json": a list of rows, or an
// object whose "items" member is that list. A row: `id`, `label` (required), `kind`
// ("image"), `state_mode` (1 static, also when missing, empty or 0; 2 two-state; other
// multistate), `asset_path` / `preview_asset_path` (static), `false_asset_path` and
// `true_asset_path` (two-state), `state_assets` [{value, label, asset_path}] (multistate),
// `preview_thumb_path`, `gallery_group`, `source_name`, `width`, `height`, `locked` true.
// Asset paths are relative to the application folder with "/" between parts; empty,
// absolute and ".." paths name no file.
// The catalogue is read and validated once per process; each asset file is read at most
// once (payload cache) until clear_gallery_cache. GUI thread only.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.h"

namespace orva {

inline constexpr const char* BUILTIN_ITEMS_INVALID = "El catálogo no contiene una lista items válida.";
inline constexpr int MAX_MULTISTATE_IMAGES = 16;

std::string builtin_gallery_file();

struct BuiltinValidation {
    Json rows = Json::array();
    std::vector<std::string> diagnostics;
};
BuiltinValidation validate_builtin_rows(const Json& rows);

// Copies of the valid built-in rows (when include_builtin), then the user rows.
Json load_gallery_index(bool include_builtin = true);
// A row or an id: the complete record, or nullopt. A picture file that cannot be read raises
// IoError.
std::optional<Json> hydrate_gallery_item(const Json& row_or_id);
// The rows of load_gallery_index, each hydrated unless hydrate_builtin is false.
Json load_user_gallery(bool include_builtin = true, bool hydrate_builtin = true);
// The built-in catalogue's messages, then those of the user gallery.
std::vector<std::string> gallery_diagnostics();
// Empties the built-in index, its diagnostics and the payload cache.
void clear_gallery_cache();

// The state mode of a row: 1 for missing, empty or 0; nullopt when it is no whole number.
std::optional<long long> row_state_mode(const Json& row);
// Whether a relative asset path names an existing file (any failure: false).
bool _asset_exists(const std::string& relative);
// (Base64 text, file name) of an asset, cached by the path as given. Raises IoError.
std::pair<std::string, std::string> _asset_to_b64(const std::string& relative);

}  // namespace orva
