// A small HTTP/1.1 peer on 127.0.0.1 and a free port, served from a thread of its own, for
// the installed functional gate: every POST is answered with the configured status and the
// body {"ok":true} after its JSON object is kept (an empty body counts as {}); any other
// request gets 405. One request per connection ("Connection: close"), no request log.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base/json.h"

namespace orva {

class LoopbackHttpPeer {
public:
    // Binds and starts serving; raises ConnectionError when no port can be bound.
    explicit LoopbackHttpPeer(int status = 200);
    ~LoopbackHttpPeer();
    LoopbackHttpPeer(const LoopbackHttpPeer&) = delete;
    LoopbackHttpPeer& operator=(const LoopbackHttpPeer&) = delete;

    int port() const { return port_; }
    // Ends the serving thread and closes the socket (idempotent).
    void stop();
    // The objects posted so far.
    std::vector<Json> received() const;

private:
    void serve();
    void answer(int client);

    int status_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Json> received_;
    std::thread thread_;
};

}  // namespace orva
