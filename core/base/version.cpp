/*
 * Cuts the display texts of the product out of the one version constant, so all of them follow a
 * change there.
 */
#include "core/base/version.h"

#include <string_view>

namespace orva {

std::string product_version_part() {
    const std::string_view version = PRODUCT_VERSION;
    // Without a "-", find answers npos and substr keeps the whole text.
    return std::string(version.substr(0, version.find('-')));
}

std::string studio_version_text() {
    std::string text = PRODUCT_VERSION;
    const std::string_view suffix = "-release";
    for (auto at = text.find(suffix); at != std::string::npos; at = text.find(suffix, at))
        text.erase(at, suffix.size());
    return text;
}

std::string runtime_window_title() { return "ORVA HMI RUNTIME " + product_version_part(); }

}  // namespace orva
