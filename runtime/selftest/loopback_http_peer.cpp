/*
 * Runs a tiny HTTP server over raw POSIX sockets on the loopback interface. The constructor opens
 * the listening socket and starts one thread, which accepts connections and handles them one after
 * another. Each client is read until its head and declared body have arrived, its JSON is stored
 * if it is a POST, and then it is answered and closed. The stored objects are shared with callers
 * under a mutex, while an atomic flag tells the thread to end.
 */
#include "runtime/selftest/loopback_http_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/errors.h"

namespace orva {

namespace {

constexpr std::size_t MAX_REQUEST = 8 << 20;
constexpr int IO_WAIT_MS = 5000;

// False means a timeout as well as a poll error. A hang-up counts as readable, so the recv that
// follows is what reports it.
bool wait_readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::size_t content_length(const std::string& head) {
    const std::string low = lower(head);
    // The leading line break ties the match to the start of a header line, so a longer name ending
    // in the same words is not taken. The pattern is 17 characters long, which is the offset used
    // below to reach the number.
    const auto at = low.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return static_cast<std::size_t>(std::strtoull(low.c_str() + at + 17, nullptr, 10));
}

void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would by default end the whole process. The loop is needed because send may take
        // only part of the bytes.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

std::string reason_of(int status) {
    switch (status) {
        case 200: return "OK";
        case 405: return "Method Not Allowed";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

}  // namespace

LoopbackHttpPeer::LoopbackHttpPeer(int status) : status_(status) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw ConnectionError(std::string("socket: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one it chose.
    address.sin_port = 0;
    socklen_t size = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // The error text is taken before close, which may overwrite errno.
        const std::string why = std::strerror(errno);
        ::close(listener_);
        throw ConnectionError("No se pudo abrir el servidor HTTP local: " + why);
    }
    port_ = ntohs(address.sin_port);
    // Started last, since the thread uses the listening socket at once.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpPeer::~LoopbackHttpPeer() { stop(); }

void LoopbackHttpPeer::stop() {
    stopping_ = true;
    // The join comes before the close because the serving thread still polls the listener. A
    // second call finds nothing to join and no descriptor to close.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
    }
}

std::vector<Json> LoopbackHttpPeer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

void LoopbackHttpPeer::serve() {
    while (!stopping_) {
        // The 50 ms limit is how an idle thread comes to notice the stop flag.
        if (!wait_readable(listener_, 50)) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client);
        ::close(client);
    }
}

void LoopbackHttpPeer::answer(int client) {
    std::string request;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    std::size_t need = 0;
    while (request.size() < MAX_REQUEST) {
        if (head_end != std::string::npos && request.size() >= head_end + 4 + need) break;
        if (!wait_readable(client, IO_WAIT_MS)) return;
        const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
        if (n <= 0) return;
        request.append(buffer, static_cast<std::size_t>(n));
        if (head_end == std::string::npos) {
            head_end = request.find("\r\n\r\n");
            // For "POST / HTTP/1.1", "Content-Length: 2" and the body "{}", head_end is 34 and
            // need is 2, so reading ends at 34 + 4 + 2 = 40 bytes.
            if (head_end != std::string::npos) need = content_length(request.substr(0, head_end + 2));
        }
    }
    if (head_end == std::string::npos) return;
    int status = 405;
    if (request.rfind("POST ", 0) == 0) {
        status = status_;
        const std::string body = request.substr(head_end + 4, need);
        Json object = Json::object();
        try {
            if (!body.empty()) object = parse_json(body, JsonSyntax::Strict);
        } catch (const std::exception&) {
            // Text that does not parse is still recorded, as an empty object, so the number of
            // entries matches the number of POSTs.
            object = Json::object();
        }
        // Stored before the reply goes out, so a client that has its answer will find its object
        // in received().
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(std::move(object));
    }
    const std::string reply = "{\"ok\":true}";
    send_all(client, "HTTP/1.1 " + std::to_string(status) + " " + reason_of(status) +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.size()) +
                         "\r\nConnection: close\r\n\r\n" + reply);
}

}  // namespace orva
