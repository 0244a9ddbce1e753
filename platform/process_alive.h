// Whether a process id names a running process, asked without sending it anything.
#pragma once
#include <cstdint>

namespace orva {

// True when a process with this id exists (also one of another user); false for ids <= 0.
bool process_is_alive(std::int64_t pid);

}  // namespace orva
