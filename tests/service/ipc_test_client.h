// A blocking line client for the link tests: connects to 127.0.0.1, sends raw lines and reads
// replies while the Qt event loop of the test thread keeps running (the bridge's queued calls).
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <optional>
#include <string>

#include "core/base/json.h"

namespace orva::test {

class IpcTestClient {
public:
    explicit IpcTestClient(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~IpcTestClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    IpcTestClient(const IpcTestClient&) = delete;
    IpcTestClient& operator=(const IpcTestClient&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    void send_raw(const std::string& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return;
            at += static_cast<std::size_t>(n);
        }
    }
    void send_line(const std::string& line) { send_raw(line + "\n"); }
    void send(const Json& record) { send_line(compact_json(record)); }

    // The next line, or nothing on time-out or end of stream (then `eof()` tells which).
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            if (eof_ || std::chrono::steady_clock::now() >= until) return std::nullopt;
            QCoreApplication::processEvents();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0) {
                char chunk[65536];
                const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
                if (n <= 0) eof_ = true;
                else buffer_.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }
    std::optional<Json> read(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        auto line = read_line(timeout);
        if (!line) return std::nullopt;
        return parse_json(*line);
    }
    // True when the server closed the connection within the time-out.
    bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
        while (auto line = read_line(timeout)) {
        }
        return eof_;
    }
    bool eof() const { return eof_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    std::string buffer_;
};

}  // namespace orva::test
