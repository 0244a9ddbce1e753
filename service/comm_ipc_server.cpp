/*
 * Serves the local link over TCP: one listener thread accepts connections and gives each its own
 * thread, which reads newline-ended JSON messages and writes out the session's queued lines. A
 * session must pass the hello exchange before its commands reach the SessionRequests object;
 * replies and broadcasts travel back through the session's queue. listen() has to come before
 * start(), and stop() ends the listener before it ends the sessions. The session list and the
 * thread list have separate locks: one serves broadcasts and limits, the other the joining of
 * ended threads.
 */
#include "service/comm_ipc_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <QString>

#include "core/base/clock.h"
#include "core/base/errors.h"
#include "core/base/strings.h"
#include "runtime/link/link_protocol.h"

namespace orva::service {
namespace {

using Clock = std::chrono::steady_clock;

// Queued lines a session hands to one send at most (a burst of pushes goes out in few writes).
constexpr std::size_t kWriteBatchBytes = 256 * 1024;

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool sha256(std::string_view bytes, unsigned char* out) {
    unsigned int len = 0;
    return EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr) == 1 && len == 32;
}

Json error_message(const std::string& text) { return Json{{"type", "error"}, {"error", text}}; }
Json hello_error(const std::string& text) { return Json{{"type", "hello_error"}, {"error", text}}; }

}  // namespace

// The requests object and the logger are kept as plain pointers and used from the session threads,
// so both must live until stop() has returned.
CommIpcServer::CommIpcServer(std::string token, SessionRequests* requests,
                             std::function<Json()> snapshot_fn, Logger* logger, IpcLimits limits)
    : token_(std::move(token)), requests_(requests), snapshot_fn_(std::move(snapshot_fn)),
      logger_(logger), limits_(limits) {}

CommIpcServer::~CommIpcServer() { stop(); }

bool CommIpcServer::token_matches(const Json& candidate, const std::string& token) {
    if (!candidate.is_string()) return false;
    unsigned char a[32];
    unsigned char b[32];
    // Hashing brings both sides to 32 bytes whatever their length, so the comparison covers a
    // fixed size, and CRYPTO_memcmp takes the same time wherever the digests differ.
    if (!sha256(candidate.get_ref<const std::string&>(), a) || !sha256(token, b)) return false;
    return CRYPTO_memcmp(a, b, sizeof a) == 0;
}

int CommIpcServer::listen(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    // An empty host becomes a null name, which together with AI_PASSIVE means every local address.
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        throw IoError("No se pudo resolver la dirección IPC: " + host);
    int fd = -1;
    std::string reason;
    // A name can resolve to several addresses, such as an IPv6 and an IPv4 one. The first that
    // binds and listens is kept; the rest are not opened.
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        // Address reuse only skips TIME_WAIT here: Linux never lets two listeners share the
        // port without SO_REUSEPORT, which is not set. (Windows needs SO_EXCLUSIVEADDRUSE.)
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 64) == 0) break;
        // Read before close(), which may overwrite errno.
        reason = std::strerror(errno);
        ::close(fd);
        fd = -1;
    }
    ::freeaddrinfo(found);
    if (fd < 0) throw IoError("No se pudo abrir el puerto IPC " + host + ":" + service + ": " + reason);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    // The port is read back from the socket because port 0 lets the system choose; the field's
    // place depends on the address family.
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                              : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // A connection can vanish between poll() and accept; a blocking socket would then hold the
    // listener until the next client arrived.
    set_nonblocking(fd);
    listen_fd_ = fd;
    // Lets stop() interrupt the listener's poll at once. Without the pipe the listener still sees
    // the flag after its one-second timeout.
    if (::pipe(wake_) == 0) {
        for (int end : wake_) set_nonblocking(end);
    }
    return port_;
}

void CommIpcServer::start() {
    // Does nothing before a successful listen() or when the listener already runs.
    if (listen_fd_ < 0 || listener_.joinable()) return;
    listener_ = std::thread([this] {
        ::pthread_setname_np(::pthread_self(), "ORVA-IPC");
        accept_loop();
    });
}

void CommIpcServer::stop() {
    // The first call does the work and later ones, such as the destructor's, return at once. The
    // flag is not reset, so a stopped server cannot be started again.
    if (stopping_.exchange(true)) return;
    if (wake_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);
    }
    // The listener is joined first, so no new session can be added after the thread list is taken
    // below.
    if (listener_.joinable()) listener_.join();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    std::vector<std::pair<SessionPtr, std::thread>> threads;
    {
        std::lock_guard<std::mutex> guard(threads_lock_);
        threads.swap(threads_);
    }
    // All sessions are told to close before the first join, so they wind down side by side instead
    // of one after another.
    for (auto& [session, thread] : threads) session->close();
    for (auto& [session, thread] : threads) {
        if (thread.joinable()) thread.join();
    }
    {
        std::lock_guard<std::mutex> guard(sessions_lock_);
        sessions_.clear();
    }
    for (int& end : wake_) {
        if (end >= 0) ::close(end);
        end = -1;
    }
}

void CommIpcServer::accept_loop() {
    while (!stopping_.load()) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The timeout also gives reap_finished() a turn at least about once a second when nobody
        // connects.
        const int ready = ::poll(fds, 2, 1000);
        reap_finished();
        if (stopping_.load()) break;
        if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Replies and pushes are small lines: send each at once (no Nagle wait on the ACK).
        const int nodelay = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
        char host[NI_MAXHOST] = "?";
        ::getnameinfo(reinterpret_cast<sockaddr*>(&from), len, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        // Done before the new session is registered, so it is neither counted nor closed here.
        evict_unauthenticated();
        set_nonblocking(fd);
        auto session = std::make_shared<ClientSession>(fd, host);
        register_session(session);
        std::lock_guard<std::mutex> guard(threads_lock_);
        // The thread holds its own reference, so the session outlives its removal from the list.
        // An exception leaving a thread function would end the process, so it is caught and logged
        // here.
        threads_.emplace_back(session, std::thread([this, session] {
            try {
                handle(session);
            } catch (const std::exception& e) {
                logger_->error(std::string("Error en sesión IPC: ") + e.what());
            }
            remove_session(session);
            session->close();
            // Set last, because reap_finished() joins a thread once it sees this flag and should
            // find it with nothing left to do.
            session->finished.store(true);
        }));
    }
}

void CommIpcServer::evict_unauthenticated() {
    std::vector<SessionPtr> waiting;
    {
        // The candidates are copied so that logging and closing happen without the lock.
        std::lock_guard<std::mutex> guard(sessions_lock_);
        for (const SessionPtr& session : sessions_)
            if (!session->authenticated.load() && !session->closed()) waiting.push_back(session);
    }
    const auto evict = [&](const SessionPtr& session) {
        logger_->warning("Conexión IPC sin autenticar cerrada (límite de conexiones sin hello): " + session->peer());
        session->close();
    };
    // Room is made for the one being accepted; oldest first (registration order).
    std::size_t left = waiting.size();
    const std::size_t idle_cap = std::max<std::size_t>(1, limits_.pre_auth_sessions);
    // First pass: silent connections only. With pre_auth_sessions at 4 and 4 waiting, the oldest
    // silent one is closed, leaving 3 plus the newcomer.
    for (const SessionPtr& session : waiting) {
        if (left < idle_cap) break;
        if (session->has_input()) continue;
        evict(session);
        --left;
    }
    // Second pass: clients that sent something but have not authenticated get the larger
    // allowance, never below the first one. Sessions closed in the first pass are skipped, as
    // `left` already excludes them.
    const std::size_t any_cap = std::max(idle_cap, limits_.pre_auth_any);
    for (const SessionPtr& session : waiting) {
        if (left < any_cap) break;
        if (session->closed()) continue;
        evict(session);
        --left;
    }
}

std::size_t CommIpcServer::authenticated_count() const {
    std::lock_guard<std::mutex> guard(sessions_lock_);
    std::size_t n = 0;
    for (const SessionPtr& session : sessions_)
        if (session->authenticated.load() && !session->closed()) ++n;
    return n;
}

void CommIpcServer::reply(const SessionPtr& session, const Json& record) {
    // A pong that follows an unanswered write takes the main-thread route, so it cannot overtake
    // the write's result.
    if (session->requests_in_flight.load() > 0 && requests_) requests_->request_reply(session, record);
    else session->send(record);
}

void CommIpcServer::reap_finished() {
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> guard(threads_lock_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->first->finished.load()) {
                done.push_back(std::move(it->second));
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock; these threads have already set their last flag, so the wait is
    // short.
    for (auto& thread : done) thread.join();
}

void CommIpcServer::handle(const SessionPtr& session) {
    const auto started = Clock::now();
    auto last_read = started;
    std::string inbox;
    std::string pending;  // the part of a line not yet written
    std::size_t pending_at = 0;
    int malformed = 0;
    bool ending = false;  // the last reply is queued; close once written
    char buffer[65536];
    while (!session->closed()) {
        // A new batch is taken only when the previous one is fully written, which keeps lines
        // whole and in order.
        if (pending_at >= pending.size()) {
            pending.clear();
            pending_at = 0;
            session->take_lines(pending, kWriteBatchBytes);
        }
        const bool want_write = !pending.empty();
        if (ending && !want_write) break;
        auto deadline = last_read + limits_.idle;
        // The hello deadline counts from the start of the connection and not from the last read,
        // so sending bytes does not extend it. With 5 s allowed, a client that sent data at 4 s is
        // still dropped at 5 s.
        if (!session->authenticated.load()) deadline = std::min(deadline, started + limits_.auth_deadline);
        const auto now = Clock::now();
        if (now >= deadline) break;
        // The added millisecond makes up for rounding down: with 0.4 ms left the wait would be 0
        // and the loop would spin. The 1000 ms cap also keeps the value within int.
        const int wait_ms = static_cast<int>(
            std::min<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1, 1000));
        // POLLOUT is requested only with data to write, since a writable socket would otherwise
        // make poll() return at once. After the last reply is queued, input is no longer read.
        pollfd fds[2] = {{session->fd(), static_cast<short>((ending ? 0 : POLLIN) | (want_write ? POLLOUT : 0)), 0},
                         {session->wake_fd(), POLLIN, 0}};
        if (::poll(fds, 2, wait_ms) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Cleared before the queue is read at the top of the next round, so a line queued in
        // between leaves a fresh byte and is not overlooked.
        if (fds[1].revents & POLLIN) session->clear_wake();
        if (fds[0].revents & (POLLERR | POLLNVAL)) break;
        if (want_write && (fds[0].revents & POLLOUT)) {
            const ssize_t n = ::send(session->fd(), pending.data() + pending_at, pending.size() - pending_at,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
            // The kernel may take only part of the batch; the rest goes out in a later round from
            // this offset.
            if (n > 0) pending_at += static_cast<std::size_t>(n);
        }
        if (!ending && (fds[0].revents & (POLLIN | POLLHUP))) {
            const ssize_t n = ::recv(session->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                break;
            }
            // Only received bytes renew the idle deadline. Pushes sent to the client do not, so a
            // subscriber has to send something, such as a ping, to stay connected.
            last_read = Clock::now();
            session->received_input.store(true);
            inbox.append(buffer, static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (;;) {
                // Looked up for each line, because a hello handled earlier in the same read raises
                // the cap for the lines behind it.
                const std::size_t cap = session->authenticated.load() ? limits_.line : limits_.pre_auth_line;
                const std::size_t end = inbox.find('\n', start);
                if (end == std::string::npos) {
                    // An unfinished line is measured too, so a client that never sends a newline
                    // cannot make the inbox grow without end.
                    if (inbox.size() - start > cap) {
                        logger_->warning("Sesión IPC cerrada: línea demasiado larga (" + session->peer() + ")");
                        return drain_input(session);
                    }
                    break;
                }
                if (end - start > cap) {
                    logger_->warning("Sesión IPC cerrada: línea demasiado larga (" + session->peer() + ")");
                    return drain_input(session);
                }
                // A view into the inbox, valid until the erase below; handle_line must not keep
                // it.
                const std::string_view line(inbox.data() + start, end - start);
                start = end + 1;
                if (!handle_line(session, line, malformed)) {
                    // Later lines in the inbox are ignored, but the loop goes on until the queued
                    // reply is written.
                    ending = true;
                    break;
                }
            }
            // Keeps only the unfinished tail: after "a\nb\nc" the inbox holds "c". One erase per
            // read avoids shifting the buffer for each line.
            inbox.erase(0, start);
        }
    }
    drain_input(session);
}

void CommIpcServer::drain_input(const SessionPtr& session) {
    // Closing with unread input would reset the connection and lose the last replies on the
    // client's side: end our direction first and read what the client already sent.
    if (session->closed()) return;
    ::shutdown(session->fd(), SHUT_WR);
    char buffer[4096];
    // Bounded so that a client that keeps sending cannot hold the thread: at most 256 reads of
    // 4096 bytes, 1 MiB, and at most 256 waits of 20 ms, about 5 s.
    for (int rounds = 0; rounds < 256; ++rounds) {
        pollfd p{session->fd(), POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) break;
        if (::recv(session->fd(), buffer, sizeof buffer, MSG_DONTWAIT) <= 0) break;
    }
}

// Answers false when the session must end once its queued replies are out. Before authentication
// only a hello is accepted; afterwards a bad or unknown message is answered with an error and the
// session goes on.
bool CommIpcServer::handle_line(const SessionPtr& session, std::string_view line, int& malformed) {
    std::string_view trimmed = line;
    while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == ' ' || trimmed.back() == '\t'))
        trimmed.remove_suffix(1);
    // Blank lines get no reply and do not count as malformed.
    if (trimmed.empty()) return true;
    Json message;
    try {
        message = link::decode_line(trimmed);
    } catch (const std::exception&) {
        // Counted only before authentication. With a limit of 3, the first three bad lines are
        // answered and the fourth ends the session.
        if (!session->authenticated.load() && ++malformed > limits_.pre_auth_malformed) {
            logger_->warning("Sesión IPC cerrada: demasiadas líneas inválidas (" + session->peer() + ")");
            return false;
        }
        reply(session, error_message("JSON inválido"));
        return true;
    }
    const std::string kind = u8(qs(link::field_text(message, "type")).toLower());
    if (!session->authenticated.load()) {
        if (kind != "hello") {
            session->send(hello_error("Autenticación requerida"));
            return false;
        }
        auto token = message.find("token");
        // Tested before the protocol, so a client learns of a version mismatch only after it has
        // shown the right token.
        if (token == message.end() || !token_matches(*token, token_)) {
            logger_->warning("Sesión IPC rechazada: token inválido (" + session->peer() + ")");
            session->send(hello_error("Token inválido"));
            return false;
        }
        const std::string protocol = link::field_text(message, "protocol");
        // A hello that names no protocol is accepted; only a different name is refused.
        if (!protocol.empty() && protocol != link::PROTOCOL) {
            session->send(hello_error("Protocolo IPC incompatible: cliente=" + protocol +
                                      ", servicio=" + link::PROTOCOL));
            return false;
        }
        // This session's flag is not set yet, so the count covers the others: with a limit of 8
        // and 8 already in, it is refused.
        if (authenticated_count() >= limits_.sessions) {
            logger_->warning("Sesión IPC rechazada (límite de sesiones): " + session->peer());
            session->send(hello_error("Límite de sesiones IPC alcanzado"));
            return false;
        }
        session->authenticated.store(true);
        session->send(Json{{"type", "hello_ok"}, {"protocol", link::PROTOCOL}, {"server_time", utc_now_iso()}});
        return true;
    }
    if (kind == "subscribe" || kind == "snapshot") {
        requests_->request_snapshot(session, kind == "subscribe");
    } else if (kind == "write") {
        // A missing value or request id is passed on as JSON null, leaving its meaning to the
        // receiver.
        auto value = message.find("value");
        auto request_id = message.find("request_id");
        requests_->request_write(session, link::field_text(message, "tag"),
                                 value == message.end() ? Json() : *value,
                                 request_id == message.end() ? Json() : *request_id);
    } else if (kind == "alarm_ack") {
        // Acknowledgements get no direct reply here.
        requests_->request_ack(link::field_text(message, "alarm_id"), link::field_text(message, "user_name"));
    } else if (kind == "alarm_ack_all") {
        requests_->request_ack_all(link::field_text(message, "user_name"));
    } else if (kind == "ping") {
        reply(session, Json{{"type", "pong"}, {"timestamp", utc_now_iso()}});
    } else {
        reply(session, error_message("Comando desconocido: " + kind));
    }
    return true;
}

void CommIpcServer::register_session(const SessionPtr& session) {
    std::lock_guard<std::mutex> guard(sessions_lock_);
    sessions_.push_back(session);
}

void CommIpcServer::remove_session(const SessionPtr& session) {
    std::lock_guard<std::mutex> guard(sessions_lock_);
    // Finding nothing is normal: broadcast() may already have removed a session that its own
    // thread removes again when it ends.
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (*it == session) {
            sessions_.erase(it);
            return;
        }
    }
}

// Counts registered sessions, including those that have not authenticated yet.
std::size_t CommIpcServer::session_count() const {
    std::lock_guard<std::mutex> guard(sessions_lock_);
    return sessions_.size();
}

void CommIpcServer::broadcast(const Json& record) {
    std::vector<SessionPtr> targets;
    {
        std::lock_guard<std::mutex> guard(sessions_lock_);
        // Works on a copy, so the lock is free while lines are queued and remove_session() can
        // take it below.
        targets = sessions_;
    }
    // Encoded once for all sessions; each queue then gets its own copy of the text.
    const std::string line = link::encode_message(record);
    for (const SessionPtr& session : targets) {
        if (!session->authenticated.load() || !session->subscribed.load()) continue;
        // A refused line means the session is closed by now. It leaves the list here, without
        // waiting for its thread, and is logged only if its queue was full.
        if (!session->send_line(line)) {
            if (session->overflowed())
                logger_->warning("Sesión IPC cerrada: cola de salida llena (" + session->peer() + ")");
            remove_session(session);
        }
    }
}

Json CommIpcServer::full_snapshot() const { return snapshot_fn_ ? snapshot_fn_() : Json::object(); }

}  // namespace orva::service
