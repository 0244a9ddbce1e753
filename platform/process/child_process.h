// A child program started in its own process group, with a plain reaper instead of an event
// loop: poll() for the exit, terminate() for an orderly stop with a forced kill after a grace.
// On Linux the child gets PR_SET_PDEATHSIG(SIGTERM), so it does not outlive its parent.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orva::platform {

struct ChildOptions {
    std::string program;                 // path of the executable
    std::vector<std::string> arguments;  // without the program itself
    std::string working_dir;             // empty: the parent's
    std::vector<std::pair<std::string, std::string>> environment;  // added or replaced
};

class ChildProcess {
public:
    // Starts the program; raises Error when it cannot be started (missing, not executable).
    explicit ChildProcess(const ChildOptions& options);
    // Ends a child still running (SIGKILL to its group) and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    // The exit code, or minus the signal that ended it; nullopt while it runs.
    std::optional<int> poll();
    bool running() { return !poll().has_value(); }
    // SIGTERM, up to `grace` for it to end, then SIGKILL to the whole group; reaps it.
    // Answers the exit code as poll() gives it.
    int terminate(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // Waits up to `limit` for the child to end on its own.
    std::optional<int> wait_for(std::chrono::milliseconds limit);

private:
    int pid_ = -1;
    std::optional<int> exit_;
};

struct CapturedRun {
    int exit_code = -1;  // minus the signal; -1 also when the time-out ended it
    bool timed_out = false;
    std::string output;  // standard output, else error output, trimmed
};

// Runs a program to its end with its output captured; kills it after `timeout`.
// Raises Error when it cannot be started.
CapturedRun run_captured(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds timeout);

}  // namespace orva::platform
