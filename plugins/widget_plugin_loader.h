// Loads the widget plug-ins of one folder into a widget registry (the C interface is
// widget_plugin_api.h). The studio passes plugins_path() and nothing else.
#pragma once
#include <string>
#include <vector>

#include "widgets/model/widget_registry.h"

namespace orva {

// One entry per plug-in that registered or failed, in the folder's own listing order:
// "<file>" or "<file> (ERROR: <text>)". A missing folder gives an empty list.
// Only regular files with the platform's library suffix directly in the folder are
// plug-ins; other files (README.txt) are ignored, names beginning with "_" skipped, a
// symlink that leads out of the folder is an error. Each library is loaded once, with its
// SHA-256 logged, and never unloaded; one without "register" is loaded but not listed.
std::vector<std::string> load_widget_plugins(WidgetRegistry& registry, const std::string& plugins_dir);

// The `WidgetSpec` a plug-in hands over as JSON (see widget_plugin_api.h); raises ValueError for a
// missing or empty "kind", a missing or non-numeric size, or text that is no JSON object.
WidgetSpec widget_spec_from_json(const std::string& spec_json);

// The platform's library suffix: ".so", ".dll" or ".dylib".
const char* widget_plugin_suffix();

}  // namespace orva
