/*
 * Uses a bound loopback port as a lock: the system refuses a second bind and frees the port when
 * the process ends, even after a crash.
 */
#include "runtime/supervisor/single_instance.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/base/errors.h"

namespace orva::supervisor {

SingleInstance::SingleInstance(int port) {
    // Close-on-exec keeps the launched children from inheriting the socket and holding the port
    // after the supervisor.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw Error(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 1) != 0) {
        // Saved first, since closing may change errno. The destructor does not run when a
        // constructor throws, hence the explicit close.
        const int e = errno;
        close();
        throw Error("No se pudo tomar el puerto 127.0.0.1:" + std::to_string(port) +
                    " (¿otro supervisor en marcha?): " + std::strerror(e));
    }
}

void SingleInstance::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace orva::supervisor
