// Faceplate templates: groups of screen objects whose tag names are parameters written
// ${NAME} (an ASCII letter or "_", then letters, digits and "_"). Finding, substituting and
// instantiating parameters, and turning concrete tag names into parameters. No state.
#pragma once
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "core/base/json.h"

namespace orva {

// The pattern of one parameter reference.
inline constexpr const char* PARAM_RE = R"(\$\{([A-Za-z_][A-Za-z0-9_]*)\})";

// The names a value references, each once, in order of first appearance (texts by
// position, mappings through their values, lists through their items).
std::vector<std::string> find_parameters_in_value(const Json& value);
// The names referenced anywhere in the rows, each once, in order of first appearance.
std::vector<std::string> faceplate_parameters(const Json& rows);
// A new value with each reference to a known name replaced by the text of its value; other
// references stay. Mapping keys are untouched.
Json replace_parameters(const Json& value, const Json& parameters);
// (instance id "FPI_…", group id "GRP_…", the new object records in template order).
std::tuple<std::string, std::string, std::vector<Json>> instantiate_faceplate(const Json& faceplate,
                                                                              const Json& parameters,
                                                                              double base_x = 120,
                                                                              double base_y = 100);
// A tag name is read only as a whole token of a text value (no letter, digit, "_" or "."
// beside it), never in image data ("*_b64"), ids ("object_id", "group_id", "screen_id") or
// colours ("color", "*_color").
// The known tag names that occur in the rows' texts, longest first.
std::vector<std::string> tag_candidates(const Json& rows, const std::vector<std::string>& known_tags);
// Motor.RPM gives RPM, "Línea 1.Nivel" NIVEL, 3.14 TAG_14, "" TAG.
std::string default_parameter_name(const std::string& tag_name);
// New rows with each tag name (as a whole token, outside image data, ids and colours) in
// their texts replaced by ${parameter}: one left-to-right
// pass, longest name first at each position, never re-reading a replacement.
Json parameterize_rows(const Json& rows, const std::map<std::string, std::string>& mapping);

}  // namespace orva
