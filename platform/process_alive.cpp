#include "platform/process_alive.h"

#include <cerrno>
#include <limits>
#include <signal.h>
#include <sys/types.h>

namespace orva {

bool process_is_alive(std::int64_t pid) {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    // Signal 0 checks existence and permission only; EPERM means it exists under another user.
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;
}

}  // namespace orva
