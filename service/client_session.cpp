/*
 * Holds one client's outgoing lines in a locked queue and lets other threads nudge the thread that
 * owns the socket through a non-blocking pipe. Senders append a line and write a wake byte; the
 * session's thread polls the pipe, clears it and takes the queued lines in batches. A refused line
 * closes the session, which ends that thread's loop.
 */
#include "service/client_session.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/link/link_protocol.h"

namespace orva::service {

ClientSession::ClientSession(int fd, std::string peer) : fd_(fd), peer_(std::move(peer)) {
    if (::pipe(wake_) == 0) {
        for (int end : wake_) ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
}

ClientSession::~ClientSession() {
    if (fd_ >= 0) ::close(fd_);
    for (int end : wake_) {
        if (end >= 0) ::close(end);
    }
}

bool ClientSession::send(const Json& record) { return send_line(link::encode_message(record)); }

bool ClientSession::send_line(std::string line) {
    bool ok;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ok = enqueue_locked(std::move(line));
    }
    if (ok) wake(); else close();
    return ok;
}

bool ClientSession::send_snapshot(std::string line, bool subscribe) {
    bool ok;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ok = enqueue_locked(std::move(line));
        if (ok && subscribe) subscribed.store(true);
    }
    if (ok) wake(); else close();
    return ok;
}

bool ClientSession::enqueue_locked(std::string line) {
    if (closed_.load()) return false;
    // The new line counts too: with 20000 lines already queued the next is refused, since 20001
    // exceeds kMaxQueuedLines.
    if (outbound_.size() + 1 > kMaxQueuedLines || queued_bytes_ + line.size() > kMaxQueuedBytes) {
        overflowed_.store(true);
        return false;
    }
    queued_bytes_ += line.size();
    outbound_.push_back(std::move(line));
    return true;
}

bool ClientSession::take_lines(std::string& out, std::size_t max_bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    if (outbound_.empty()) return false;
    do {
        std::string& line = outbound_.front();
        queued_bytes_ -= line.size();
        // An empty `out` takes the first line by swap, which saves copying it.
        if (out.empty()) out.swap(line);
        else out.append(line);
        outbound_.pop_front();
    } while (!outbound_.empty() && out.size() < max_bytes);
    return true;
}

bool ClientSession::has_queued() const {
    std::lock_guard<std::mutex> guard(lock_);
    return !outbound_.empty();
}

bool ClientSession::has_input() const {
    if (received_input.load()) return true;
    char byte;
    return !closed() && ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void ClientSession::close() {
    // Only the first caller shuts the socket down. The descriptor stays open until the destructor,
    // so a thread still polling it never meets a reused number.
    if (closed_.exchange(true)) return;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    wake();
}

void ClientSession::wake() {
    if (wake_[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &byte, 1);  // a full pipe is already awake
}

void ClientSession::clear_wake() {
    char buffer[64];
    while (wake_[0] >= 0 && ::read(wake_[0], buffer, sizeof buffer) > 0) {
    }
}

}  // namespace orva::service
