/*
 * Each change pushes the variable's prior state, which the destructor puts back.
 */
#include "tests/support/scoped_env.h"

#include <cstdlib>

namespace orva::test {

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name.c_str());
    // Copied now because setenv or unsetenv may invalidate `old`.
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
    // Newest first, so a name set twice ends at its earliest saved value.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
        else unsetenv(it->first.c_str());
    }
}

}  // namespace orva::test
