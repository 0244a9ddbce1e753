// Modbus peers for tests and benchmarks, built on libmodbus itself:
//  - ModbusTestServer: a TCP server on 127.0.0.1 (port 0 picks a free one) in a thread of
//    its own, serving any number of links, with fault modes (slow answer, exception
//    answer, dropped link, silence) for the next n requests; stop() and start(port) kill
//    and restart it on the same port, keeping its tables.
//  - SocatPtyPair: two linked pseudo-terminals made by a socat child process, ended by
//    its pid.
//  - ModbusRtuTestServer: an RTU server on one end of such a pair.
#pragma once
#include <modbus/modbus.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Plays the device side of a Modbus link. Each server pairs a set of register tables with a thread
// that receives a request, counts it and answers from those tables, while the test thread sets and
// reads the same tables through locked accessors. The stop flag and request counter are atomics
// and the fault settings have a mutex of their own, but the list of TCP links has no lock and
// belongs to the server thread until it is joined. For RTU the pty pair must exist before the
// server opens its end.
extern char** environ;

namespace orva::test {

// The tables both servers serve, guarded by one lock.
class ModbusTables {
public:
    ModbusTables() : map_(modbus_mapping_new(1000, 1000, 1000, 1000)) {
        if (!map_) throw std::runtime_error("modbus_mapping_new failed");
    }
    ~ModbusTables() { modbus_mapping_free(map_); }
    ModbusTables(const ModbusTables&) = delete;
    ModbusTables& operator=(const ModbusTables&) = delete;

    // Equals the four sizes given to modbus_mapping_new, so valid indexes are 0 to 999. The
    // accessors don't check the index.
    static constexpr int SIZE = 1000;
    void set_holding(int i, std::uint16_t v) { std::lock_guard<std::mutex> l(mutex_); map_->tab_registers[i] = v; }
    std::uint16_t holding(int i) const { std::lock_guard<std::mutex> l(mutex_); return map_->tab_registers[i]; }
    void set_input(int i, std::uint16_t v) { std::lock_guard<std::mutex> l(mutex_); map_->tab_input_registers[i] = v; }
    void set_coil(int i, bool v) { std::lock_guard<std::mutex> l(mutex_); map_->tab_bits[i] = v ? 1 : 0; }
    bool coil(int i) const { std::lock_guard<std::mutex> l(mutex_); return map_->tab_bits[i] != 0; }
    void set_discrete(int i, bool v) { std::lock_guard<std::mutex> l(mutex_); map_->tab_input_bits[i] = v ? 1 : 0; }

    // Holds the table lock for the whole reply, so a request over several registers can't
    // interleave with one setter. Two setter calls are two locks: a poll may see the first half of
    // a 32-bit value new and the second half old.
    int reply(modbus_t* ctx, const std::uint8_t* query, int length) {
        std::lock_guard<std::mutex> l(mutex_);
        return modbus_reply(ctx, query, length, map_);
    }

private:
    mutable std::mutex mutex_;
    modbus_mapping_t* map_;
};

class ModbusTestServer : public ModbusTables {
public:
    enum class Fault { None, Slow, Exception, Drop, Silent };

    explicit ModbusTestServer(int port = 0) { start(port); }
    // The thread works on tables owned by the base class, so it must be joined here, before the
    // base destructor frees them.
    ~ModbusTestServer() { stop(); }

    int port() const { return port_; }
    // Requests received (answered or not).
    int requests() const { return requests_.load(); }

    // The next `count` requests (-1: all) meet the fault; Slow answers after `delay_ms`.
    void set_fault(Fault fault, int count = -1, int delay_ms = 0) {
        std::lock_guard<std::mutex> l(fault_mutex_);
        fault_ = fault;
        fault_count_ = count;
        delay_ms_ = delay_ms;
    }

    // Stops a running server first, because assigning to a thread that is still joinable would end
    // the program. Tables, request count and a pending fault carry over from the earlier run.
    void start(int port) {
        stop();
        ctx_ = modbus_new_tcp("127.0.0.1", port);
        if (!ctx_) throw std::runtime_error("modbus_new_tcp failed");
        // Zero seconds and 200000 microseconds: a link with nothing to read holds the loop, and so
        // stop(), for about 200 ms at most.
        modbus_set_indication_timeout(ctx_, 0, 200000);
        listen_fd_ = modbus_tcp_listen(ctx_, 16);
        if (listen_fd_ < 0) {
            modbus_free(ctx_);
            ctx_ = nullptr;
            throw std::runtime_error(std::string("modbus_tcp_listen: ") + modbus_strerror(errno));
        }
        // With port 0 the kernel chooses the port, so the real one is read back from the bound
        // socket, where it is stored in network byte order.
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // stop() leaves the flag set. Without this reset the new thread would leave its loop at
        // once.
        stop_ = false;
        thread_ = std::thread([this] { run(); });
    }

    // Closes the listening socket and every link.
    void stop() {
        // Makes a second call harmless, such as the destructor after an explicit stop().
        if (!thread_.joinable()) return;
        stop_ = true;
        // The join comes before the closing below, since the thread polls and edits clients_
        // without a lock.
        thread_.join();
        for (int fd : clients_) ::close(fd);
        clients_.clear();
        ::close(listen_fd_);
        listen_fd_ = -1;
        modbus_free(ctx_);
        ctx_ = nullptr;
    }

private:
    // The fault for the request now arriving.
    Fault take_fault(int* delay_ms) {
        std::lock_guard<std::mutex> l(fault_mutex_);
        *delay_ms = delay_ms_;
        // A count of 2 goes 2, 1, 0 and then requests are answered normally again. A count of -1
        // is neither zero nor positive, so it is never used up.
        if (fault_ == Fault::None || fault_count_ == 0) return Fault::None;
        if (fault_count_ > 0) --fault_count_;
        return fault_;
    }

    void run() {
        std::vector<std::uint8_t> query(MODBUS_TCP_MAX_ADU_LENGTH);
        while (!stop_) {
            // Built anew on each pass because links come and go. Entry 0 is the listening socket
            // and the links follow it.
            std::vector<pollfd> fds;
            fds.push_back({listen_fd_, POLLIN, 0});
            for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
            // The 20 ms limit lets the loop look at stop_ again even when no client sends
            // anything.
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept(listen_fd_, nullptr, nullptr);
                if (fd >= 0) clients_.push_back(fd);
            }
            // Walks the fds snapshot and not clients_, so close_client may erase from clients_
            // during the loop. A link accepted just above is first served on the next pass.
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const int fd = fds[i].fd;
                // The one context serves all links, so it has to point at this link's socket
                // before both the receive and the reply.
                modbus_set_socket(ctx_, fd);
                const int rc = modbus_receive(ctx_, query.data());
                // Zero means a message to ignore and keeps the link; a negative result, as when
                // the client has closed, ends it.
                if (rc <= 0) {
                    if (rc < 0) close_client(fd);
                    continue;
                }
                ++requests_;
                int delay = 0;
                switch (take_fault(&delay)) {
                case Fault::None:
                    reply(ctx_, query.data(), rc);
                    break;
                case Fault::Slow:
                    // Sleeps in the only server thread, so the other links wait as well.
                    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                    reply(ctx_, query.data(), rc);
                    break;
                case Fault::Exception:
                    // Only the exception goes out; the tables are not touched, so a write request
                    // leaves the register as it was.
                    modbus_reply_exception(ctx_, query.data(), MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE);
                    break;
                case Fault::Drop:
                    close_client(fd);
                    break;
                // The request has been read and the link stays open, so the client learns of the
                // trouble only through its own time-out.
                case Fault::Silent:
                    break;
                }
            }
        }
    }

    // The number must leave the list along with the close, since the kernel may give the same
    // number to the next accepted link.
    void close_client(int fd) {
        ::close(fd);
        clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
    }

    modbus_t* ctx_ = nullptr;
    int listen_fd_ = -1;
    int port_ = 0;
    std::vector<int> clients_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex fault_mutex_;
    Fault fault_ = Fault::None;
    int fault_count_ = 0;
    int delay_ms_ = 0;
};

// socat -d -d pty,raw,echo=0,link=<dir>/ttyA pty,raw,echo=0,link=<dir>/ttyB
class SocatPtyPair {
public:
    explicit SocatPtyPair(const std::string& dir) : a_(dir + "/ttyA"), b_(dir + "/ttyB") {
        const std::string left = "pty,raw,echo=0,link=" + a_;
        const std::string right = "pty,raw,echo=0,link=" + b_;
        const char* argv[] = {"socat", left.c_str(), right.c_str(), nullptr};
        if (posix_spawnp(&pid_, "socat", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            throw std::runtime_error("socat could not be started");
        // A successful spawn says only that the process exists; socat makes the links a little
        // later. stat follows a link, so the wait also covers the terminal behind it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        struct stat st;
        while (::stat(a_.c_str(), &st) != 0 || ::stat(b_.c_str(), &st) != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                // The destructor doesn't run when the constructor throws, so the child has to be
                // ended and reaped here.
                end();
                throw std::runtime_error("socat made no pty pair");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // socat ends when the last holder of one end closes it; a client that reconnects
        // closes its end, so the pair keeps both ends open (it never reads them).
        hold_a_ = ::open(a_.c_str(), O_RDWR | O_NOCTTY);
        hold_b_ = ::open(b_.c_str(), O_RDWR | O_NOCTTY);
    }
    ~SocatPtyPair() { end(); }
    const std::string& a() const { return a_; }
    const std::string& b() const { return b_; }
    pid_t pid() const { return pid_; }

private:
    void end() {
        if (hold_a_ >= 0) ::close(hold_a_);
        if (hold_b_ >= 0) ::close(hold_b_);
        hold_a_ = hold_b_ = -1;
        // Guards kill(): a pid of -1 would signal every process this user may signal. It also
        // makes a second call do nothing.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    std::string a_, b_;
    pid_t pid_ = -1;
    int hold_a_ = -1, hold_b_ = -1;
};

class ModbusRtuTestServer : public ModbusTables {
public:
    ModbusRtuTestServer(const std::string& device, int unit_id) {
        ctx_ = modbus_new_rtu(device.c_str(), 19200, 'N', 8, 1);
        if (!ctx_) throw std::runtime_error("modbus_new_rtu failed");
        // For a request to another unit id modbus_receive returns 0, so run() neither counts nor
        // answers it and the client times out.
        modbus_set_slave(ctx_, unit_id);
        // 100 ms without a request ends the receive, which bounds how long the destructor waits
        // for the thread.
        modbus_set_indication_timeout(ctx_, 0, 100000);
        if (modbus_connect(ctx_) == -1) {
            modbus_free(ctx_);
            throw std::runtime_error(std::string("RTU server: ") + modbus_strerror(errno));
        }
        thread_ = std::thread([this] { run(); });
    }
    ~ModbusRtuTestServer() {
        stop_ = true;
        thread_.join();
        modbus_close(ctx_);
        modbus_free(ctx_);
    }
    int requests() const { return requests_.load(); }

private:
    void run() {
        std::vector<std::uint8_t> query(MODBUS_RTU_MAX_ADU_LENGTH);
        while (!stop_) {
            const int rc = modbus_receive(ctx_, query.data());
            if (rc > 0) {
                ++requests_;
                reply(ctx_, query.data(), rc);
            } else if (rc < 0 && errno != ETIMEDOUT) {
                // An idle time-out is normal and just loops. After another error, such as a bad
                // checksum, leftover bytes are dropped so that the next frame starts clean, and
                // the pause keeps a failing line from spinning.
                modbus_flush(ctx_);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    modbus_t* ctx_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
};

}  // namespace orva::test
