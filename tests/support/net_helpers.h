// Small helpers for tests that talk to peers on loopback (binaries that link QtNetwork).
#pragma once
#include <QHostAddress>
#include <QTcpServer>

#include <exception>
#include <functional>
#include <string>

#include "runtime/supervisor/single_instance.h"

namespace orva::test {

// A port on 127.0.0.1 that was free a moment ago (nothing listens on it now); 0 on failure.
// Never the supervisor's fixed port, which lies in the kernel's ephemeral range: a station
// binds it beside the port handed out here.
inline int free_loopback_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    if (probe.serverPort() != supervisor::SUPERVISOR_PORT) return probe.serverPort();
    QTcpServer other;  // asked while the first still holds the fixed port
    if (!other.listen(QHostAddress::LocalHost, 0)) return 0;
    return other.serverPort();
}

// The text of the exception `call` raises, or "(no error)".
inline std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace orva::test
