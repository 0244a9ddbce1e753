// Reusable components: groups of screen objects, built-in (read-only, below the application
// folder) or saved by the user. Both files are UTF-8 JSON holding a list of component
// records, or an object whose "items" member is that list:
//   {"id": "component.<12 hex>", "name": text, "objects": [object records with x and y
//    relative to the group's top-left corner], "locked": false for the user's, true built-in}
// The user file "custom_components.json" (in the studio's user folder) is written as one
// list indented by 2, raw UTF-8, no final line break, through the atomic writer. Nothing is
// cached: each call reads the files again.
#pragma once
#include <string>

#include "core/base/json.h"

namespace orva {

inline constexpr const char* COMPONENTS_NOT_A_LIST = "Mis Componentes no contiene una lista items válida.";
inline constexpr const char* COMPONENTS_INVALID_ELEMENTS = "Mis Componentes contiene elementos inválidos.";

std::string component_file();
std::string builtin_component_file();

// The built-in components (when include_builtin), then the user's. A missing, unreadable or
// malformed file gives none; elements that are not records are skipped.
Json load_components(bool include_builtin = true);
// Writes the records whose `locked` is not true over the user file. Raises IoError.
void save_components(const Json& records);
// Appends a new user component and returns it. An existing user file that cannot be read or
// is malformed is refused (ValueError) and left as it is.
Json add_component(const std::string& name, const Json& objects);
// Drops every user component with that id; refuses a damaged file like add_component.
void delete_component(const std::string& id);

}  // namespace orva
