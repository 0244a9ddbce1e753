// The supervisor's one-per-machine guard: a TCP socket bound to 127.0.0.1:37659 with
// address reuse off, listening with a backlog of 1 and never accepting. Any local program
// can hold the port first; the error then names the port.
#pragma once

namespace orva::supervisor {

inline constexpr int SUPERVISOR_PORT = 37659;

class SingleInstance {
public:
    // Takes the port; raises Error naming the port when it is taken.
    explicit SingleInstance(int port = SUPERVISOR_PORT);
    ~SingleInstance() { close(); }
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;
    void close();
private:
    int fd_ = -1;
};

}  // namespace orva::supervisor
