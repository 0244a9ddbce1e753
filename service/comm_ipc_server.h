// Server side of the local link: a listener thread "ORVA-IPC" accepting TCP connections, one
// thread per session reading lines and writing that session's queue. Sessions authenticate
// with the service token; requests that need the service state (subscribe, snapshot, write,
// acknowledgements) are handed to a SessionRequests sink (the main thread's bridge).
//
// Lines of one connection are answered in order: while a request waits for the main thread,
// the session's own replies (pong, errors) are queued behind it there.
//
// Limits: lines up to 4 KiB before authentication and 1 MiB after; authentication within
// 10 s; at most 3 malformed lines before authentication; 60 s without a byte read; past any
// of them the connection is closed. Connections that have not said hello have caps of their
// own: past 8, a new connection closes the oldest of those that sent nothing yet (so idle
// local connections cannot keep a runtime out, and a burst of clients whose hello is still
// unread is not cut); past 32, the oldest whatever they sent. At most 16 authenticated
// sessions; a hello beyond them is refused.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.h"
#include "core/base/log.h"
#include "service/client_session.h"

namespace orva::service {

using SessionPtr = std::shared_ptr<ClientSession>;

// What a session hands to the service's main thread.
class SessionRequests {
public:
    virtual ~SessionRequests() = default;
    // Answers "snapshot" and, for subscribe, marks the session subscribed in the same step.
    virtual void request_snapshot(const SessionPtr& session, bool subscribe) = 0;
    // Answers "write_queued" (or an error) and writes the value.
    virtual void request_write(const SessionPtr& session, const std::string& tag, const Json& value,
                               const Json& request_id) = 0;
    virtual void request_ack(const std::string& alarm_id, const std::string& user_name) = 0;
    virtual void request_ack_all(const std::string& user_name) = 0;
    // Sends `record` to the session from the main thread, after what was handed there before.
    virtual void request_reply(const SessionPtr& session, const Json& record) = 0;
};

struct IpcLimits {
    std::size_t pre_auth_line = 4096;
    std::size_t line = 1u << 20;
    std::chrono::milliseconds auth_deadline{10000};
    std::chrono::milliseconds idle{60000};
    int pre_auth_malformed = 3;
    std::size_t pre_auth_sessions = 8;   // of connections that sent nothing yet
    std::size_t pre_auth_any = 32;       // of connections before hello, whatever they sent
    std::size_t sessions = 16;
};

class CommIpcServer {
public:
    CommIpcServer(std::string token, SessionRequests* requests, std::function<Json()> snapshot_fn,
                  Logger* logger, IpcLimits limits = {});
    ~CommIpcServer();
    CommIpcServer(const CommIpcServer&) = delete;
    CommIpcServer& operator=(const CommIpcServer&) = delete;

    // Binds and listens (no port sharing); raises IoError. Port 0 takes a free port.
    // Returns the bound port.
    int listen(const std::string& host, int port);
    // Starts the listener thread.
    void start();
    // Closes the listener and every session and joins all threads.
    void stop();
    int port() const { return port_; }

    void register_session(const SessionPtr& session);
    void remove_session(const SessionPtr& session);
    std::size_t session_count() const;
    // Sends the record to every authenticated and subscribed session; drops those that fail.
    void broadcast(const Json& record);
    Json full_snapshot() const;

    // True when `candidate` is a text equal to the token (constant time over SHA-256s).
    static bool token_matches(const Json& candidate, const std::string& token);

private:
    void accept_loop();
    void handle(const SessionPtr& session);
    // Handles one line; false ends the session once its queue is written.
    bool handle_line(const SessionPtr& session, std::string_view line, int& malformed);
    void reap_finished();
    // Before a new connection: closes the oldest sessions without hello over their cap.
    void evict_unauthenticated();
    std::size_t authenticated_count() const;
    // A reply of the session's thread, in order with what waits for the main thread.
    void reply(const SessionPtr& session, const Json& record);
    void drain_input(const SessionPtr& session);

    std::string token_;
    SessionRequests* requests_;
    std::function<Json()> snapshot_fn_;
    Logger* logger_;
    IpcLimits limits_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread listener_;
    mutable std::mutex sessions_lock_;
    std::vector<SessionPtr> sessions_;
    std::mutex threads_lock_;
    std::vector<std::pair<SessionPtr, std::thread>> threads_;
};

}  // namespace orva::service
