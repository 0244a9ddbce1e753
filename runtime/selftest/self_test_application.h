// The Qt application object of a GUI self-test: the running one, or one made once with the
// program's path and "--release-gui-smoke" as its arguments (static storage that outlives it).
#pragma once
#include <string>

namespace orva {

// `fallback_program` names the program when /proc/self/exe cannot be read.
void ensure_self_test_application(const std::string& fallback_program);

}  // namespace orva
