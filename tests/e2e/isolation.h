// Private namespaces for the station's processes, entered first thing in main (before any
// thread): a network namespace with its own loopback, so the supervisor's fixed port
// 127.0.0.1:37659 and the service port are the test's own, and a mount namespace (mounts
// private), so a row can put a small tmpfs under the data root. Without the rights (not root,
// no user namespaces) nothing changes and `why_not` tells; the CTest resource lock still
// keeps the station suites apart.
#pragma once
#include <string>

namespace orva::e2e {

struct Isolation {
    bool network = false;
    bool mounts = false;
    std::string why_not;
};

void enter_private_namespaces();
const Isolation& isolation();

}  // namespace orva::e2e
