/*
 * Mirrors the tags, alarms and device states of the communication service into the runtime, and
 * sends the runtime's writes and acknowledgements to it. The main thread owns the tag table and
 * the sets that track writes, while a second thread in run_link owns the socket. Messages go out
 * through the locked queue in Link and come back as queued Qt signals, so the link thread does not
 * touch the table itself. A write is followed by its request id from request_write until
 * _settle_write learns that it was queued, expired or refused.
 */
#include "runtime/link/remote_comm_client.h"

// The link thread, per connection:
//   connect in WAIT_SLICE_MS slices (CONNECT_TIMEOUT_S in all, the stop flag checked in
//   each), TCP keep-alive on; send hello, subscribe, ping, then, once "hello_ok" came, the
//   queue in order; then
//   poll the socket and the wake-up eventfd (an enqueue writes to it) for at most one slice,
//   send what the socket takes, read READ_CHUNK bytes and act on every complete line.
// A failure (connect error, send/receive error, malformed line, hello_error, end of stream,
// no heartbeat within the time-out, a line above MAX_LINE_BYTES) closes the socket, puts
// unconfirmed writes and unsent messages back at the head of the queue and waits
// reconnect_s (woken by stop) before the next attempt. The message formats are those of
// runtime/link/link_protocol.h.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "core/tag_store.h"
#include "runtime/link/link_protocol.h"
#include "runtime/model/data_folders.h"
#include "stage4/remote_alarm_mirror.h"

namespace orva {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Ends the current connection. Its text goes to the log and, through _set_connected, into the
// error field of the mirrored tags.
struct LinkFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Uses the steady clock, so a change of the system time neither expires writes nor breaks the
// heartbeat check.
double seconds_since(SteadyClock::time_point then) {
    return std::chrono::duration<double>(SteadyClock::now() - then).count();
}

std::string errno_text(int code) { return std::strerror(code); }

// If get_logger throws, the client still gets a logger by name instead of failing in its
// constructor.
Logger& client_logger() {
    try {
        return get_logger("RuntimeRemoteComm", "runtime_remote_comm.log");
    } catch (const std::exception&) {
        return named_logger("RuntimeRemoteComm");
    }
}

// Calculated rows are left out of the mirror: mirrors() answers false for them and _apply_tag
// skips them.
bool is_calculated(const Json& row) {
    const auto it = row.find("_stage6_calculated");
    return it != row.end() && truthy(*it);
}

// A row without a text driver counts as "SIM", the driver that marks memory rows in this code.
std::string row_driver(const Json& row) {
    const auto it = row.find("driver");
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string("SIM");
}

}  // namespace

// ---- state shared with the link thread -----------------------------------------------------

struct RemoteCommClient::Link {
    // One queued message. It is encoded once, so sending it again after a reconnect repeats the
    // same bytes with the same request id.
    struct Outgoing {
        // Order of entry into the queue; requeue sorts by it.
        std::uint64_t seq = 0;
        std::string line;
        // An empty id marks a message that is not a write; such a message does not expire and is
        // not tracked for an answer.
        std::string request_id;  // writes only
        std::string tag;
        // Set once when the message is queued and kept through reconnects, so a write that is put
        // back does not become young again.
        SteadyClock::time_point queued;
    };

    // These plain fields are set in the client's constructor, before any link thread exists, and
    // the thread only reads them; that is why they need no lock.
    std::string host;
    int port = 0;
    std::string token;
    double reconnect_s = 1.0;
    // Atomic because the setters may run while the link thread compares against them.
    std::atomic<double> heartbeat_timeout_s{DEFAULT_HEARTBEAT_TIMEOUT_S};
    std::atomic<double> write_max_age_s{DEFAULT_WRITE_MAX_AGE_S};
    Logger* logger = nullptr;

    // True while no thread is wanted; start() clears it and end_thread() sets it.
    std::atomic<bool> stop{true};
    // Cleared by the thread when it leaves its loop, so running() can tell a finished thread from
    // a working one.
    std::atomic<bool> alive{false};
    // If the eventfd could not be made this stays -1. poll ignores a negative descriptor, so the
    // thread then notices a stop or new messages at the end of its slice.
    int wake_fd = -1;

    std::mutex mutex;
    std::deque<Outgoing> outgoing;
    std::uint64_t next_seq = 0;

    Link() { wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    ~Link() {
        if (wake_fd >= 0) ::close(wake_fd);
    }

    // Several wake-ups before a read add up in the eventfd's counter and cost the thread one pass,
    // since a single read sets it back to zero.
    void wake() {
        if (wake_fd < 0) return;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
    }
    void drain_wake() {
        std::uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake_fd, &value, sizeof value);
    }
    // The number is taken under the same lock as the insertion, so queue order and number order
    // agree. The wake-up comes after the lock is released, so the thread can take the queue at
    // once.
    void push(Outgoing item) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            item.seq = next_seq++;
            outgoing.push_back(std::move(item));
        }
        wake();
    }
    // Puts items back in front of the queue, in their original order.
    void requeue(std::vector<Outgoing> items) {
        if (items.empty()) return;
        // Sorting and then pushing from the back keeps the order: items 5 and 3 before a waiting 7
        // are sorted to 3, 5, pushed as 5 then 3, and the queue reads 3, 5, 7.
        std::sort(items.begin(), items.end(), [](const Outgoing& a, const Outgoing& b) { return a.seq < b.seq; });
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = items.rbegin(); it != items.rend(); ++it) outgoing.push_front(std::move(*it));
    }
    // Removes writes older than the maximum age from the queue and reports them.
    void expire(RemoteCommClient* owner) {
        std::vector<Outgoing> expired;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = outgoing.begin(); it != outgoing.end();) {
                // The request id test limits this to writes; acknowledgements and snapshot
                // requests wait for as long as it takes.
                if (!it->request_id.empty() && seconds_since(it->queued) > write_max_age_s) {
                    expired.push_back(std::move(*it));
                    it = outgoing.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // The signals go out after the lock is released, so a push from the main thread is not
        // held up by them. Outcome 1 means not sent in time.
        for (const Outgoing& item : expired)
            Q_EMIT owner->_write_packet(qs(item.request_id), qs(item.tag), 1, QString());
    }
    // Swapping empties the queue in one step, so the lock is held only briefly and later pushes
    // start a new queue.
    std::deque<Outgoing> take_all() {
        std::lock_guard<std::mutex> lock(mutex);
        std::deque<Outgoing> all;
        all.swap(outgoing);
        return all;
    }
    // Waits up to `seconds` in slices; false when stop was asked meanwhile.
    bool pause(double seconds, RemoteCommClient* owner) {
        const auto until = SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(
                                                    std::chrono::duration<double>(seconds));
        while (!stop.load()) {
            // Writes also have to age out while there is no connection, so each slice of the wait
            // checks them.
            expire(owner);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
            if (left <= 0) return true;
            // The wait sits on the wake-up descriptor so that a stop ends it at once. A new
            // message wakes it too, but then the loop only works out the time left and waits on.
            pollfd p{wake_fd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, WAIT_SLICE_MS)));
            if (p.revents & POLLIN) drain_wake();
        }
        return false;
    }
};

namespace {

// A connected non-blocking socket, or LinkFailure; nothing but -1 when stop was asked.
int connect_sliced(const std::string& host, int port, std::atomic<bool>& stop, const std::function<void()>& each_slice) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || !found) throw LinkFailure(std::string("getaddrinfo: ") + ::gai_strerror(rc));
    // Frees the address list on each way out, the exceptions included.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);

    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw LinkFailure(errno_text(errno));
    // The caller does not hold the descriptor yet, so it has to be closed here before the throw.
    // The error text is built before the close, which could change errno.
    auto fail = [fd](const std::string& text) -> int {
        ::close(fd);
        throw LinkFailure(text);
    };
    // On a non-blocking socket EINPROGRESS is the normal answer; the loop below waits for the
    // outcome.
    if (::connect(fd, found->ai_addr, found->ai_addrlen) != 0 && errno != EINPROGRESS) return fail(errno_text(errno));
    const auto until = SteadyClock::now() + std::chrono::milliseconds(static_cast<int>(RemoteCommClient::CONNECT_TIMEOUT_S * 1000));
    for (;;) {
        // Tested in each slice, so a stop does not have to wait for the whole connect time-out.
        if (stop.load()) {
            ::close(fd);
            return -1;
        }
        // Lets the caller expire old writes while the connect is still pending.
        each_slice();
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, RemoteCommClient::WAIT_SLICE_MS);
        if (ready > 0) {
            // poll also reports the socket as ready when the connect has failed; SO_ERROR tells
            // the two apart.
            int error = 0;
            socklen_t len = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
            if (error != 0) return fail(errno_text(error));
            break;
        }
        // An interrupted poll is no failure; the loop goes on until the deadline.
        if (ready < 0 && errno != EINTR) return fail(errno_text(errno));
        if (SteadyClock::now() >= until) return fail("timed out");
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // After 5 s of silence three probes go out 2 s apart, so a vanished peer is noticed after
    // about 11 s even if nothing is being sent.
    const int idle = 5, interval = 2, count = 3;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

// ---- link thread -----------------------------------------------------------------------------

void RemoteCommClient::run_link(std::shared_ptr<Link> link, RemoteCommClient* owner) {
    // The kernel keeps 15 characters of a thread name.
    ::pthread_setname_np(::pthread_self(), std::string(THREAD_NAME).substr(0, 15).c_str());
    using Outgoing = Link::Outgoing;
    // Each pass is one connection. The buffers and counters below start afresh with it, so half a
    // line from a broken connection cannot mix with the next one.
    while (!link->stop.load()) {
        int fd = -1;
        bool authenticated = false;
        std::string failure;
        // Bytes waiting to be sent, and the messages whose last byte is not sent yet.
        std::string send_buffer;
        struct Pending {
            // Position of the message's last byte, counted from the start of the connection.
            std::size_t end;
            Outgoing item;
        };
        std::deque<Pending> unsent;
        // Running totals of bytes for this connection. If 100 bytes were appended before a message
        // of 50, its end is 150, and it counts as sent once `sent` reaches 150.
        std::size_t appended = 0, sent = 0;
        std::vector<Outgoing> unconfirmed;  // writes sent or sending, not yet "write_queued"
        // Messages passed without an item (hello, subscribe, ping) are not put back after a
        // failure, because each connection sends its own.
        auto append = [&](std::string line, std::optional<Outgoing> item) {
            appended += line.size();
            send_buffer += line;
            if (item) unsent.push_back({appended, std::move(*item)});
        };
        try {
            fd = connect_sliced(link->host, link->port, link->stop, [&] { link->expire(owner); });
            // Stop was asked during the connect. Nothing has been taken from the queue yet, so
            // there is nothing to put back.
            if (fd < 0) break;
            append(link::encode_message(Json{{"type", "hello"}, {"token", link->token}, {"protocol", link::PROTOCOL}}), std::nullopt);
            append(link::encode_message(Json{{"type", "subscribe"}}), std::nullopt);
            std::string received;
            // How much of `received` has already been searched for a line feed.
            std::size_t scanned = 0;
            // Starting from the clock's epoch makes the first ping due at once.
            auto last_ping = SteadyClock::time_point{};
            // Counted from the connect, so the service has the full time-out for its first
            // heartbeat.
            auto last_heartbeat = SteadyClock::now();
            while (!link->stop.load()) {
                if (seconds_since(last_ping) >= PING_INTERVAL_S) {
                    append(link::encode_message(Json{{"type", "ping"}}), std::nullopt);
                    last_ping = SteadyClock::now();
                }
                // Must come before the queue is taken: a write past its age is reported as not
                // sent instead of going out late.
                link->expire(owner);
                // The queue goes out once the service answered "hello_ok": a frozen service
                // whose socket still takes bytes never gets a write it could run late.
                if (authenticated) {
                    for (Outgoing& item : link->take_all()) {
                        std::string line = item.line;
                        // The copy is made before the item is moved into append. From here the
                        // write stands in both lists until its last byte is sent, and the put-back
                        // after a failure allows for that.
                        if (!item.request_id.empty()) unconfirmed.push_back(item);
                        append(std::move(line), std::move(item));
                    }
                }
                // Checked before each wait, so silence is noticed about one slice after the
                // time-out has passed.
                if (seconds_since(last_heartbeat) > link->heartbeat_timeout_s) throw LinkFailure(NO_HEARTBEAT_TEXT);

                // POLLOUT is asked for only while bytes are waiting; an idle socket is nearly
                // always writable, and the loop would otherwise spin.
                pollfd polls[2] = {{fd, static_cast<short>(POLLIN | (send_buffer.empty() ? 0 : POLLOUT)), 0},
                                   {link->wake_fd, POLLIN, 0}};
                const int ready = ::poll(polls, 2, WAIT_SLICE_MS);
                if (ready < 0) {
                    if (errno == EINTR) continue;
                    throw LinkFailure(errno_text(errno));
                }
                if (polls[1].revents & POLLIN) link->drain_wake();
                if ((polls[0].revents & POLLOUT) && !send_buffer.empty()) {
                    // MSG_NOSIGNAL makes a closed connection come back as an error instead of a
                    // SIGPIPE, which would end the process.
                    const ssize_t n = ::send(fd, send_buffer.data(), send_buffer.size(), MSG_NOSIGNAL);
                    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                        throw LinkFailure(errno_text(errno));
                    if (n > 0) {
                        // The socket may take only part of the buffer; the rest stays for the next
                        // pass.
                        send_buffer.erase(0, static_cast<std::size_t>(n));
                        sent += static_cast<std::size_t>(n);
                        while (!unsent.empty() && unsent.front().end <= sent) unsent.pop_front();
                    }
                }
                // Hang-up and error are handled by reading too, since recv then returns the data
                // still waiting, the end of the stream or the error.
                if (polls[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                    char chunk[READ_CHUNK];
                    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n == 0) throw LinkFailure(CLOSED_TEXT);
                    if (n < 0) {
                        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) throw LinkFailure(errno_text(errno));
                        continue;
                    }
                    received.append(chunk, static_cast<std::size_t>(n));
                    std::size_t start = 0;
                    for (;;) {
                        // Searching from `scanned` avoids reading a long line again with each
                        // chunk: after 4000 bytes without a line feed, the next search starts at
                        // 4000.
                        const std::size_t nl = received.find('\n', std::max(start, scanned));
                        if (nl == std::string::npos) break;
                        // This view points into `received`, which therefore must not change until
                        // the loop over the lines is done.
                        const std::string_view line(received.data() + start, nl - start);
                        const std::size_t next = nl + 1;
                        if (line.empty() || line == "\r") {
                            start = next;
                            continue;
                        }
                        Json message;
                        try {
                            message = link::decode_line(line);
                        } catch (const std::exception& e) {
                            // One malformed line ends the connection, and what is left in the
                            // buffer goes with it.
                            throw LinkFailure(e.what());
                        }
                        start = next;
                        // A missing type, or one that is not text, becomes empty. It then matches
                        // no branch below and the message is ignored, just like an unknown type.
                        const std::string type = message.value("type", Json("")).is_string()
                                                     ? message["type"].get<std::string>()
                                                     : std::string();
                        if (type == "hello_ok") {
                            // Opens the queue: the next pass of the loop starts to send what is
                            // waiting.
                            authenticated = true;
                            Q_EMIT owner->_connection_packet(true, QString::fromUtf8(CONNECTED_TEXT));
                        } else if (type == "hello_error") {
                            const std::string error = link::field_text(message, "error");
                            throw LinkFailure(error.empty() ? AUTH_ERROR_TEXT : error);
                        } else if (type == "snapshot") {
                            auto it = message.find("payload");
                            Json payload = it != message.end() ? std::move(*it) : Json::object();
                            // The payload travels as a shared pointer to const, so the queued
                            // signal passes a whole snapshot between the threads without copying
                            // it.
                            Q_EMIT owner->_snapshot_packet(std::make_shared<const Json>(std::move(payload)));
                        } else if (type == "tag") {
                            auto it = message.find("meta");
                            Json meta = it != message.end() ? std::move(*it) : Json(nullptr);
                            Q_EMIT owner->_tag_packet(qs(link::field_text(message, "name")),
                                                      std::make_shared<const Json>(std::move(meta)));
                        } else if (type == "device") {
                            auto it = message.find("payload");
                            Json payload = it != message.end() ? std::move(*it) : Json(nullptr);
                            Q_EMIT owner->_device_packet(qs(link::field_text(message, "device_id")),
                                                         std::make_shared<const Json>(std::move(payload)));
                        } else if (type == "alarm_state") {
                            auto it = message.find("alarms");
                            Json alarms = it != message.end() ? std::move(*it) : Json(nullptr);
                            Q_EMIT owner->_alarm_packet(std::make_shared<const Json>(std::move(alarms)));
                        } else if (type == "heartbeat") {
                            // Only a heartbeat message restarts the timer; tag pushes and answers
                            // to a ping do not.
                            last_heartbeat = SteadyClock::now();
                            Q_EMIT owner->heartbeat(qs(link::field_text(message, "timestamp")));
                        } else if (type == "write_queued" || type == "error") {
                            const std::string id = link::field_text(message, "request_id");
                            const std::string error = link::field_text(message, "error");
                            if (type == "error") Q_EMIT owner->log_message(QStringLiteral("ERROR"), qs(error));
                            // An empty id matches no write, so a general error is logged without
                            // settling anything. An id that was already answered is not found
                            // either and has no further effect.
                            auto found = std::find_if(unconfirmed.begin(), unconfirmed.end(),
                                                      [&](const Outgoing& w) { return !id.empty() && w.request_id == id; });
                            if (found != unconfirmed.end()) {
                                // Outcome 0 means the service queued the write, 2 that it refused
                                // it. The tag comes from the stored write, so this has to run
                                // before the erase.
                                Q_EMIT owner->_write_packet(qs(id), qs(found->tag), type == "error" ? 2 : 0, qs(error));
                                unconfirmed.erase(found);
                            }
                        }
                    }
                    // The handled lines are removed together after the loop instead of shifting
                    // the buffer once per line.
                    received.erase(0, start);
                    // What remains has no line feed, so all of it counts as searched.
                    scanned = received.size();
                    // Measures only the unfinished line at the end; complete lines have left the
                    // buffer by now.
                    if (received.size() > MAX_LINE_BYTES) throw LinkFailure(LINE_TOO_LONG_TEXT);
                }
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (fd >= 0) ::close(fd);

        // Unconfirmed writes and messages not wholly sent go back in front of the queue.
        std::vector<Outgoing> back(unconfirmed.begin(), unconfirmed.end());
        // Writes are skipped here because `unconfirmed` already holds them; adding them again
        // would queue them twice.
        for (Pending& p : unsent)
            if (p.item.request_id.empty()) back.push_back(std::move(p.item));
        link->requeue(std::move(back));

        if (link->stop.load()) {
            if (authenticated) Q_EMIT owner->_connection_packet(false, QString::fromUtf8(STOPPED_TEXT));
            break;
        }
        if (link->logger) link->logger->warning("IPC desconectado: " + failure);
        Q_EMIT owner->_connection_packet(false, qs(failure));
        // False means that stop was asked during the wait, so no further attempt is made.
        if (!link->pause(link->reconnect_s, owner)) break;
    }
    // From here running() is false although the thread still has to be joined, which start() or
    // end_thread() does.
    link->alive.store(false);
}

// ---- main thread -------------------------------------------------------------------------

const std::set<std::string>& RemoteCommClient::local_keys() {
    // _apply_tag skips these fields, so the runtime's own configuration of a tag stays in place
    // whatever the service sends.
    static const std::set<std::string> keys{"address", "type", "driver", "device_id", "poll_ms", "writable", "description"};
    return keys;
}

const std::set<std::string>& RemoteCommClient::write_keys() {
    // The outcome fields of a write. They are held back from the service's record while the client
    // itself has something newer to say about a write.
    static const std::set<std::string> keys{"pending_write", "write_status", "write_error", "last_write_timestamp"};
    return keys;
}

// Copies the connection settings into the shared Link, so the link thread reads them there and
// uses the client only to emit signals.
RemoteCommClient::RemoteCommClient(TagStore* tag_store, std::string host_, int port_, std::string token_,
                                   double reconnect, QObject* parent)
    : QObject(parent),
      tags(tag_store),
      host(std::move(host_)),
      port(port_),
      token(std::move(token_)),
      reconnect_s(std::max(reconnect, MIN_RECONNECT_S)),
      logger(&client_logger()),
      link_(std::make_shared<Link>()) {
    link_->host = host;
    link_->port = port;
    link_->token = token;
    link_->reconnect_s = reconnect_s;
    link_->logger = logger;
    // The link thread emits these packet signals. The queued connection makes each handler run in
    // the thread this object lives in, in the order of emission.
    connect(this, &RemoteCommClient::_tag_packet, this,
            [this](const QString& name, const JsonPtr& meta) {
                const std::string tag = u8(name);
                if (tags && tags->contains(tag)) service_tags_.insert(tag);  // the service holds it
                _apply_tag(tag, meta ? *meta : Json());
            },
            Qt::QueuedConnection);
    connect(this, &RemoteCommClient::_snapshot_packet, this,
            [this](const JsonPtr& payload) { _apply_snapshot(payload ? *payload : Json()); }, Qt::QueuedConnection);
    connect(this, &RemoteCommClient::_alarm_packet, this,
            [this](const JsonPtr& alarms) { _apply_alarms(alarms ? *alarms : Json()); }, Qt::QueuedConnection);
    connect(this, &RemoteCommClient::_device_packet, this,
            [this](const QString& id, const JsonPtr& payload) {
                const std::string key = u8(id);
                // The state is stored before the signal goes out, so a slot that reads
                // device_states sees the new one.
                device_states[key] = payload ? *payload : Json(nullptr);
                Q_EMIT device_status(id, device_states[key]);
            },
            Qt::QueuedConnection);
    connect(this, &RemoteCommClient::_connection_packet, this,
            [this](bool value, const QString& message) { _set_connected(value, u8(message)); }, Qt::QueuedConnection);
    connect(this, &RemoteCommClient::_write_packet, this,
            [this](const QString& id, const QString& tag, int outcome, const QString& error) {
                _settle_write(u8(id), u8(tag), outcome, u8(error));
            },
            Qt::QueuedConnection);
    if (tags) {
        // From here on each write request of the tag table becomes a message to the service.
        connect(tags, &TagStore::write_requested, this, &RemoteCommClient::request_write);
    }
}

RemoteCommClient::~RemoteCommClient() {
    // The thread emits through this object, so it must have ended before the members are
    // destroyed.
    end_thread();
    release_mirror();
}

void RemoteCommClient::release_mirror() {
    // Lets go only if the table still points to this client; a mirror set by someone else in the
    // meantime stays.
    if (tags && tags->tag_mirror() == static_cast<TagMirror*>(this)) tags->set_tag_mirror(nullptr);
}

bool RemoteCommClient::running() const { return thread_.joinable() && link_->alive.load(); }

// The flag is set before the wake-up, so the woken thread finds it. The join then waits for the
// thread to finish its pass, and without a thread the call does nothing lasting.
void RemoteCommClient::end_thread() {
    link_->stop.store(true);
    link_->wake();
    if (thread_.joinable()) thread_.join();
}

void RemoteCommClient::set_heartbeat_timeout_s(double seconds) {
    // Zero and negative values are ignored and the current time-out stays.
    if (seconds > 0) link_->heartbeat_timeout_s = seconds;
}

void RemoteCommClient::set_write_max_age_s(double seconds) {
    if (seconds > 0) link_->write_max_age_s = seconds;
}

void RemoteCommClient::start() {
    if (running()) return;
    if (thread_.joinable()) thread_.join();  // a thread that ended by itself
    if (tags) {
        // The table learns of its mirror and goes online before rows are marked and before the
        // thread can deliver anything.
        tags->set_tag_mirror(this);
        tags->set_online_mode(true);
    }
    // Device tags are not GOOD before the service reports them; memory rows are, so far.
    if (!_connected) mark_mirrored_offline(CONNECTING_TEXT, true);
    // Both flags are set before the thread exists. With stop still true it would leave at once,
    // and setting alive afterwards could overwrite the thread's own final false.
    link_->stop.store(false);
    link_->alive.store(true);
    thread_ = std::thread(&RemoteCommClient::run_link, link_, this);
}

void RemoteCommClient::stop() {
    // Joined first, so that no new packets can arrive after the posted ones are removed and the
    // queue holds what the thread put back.
    end_thread();
    // What the ended thread handed over and the main thread has not applied yet is stale.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    // Marks the mirrored rows offline and saves the earlier state of the memory rows, which
    // release_memory_rows below gives back; this order matters.
    _set_connected(false, STOPPED_TEXT);
    // Everything still waiting is dropped, so a later start() does not send old commands. Only the
    // writes are named in the log.
    for (const Link::Outgoing& item : link_->take_all())
        if (!item.request_id.empty()) logger->info("Escritura descartada al detener: " + item.tag + " request_id=" + item.request_id);
    unconfirmed_.clear();
    awaiting_value_.clear();
    if (tags) tags->set_online_mode(false);
    release_memory_rows(true);
    release_mirror();
}

// Memory rows marked offline by the link go back to the table, with the quality and error
// they had, when the client stops or the service's snapshot shows it does not hold them:
// their values are the table's own again (device tags stay offline).
void RemoteCommClient::release_memory_rows(bool all) {
    if (!tags) return;
    // The rows to release are collected first, so offline_memory_ is no longer being walked when
    // the signals below run other code.
    std::vector<std::pair<std::string, Json>> released;
    for (auto it = offline_memory_.begin(); it != offline_memory_.end();) {
        // Without `all`, a row is given back only if mirrors() now says the service does not hold
        // it; the others stay saved.
        if (all || !mirrors(it->first)) {
            released.emplace_back(it->first, std::move(it->second));
            it = offline_memory_.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& [name, before] : released) {
        Json* row = tags->find(name);
        // A row that is gone, has another driver or is no longer offline has moved on since it was
        // marked, so the saved state is dropped.
        if (!row || row_driver(*row) != "SIM" || (*row).value("quality", Json("")) != "OFFLINE") continue;
        (*row)["quality"] = before.value("quality", Json("GOOD"));
        (*row)["error"] = before.value("error", Json(""));
        tags->notify_changed(name);
        Q_EMIT tags->meta_changed(qs(name));
    }
}

void RemoteCommClient::enqueue(std::string line, std::string request_id, std::string tag) {
    Link::Outgoing item;
    item.line = std::move(line);
    item.request_id = std::move(request_id);
    item.tag = std::move(tag);
    // The age of a write counts from this moment, whether or not the link is up.
    item.queued = SteadyClock::now();
    link_->push(std::move(item));
}

// The id is recorded before the message is queued. From this call on, incoming rows no longer
// overwrite the tag's write fields, until the answer or the expiry is settled.
void RemoteCommClient::request_write(const QString& name, const Json& value) {
    const std::string tag = u8(name);
    const std::string id = u8(QUuid::createUuid().toString(QUuid::Id128));
    unconfirmed_[tag].insert(id);
    enqueue(link::encode_message(Json{{"type", "write"}, {"tag", tag}, {"value", value}, {"request_id", id}}), id, tag);
}

// Carries no request id, so it does not expire; without a connection it waits in the queue.
void RemoteCommClient::request_snapshot() { enqueue(link::encode_message(Json{{"type", "snapshot"}})); }

void RemoteCommClient::ack_alarm(const std::string& alarm_id, const std::string& user_name) {
    enqueue(link::encode_message(Json{{"type", "alarm_ack"}, {"alarm_id", alarm_id}, {"user_name", user_name}}));
}

void RemoteCommClient::ack_all_alarms(const std::string& user_name) {
    enqueue(link::encode_message(Json{{"type", "alarm_ack_all"}, {"user_name", user_name}}));
}

void RemoteCommClient::set_alarm_mirror(RemoteAlarmMirror* mirror) {
    alarm_mirror = mirror;
    if (!mirror) return;
    // The mirror can outlive the client; its callbacks then find a null pointer and do nothing.
    QPointer<RemoteCommClient> self(this);
    mirror->ack_callback = [self](const std::string& id, const std::string& user) {
        if (self) self->ack_alarm(id, user);
    };
    mirror->ack_all_callback = [self](const std::string& user) {
        if (self) self->ack_all_alarms(user);
    };
    // Gives a newly attached mirror the alarms known so far, without waiting for the next push.
    mirror->update(active_alarms);
}

// Tells whether the service is the source of a row. A device row is mirrored, a calculated one is
// not. A memory row is assumed to be mirrored until the first snapshot; after that it must be
// among the tags the service has named.
bool RemoteCommClient::mirrors(const std::string& name) const {
    const Json* row = tags ? static_cast<const TagStore*>(tags.data())->find(name) : nullptr;
    if (!row || is_calculated(*row)) return false;
    return row_driver(*row) != "SIM" || !have_snapshot_ || service_tags_.count(name) > 0;
}

std::size_t RemoteCommClient::unconfirmed_writes(const std::string& tag) const {
    const auto it = unconfirmed_.find(tag);
    return it == unconfirmed_.end() ? 0 : it->second.size();
}

void RemoteCommClient::_set_connected(bool value, const std::string& message) {
    // A repeat of the same state and text is dropped, but a new reason for being offline passes
    // and renews the error text of the rows.
    if (value == _connected && message == _last_connection_message) return;
    _connected = value;
    _last_connection_message = message;
    Q_EMIT connected_changed(value, qs(message));
    if (!value) mark_mirrored_offline(message, false);
}

void RemoteCommClient::mark_mirrored_offline(const std::string& message, bool memory_only) {
    if (!tags) return;
    // The names are gathered first, so no row is changed or announced while the table is being
    // walked.
    std::vector<std::string> mirrored;
    tags->for_each_tag([&](const std::string& name, const Json& row) {
        if (mirrors(name) && (!memory_only || row_driver(row) == "SIM")) mirrored.push_back(name);
    });
    const std::string error = std::string(OFFLINE_PREFIX) + message;
    for (const std::string& name : mirrored) {
        Json* row = tags->find(name);
        // A slot reached by an earlier signal of this loop may have removed the row.
        if (!row) continue;
        // Saved only the first time. A second failure in a row would otherwise store "OFFLINE" as
        // the state to return to.
        if (row_driver(*row) == "SIM" && !offline_memory_.count(name))
            offline_memory_[name] = Json{{"quality", row->value("quality", Json("GOOD"))},
                                         {"error", row->value("error", Json(""))}};
        (*row)["quality"] = "OFFLINE";
        (*row)["error"] = error;
        tags->notify_changed(name);
        Q_EMIT tags->meta_changed(qs(name));
    }
}

// Copies the service's record into an existing row, field by field; it creates no rows and leaves
// fields the record lacks as they are.
void RemoteCommClient::_apply_tag(const std::string& name, const Json& record) {
    if (!tags || !record.is_object()) return;
    Json* row = tags->find(name);
    if (!row || is_calculated(*row)) return;
    // The write fields stay local while a write is unanswered, and also after its outcome was
    // decided here, so that an older record from the service cannot hide it.
    const bool keep_write = unconfirmed_writes(name) > 0 || settled_here_.count(name) > 0;
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (local_keys().count(it.key())) continue;
        if (keep_write && write_keys().count(it.key())) continue;
        (*row)[it.key()] = it.value();
    }
    // The row now carries the service's values, so the state saved before the link went offline
    // must not come back.
    offline_memory_.erase(name);
    // A memory tag's write is done once the service sends the row after taking it; the
    // service's own write fields (it commits memory writes at once) stay older than that.
    if (!keep_write && awaiting_value_.erase(name) && record.value("write_status", Json("")) != "PENDING") {
        (*row)["write_status"] = "OK";
        (*row)["write_error"] = "";
        (*row)["pending_write"] = nullptr;
        (*row)["last_write_timestamp"] = utc_now_iso();
        // Guards the "OK" just set against later records, until the service confirms a new write
        // for the tag.
        settled_here_.insert(name);
    }
    tags->notify_changed(name);
    Q_EMIT tags->meta_changed(qs(name));
}

void RemoteCommClient::_apply_snapshot(const Json& payload) {
    if (!payload.is_object()) return;
    const auto tags_it = payload.find("tags");
    if (tags_it != payload.end() && tags_it->is_object()) {
        // Rebuilt from each snapshot, so tags the service no longer holds drop out.
        service_tags_.clear();
        // mirrors() depends on this flag and on the list, and both must be complete before
        // release_memory_rows uses them below.
        have_snapshot_ = true;
        for (auto it = tags_it->begin(); it != tags_it->end(); ++it) {
            service_tags_.insert(it.key());
            _apply_tag(it.key(), it.value());
        }
        release_memory_rows(false);
    }
    const auto devices = payload.find("devices");
    // Replaces the whole set: devices missing from the snapshot are forgotten, and a snapshot
    // without devices empties it.
    device_states = devices != payload.end() && devices->is_object() ? *devices : Json::object();
    const auto alarms = payload.find("alarms");
    // Unlike devices, alarms missing from the payload leave the current list untouched.
    if (alarms != payload.end()) _apply_alarms(*alarms);
    // Announced last, when the tags and the alarms of the same snapshot are already in place.
    for (auto it = device_states.begin(); it != device_states.end(); ++it) Q_EMIT device_status(qs(it.key()), it.value());
}

void RemoteCommClient::_apply_alarms(const Json& alarms) {
    // Anything but an array, such as the null sent on when the field is missing, counts as no
    // alarms.
    active_alarms = alarms.is_array() ? alarms : Json::array();
    if (alarm_mirror) alarm_mirror->update(active_alarms);
    Q_EMIT alarm_changed(active_alarms);
}

// Closes one request. Outcome 0 is queued by the service, 1 is expired before sending and 2 is
// refused; 1 and 2 both drop the pending write in the table, with the reason as its error.
void RemoteCommClient::_settle_write(const std::string& request_id, const std::string& tag, int outcome,
                                     const std::string& error) {
    auto it = unconfirmed_.find(tag);
    if (it != unconfirmed_.end()) {
        // Only this id is closed. With two writes open on a tag, the first answer leaves one
        // behind and the write fields stay protected.
        it->second.erase(request_id);
        if (it->second.empty()) unconfirmed_.erase(it);
    }
    if (outcome == 0) {
        // The service has taken the write, so its own write fields may be shown again.
        settled_here_.erase(tag);
        const Json* row = tags ? tags->find(tag) : nullptr;
        // For a memory tag the answer is not yet the end: _apply_tag marks the write "OK" when the
        // next row of this tag arrives.
        if (row && row_driver(*row) == "SIM") awaiting_value_.insert(tag);
        return;
    }
    // The failure is known only here, so the service's next record must not overwrite it.
    settled_here_.insert(tag);
    if (!tags) return;
    if (outcome == 1) {
        logger->warning("Escritura no enviada (más de " + std::to_string(static_cast<int>(link_->write_max_age_s.load())) +
                        " s sin Communication Service): " + tag + " request_id=" + request_id);
        tags->drop_pending_write(tag, WRITE_NOT_SENT_TEXT);
    } else {
        logger->error("Escritura rechazada por Communication Service: " + tag + " request_id=" + request_id + ": " + error);
        tags->drop_pending_write(tag, error);
    }
}

}  // namespace orva
