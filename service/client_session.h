// One client connection of the communication service: its socket, its flags and its outbound
// queue of encoded lines. Any thread appends (the main thread for pushes, the session's own
// thread for replies); only the session's thread writes to the socket, so a client that stops
// reading never blocks the main thread. A queue over its high-water mark closes the session.
#pragma once
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "core/base/json.h"

namespace orva::service {

class ClientSession {
public:
    static constexpr std::size_t kMaxQueuedBytes = 16u << 20;
    static constexpr std::size_t kMaxQueuedLines = 20000;

    ClientSession(int fd, std::string peer);
    ~ClientSession();
    ClientSession(const ClientSession&) = delete;
    ClientSession& operator=(const ClientSession&) = delete;

    // Encodes the record and queues it; false when the session is closed or the queue went
    // over its limit (the session is then closed).
    bool send(const Json& record);
    bool send_line(std::string line);
    // Queues `line` and sets `subscribed` (when asked) in one step under the lock, so that
    // every later push is ordered after it.
    bool send_snapshot(std::string line, bool subscribe);

    // Ends the connection: shuts the socket down and wakes the session's thread.
    void close();
    bool closed() const { return closed_.load(); }
    // True once the queue overflowed (the session was dropped for it).
    bool overflowed() const { return overflowed_.load(); }

    // Session-thread side: moves queued lines, in order, to the end of `out` (at least one,
    // more while `out` holds fewer than `max_bytes`), so that one write sends many; false
    // when none is queued.
    bool take_lines(std::string& out, std::size_t max_bytes);
    bool has_queued() const;
    // True once the client sent anything (read by the session's thread or waiting unread).
    bool has_input() const;
    void clear_wake();

    int fd() const { return fd_; }
    int wake_fd() const { return wake_[0]; }
    const std::string& peer() const { return peer_; }

    // Requests handed to the main thread and not answered yet: while any is, the session's
    // own replies go through the main thread too, so every line is answered in order.
    std::atomic<int> requests_in_flight{0};
    std::atomic<bool> authenticated{false};
    std::atomic<bool> received_input{false};  // the session's thread has read a byte
    std::atomic<bool> subscribed{false};
    std::atomic<bool> finished{false};  // the session's thread has ended

private:
    bool enqueue_locked(std::string line);
    void wake();

    int fd_;
    int wake_[2] = {-1, -1};
    std::string peer_;
    mutable std::mutex lock_;
    std::deque<std::string> outbound_;
    std::size_t queued_bytes_ = 0;
    std::atomic<bool> closed_{false};
    std::atomic<bool> overflowed_{false};
};

}  // namespace orva::service
