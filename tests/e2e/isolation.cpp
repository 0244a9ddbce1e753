#include "tests/e2e/isolation.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/supervisor/single_instance.h"

namespace orva::e2e {

namespace {

Isolation g_isolation;

bool loopback_up() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return ok;
}

// Keeps the kernel from handing out the supervisor's fixed port to a bind on port 0 (a peer
// or a probe) in this namespace: it lies in the ephemeral range.
bool reserve_supervisor_port() {
    const int fd = ::open("/proc/sys/net/ipv4/ip_local_reserved_ports", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const std::string port = std::to_string(supervisor::SUPERVISOR_PORT) + "\n";
    const bool ok = ::write(fd, port.data(), port.size()) == static_cast<ssize_t>(port.size());
    ::close(fd);
    return ok;
}

}  // namespace

void enter_private_namespaces() {
    // The first namespace is kept open, to go back to it when the loopback cannot come up.
    const int original = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (::unshare(CLONE_NEWNET) == 0) {
        if (loopback_up()) {
            g_isolation.network = true;
            if (!reserve_supervisor_port())
                g_isolation.why_not += std::string("reserved port: ") + std::strerror(errno) + "; ";
        } else {
            g_isolation.why_not += "network namespace: the loopback did not come up; ";
            if (original >= 0) ::setns(original, CLONE_NEWNET);
        }
    } else {
        g_isolation.why_not += std::string("network namespace: ") + std::strerror(errno) + "; ";
    }
    if (original >= 0) ::close(original);
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        g_isolation.mounts = true;
    else g_isolation.why_not += std::string("mount namespace: ") + std::strerror(errno);
}

const Isolation& isolation() { return g_isolation; }

}  // namespace orva::e2e
