// Version numbers of the runtime and of a package's runtime_min_version: the trimmed text
// split at "."; each piece keeps its decimal digits, read as one number; the first piece
// without a digit ends the list; trailing zeros are dropped (one component stays).
// "7.6.21.0" = "7.6.21", "2.0-beta" = 2, "1.2a3" -> [1, 23], "1.x.3" -> [1].
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace orva {

std::vector<std::uint64_t> version_components(const std::string& text);
// Negative, zero or positive as a is lower than, equal to or higher than b.
int compare_versions(const std::string& a, const std::string& b);

}  // namespace orva
