// The product version of the suite.
#pragma once
#include <string>

namespace orva {

inline constexpr const char* PRODUCT_VERSION = "7.6.21-r57";

// The text before the first "-" ("7.6.21").
std::string product_version_part();
// Studio title text: the whole version without "-release".
std::string studio_version_text();
// "ORVA HMI RUNTIME 7.6.21".
std::string runtime_window_title();

}  // namespace orva
