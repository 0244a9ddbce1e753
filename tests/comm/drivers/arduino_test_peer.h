// Test peer of the Arduino driver: a socat pseudo-terminal pair (the driver opens one end
// by path) and a scripted board on the other end, on a thread of the test process.
// Killing socat unplugs the board; restart() plugs it back on the same paths.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QUuid>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that socat
// inherits the environment of the test process.
extern char** environ;

namespace orva::test {

// Owns one socat child and the two links it creates. The paths are fixed at construction, so
// stop() followed by start() brings the line back under the names both ends already know. Copying
// is disabled because two owners would kill the same pid and remove the same links.
class SocatPair {
public:
    explicit SocatPair(const std::string& dir) {
        // Twelve hex digits of a fresh UUID keep pairs that share a directory from colliding.
        const std::string tag = QUuid::createUuid().toString(QUuid::Id128).left(12).toStdString();
        hmi_path = dir + "/ard_" + tag + "_hmi";
        board_path = dir + "/ard_" + tag + "_board";
        log_path = dir + "/socat_" + tag + ".log";
        start();
    }
    ~SocatPair() { stop(); }
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;

    // Starts socat and waits until both links exist; false when they never appear.
    bool start() {
        // Raw mode without echo keeps the terminal layer from translating CR and LF or sending
        // lines back to their writer, so both ends see the exact bytes.
        const std::string a = "pty,raw,echo=0,link=" + hmi_path;
        const std::string b = "pty,raw,echo=0,link=" + board_path;
        const char* argv[] = {"socat", "-d", "-d", a.c_str(), b.c_str(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptor 2 is redirected in the child only. Appending keeps the log of earlier runs
        // when the pair is started again.
        posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // posix_spawnp returns the error number itself instead of setting errno, hence the test
        // against 0.
        const int rc = posix_spawnp(&pid_, "socat", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            // The pid is unspecified after a failed spawn; -1 keeps stop() from signalling an
            // unrelated process.
            pid_ = -1;
            return false;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        struct stat st {};
        while (std::chrono::steady_clock::now() < until) {
            // stat follows the links, so this holds only once the terminals behind them exist too.
            if (::stat(hmi_path.c_str(), &st) == 0 && ::stat(board_path.c_str(), &st) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // After the timeout pid_ is still set, so stop() can end the child.
        return false;
    }

    // Kills socat (by its pid) and waits for it: the board is unplugged.
    void stop() {
        // Makes a second stop() harmless, and matters for the signal too: kill with 0 or -1 would
        // reach a whole group of processes.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Once the child is reaped the system may reuse its pid, so it must be forgotten. Removing
        // the links lets the next start() wait for new ones instead of finding the old.
        pid_ = -1;
        ::unlink(hmi_path.c_str());
        ::unlink(board_path.c_str());
    }

    // Tells that a child was spawned and stop() has not been called since; it does not query the
    // process.
    bool running() const { return pid_ > 0; }

    std::string hmi_path;
    std::string board_path;
    std::string log_path;

private:
    pid_t pid_ = -1;
};

// The board side. `script` maps each received line (without its line feed) to the raw
// chunks to send back (the test writes the "\r\n" itself, or not). The default script is
// a bridge with four variables.
class ScriptedBoard {
public:
    using Script = std::function<std::vector<std::string>(const std::string& line)>;

    // All three are kept as the text that goes on the wire. bridge() accepts a SET only when
    // access is exactly "RW".
    struct Var {
        std::string type;
        std::string access;
        std::string value;
    };

    explicit ScriptedBoard(std::string path) : path_(std::move(path)) {
        vars_["temperatura"] = {"FLOAT", "R", "22.5"};
        vars_["marcha"] = {"BOOL", "RW", "0"};
        vars_["nombre"] = {"STRING", "RW", "Uno"};
        vars_["contador"] = {"INT", "RW", "7"};
        order_ = {"temperatura", "marcha", "nombre", "contador"};
        // Started last, because the loop may read the variables at once and they are filled above
        // without the lock.
        thread_ = std::thread([this] { loop(); });
    }
    ~ScriptedBoard() {
        // The order matters: the flag ends the loop, join waits for it, and only then can fd_ be
        // closed, since the thread uses it without a lock.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    ScriptedBoard(const ScriptedBoard&) = delete;
    ScriptedBoard& operator=(const ScriptedBoard&) = delete;

    // Applies from the next line handled; an empty Script brings bridge() back. The script runs on
    // the board's thread with mutex_ held, so it must not call set_script, set_var, received or
    // clear_received, which would lock the same mutex again.
    void set_script(Script s) {
        std::lock_guard<std::mutex> g(mutex_);
        script_ = std::move(s);
    }
    void set_var(const std::string& name, Var v) {
        std::lock_guard<std::mutex> g(mutex_);
        // A new name goes to the end of the listing; replacing an existing variable keeps its
        // place.
        if (!vars_.count(name)) order_.push_back(name);
        vars_[name] = std::move(v);
    }
    std::vector<std::string> received() {
        std::lock_guard<std::mutex> g(mutex_);
        return received_;
    }
    void clear_received() {
        std::lock_guard<std::mutex> g(mutex_);
        received_.clear();
    }
    // Waits until the board holds its end of the line.
    bool wait_open(int ms = 3000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (open_) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Waits until `n` lines have arrived.
    bool wait_received(std::size_t n, int ms = 3000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            // Counts lines since the last clear_received(). A line is recorded before its answer
            // is sent, so reaching n does not mean the answer has arrived.
            if (received().size() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // The answer of a working bridge.
    std::vector<std::string> bridge(const std::string& line) {
        // Takes no lock: loop() already holds mutex_ when it calls this, so a script can also
        // delegate to it the lines it does not handle itself.
        auto parts = split(line);
        if (parts.size() < 2 || parts[0] != "ORVA") return {};
        const std::string& cmd = parts[1];
        if (cmd == "HELLO") return {"ORVA|HELLO|1|Uno R3\r\n"};
        std::vector<std::string> out;
        if (cmd == "LIST") {
            // Walks order_ because the map would list the names alphabetically. The first default
            // line is "ORVA|VAR|temperatura|FLOAT|R|22.5"; GETALL sends VAL lines without the
            // access field.
            for (const auto& n : order_) {
                const Var& v = vars_[n];
                out.push_back("ORVA|VAR|" + n + "|" + v.type + "|" + v.access + "|" + v.value + "\r\n");
            }
            out.push_back("ORVA|END\r\n");
            return out;
        }
        if (cmd == "GETALL") {
            for (const auto& n : order_) {
                const Var& v = vars_[n];
                out.push_back("ORVA|VAL|" + n + "|" + v.type + "|" + v.value + "\r\n");
            }
            out.push_back("ORVA|END\r\n");
            return out;
        }
        // A GET or SET with too few fields skips its branch and ends in the unknown-command
        // answer.
        if (cmd == "GET" && parts.size() >= 3) {
            auto it = vars_.find(parts[2]);
            if (it == vars_.end()) return {"ORVA|ERR|Variable desconocida|" + parts[2] + "\r\n"};
            return {"ORVA|VAL|" + parts[2] + "|" + it->second.type + "|" + it->second.value + "\r\n"};
        }
        if (cmd == "SET" && parts.size() >= 4) {
            auto it = vars_.find(parts[2]);
            if (it == vars_.end()) return {"ORVA|ERR|Variable desconocida\r\n"};
            if (it->second.access != "RW") return {"ORVA|ERR|Solo lectura\r\n"};
            // Stored as received, without checking it against the type, so a later GET returns the
            // same text.
            it->second.value = parts[3];
            return {"ORVA|ACK|" + parts[2] + "|" + it->second.type + "|" + parts[3] + "\r\n"};
        }
        return {"ORVA|ERR|Comando desconocido\r\n"};
    }

    // Empty fields are kept: "a||" gives "a", "" and "". Even an empty line gives one field, so
    // the result is never empty.
    static std::vector<std::string> split(const std::string& line) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (true) {
            const std::size_t bar = line.find('|', start);
            parts.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        return parts;
    }

private:
    void loop() {
        std::string buffer;
        while (!stop_) {
            if (fd_ < 0) {
                // O_NOCTTY keeps the terminal from becoming the controlling one of the test
                // process. O_NONBLOCK keeps reads and writes from blocking the thread, which has
                // to keep checking stop_.
                fd_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                if (fd_ < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                // Half a line left from before an unplug must not be joined to the first line
                // after it.
                buffer.clear();
                open_ = true;
            }
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms timeout bounds how long the destructor waits on an idle line.
            const int n = ::poll(&p, 1, 20);
            if (n <= 0) continue;
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // Unplugged: wait for socat to come back.
                ::close(fd_);
                fd_ = -1;
                open_ = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            char chunk[4096];
            const ssize_t got = ::read(fd_, chunk, sizeof chunk);
            if (got <= 0) continue;
            buffer.append(chunk, static_cast<std::size_t>(got));
            std::size_t lf;
            // One read may bring part of a line or several lines. Each complete one is handled in
            // turn, and a remainder such as "ORVA|HE" waits in the buffer for the rest.
            while ((lf = buffer.find('\n')) != std::string::npos) {
                const std::string line = buffer.substr(0, lf);
                buffer.erase(0, lf + 1);
                std::vector<std::string> answer;
                {
                    // Covers recording and answering but not sending, so the test can call
                    // received() or set_var() while a slow write is in progress.
                    std::lock_guard<std::mutex> g(mutex_);
                    received_.push_back(line);
                    answer = script_ ? script_(line) : bridge(line);
                }
                for (const std::string& a : answer) send(a);
            }
        }
    }

    void send(const std::string& bytes) {
        std::size_t done = 0;
        // A short write resumes at done. Checking stop_ here lets the destructor finish even when
        // nobody reads the other end and the terminal's buffer stays full.
        while (done < bytes.size() && fd_ >= 0 && !stop_) {
            const ssize_t w = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (w > 0) {
                done += static_cast<std::size_t>(w);
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (w < 0 && errno != EAGAIN) return;
            }
        }
    }

    std::string path_;
    std::atomic<bool> stop_{false};
    // Mirrors whether fd_ is open, so that wait_open() need not touch the descriptor from another
    // thread.
    std::atomic<bool> open_{false};
    int fd_ = -1;
    // Guards script_, vars_, order_ and received_, which the test and the board's thread share.
    std::mutex mutex_;
    Script script_;
    std::map<std::string, Var> vars_;
    std::vector<std::string> order_;
    std::vector<std::string> received_;
    std::thread thread_;
};

}  // namespace orva::test
