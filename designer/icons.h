// The application's icon files: "<name>.ico" in "assets/icons" below the application root.
// The folder is fixed for the whole process when first used. A missing file gives an icon
// that draws nothing; nothing is cached, each call makes a new icon.
#pragma once
#include <QIcon>

#include <string>
#include <vector>

namespace orva {

QIcon icon(const std::string& name);
// The path of the named icon file, whether or not it exists.
std::string icon_path(const std::string& name);
// The names (without ".ico") of the icon files present, sorted by code point.
std::vector<std::string> available_icons();

// Tests: points the icon folder elsewhere (empty: back to the application's folder).
void set_icon_folder_for_tests(const std::string& folder);

}  // namespace orva
