// The one hand-off of an action list to the action editor for the engine editors: the list
// goes in as "on_click" (a copy), "on_press" and "on_release" start empty, momentary actions
// are not offered, and only the "on_click" list comes back.
#pragma once
#include <optional>

#include "core/base/json.h"

class QWidget;

namespace orva {

class HmiProject;

// Opens the action editor over `actions` with the project's tags, screens, export profiles,
// connectors and recipes and the given macros; the edited "on_click" list when accepted.
std::optional<Json> edit_action_list(QWidget* parent, const HmiProject& project, const Json& actions,
                                     const Json& macros);

}  // namespace orva
