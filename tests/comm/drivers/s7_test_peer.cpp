// Wire facts the proxy reads (TPKT, RFC 1006; COTP, ISO 8073; S7 job header):
//   TPKT   03 00 len(2)
//   COTP CR: LI E0 dst-ref(2) src-ref(2) class, then parameters code len value:
//            C1 calling (local) TSAP, C2 called (remote) TSAP, C0 TPDU size
//   COTP DT: 02 F0 80, then S7: 32 rosctr(1) 0000 ref(2) parlen(2) datalen(2),
//            read job parameters: 04 count, item 12 0A 10 ts(1) amount(2) db(2) area(1) addr(3)
#include "tests/comm/drivers/s7_test_peer.h"

#include "tests/support/net_helpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <snap7.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTcpServer>
#include <stdexcept>

namespace orva::test {

namespace {

// Runs a Snap7 server on loopback whose memory is shared with the test, and a TCP proxy that can
// stand in front of it to watch and disturb S7 sessions. Snap7 calls the two free functions below
// with the server object as user pointer; they forward to on_event, which records reads under the
// mutex and then runs the test's hook. The proxy uses one accepting thread and one thread per
// client connection, and inspects client bytes before passing them on. The server must exist
// first, because the proxy is built with its port.
void S7API read_event(void* user, PSrvEvent e, int) {
    static_cast<S7TestServer*>(user)->on_event(true, static_cast<int>(e->EvtCode), e->EvtParam1,
                                               e->EvtParam2, e->EvtParam3, e->EvtParam4);
}

// The general callback also reports events such as connections, so whatever is not a data write is
// dropped here and on_event can treat a non-read as a write.
void S7API any_event(void* user, PSrvEvent e, int) {
    if (e->EvtCode != evcDataWrite) return;
    static_cast<S7TestServer*>(user)->on_event(false, static_cast<int>(e->EvtCode), e->EvtParam1,
                                               e->EvtParam2, e->EvtParam3, e->EvtParam4);
}

}  // namespace

S7TestServer::S7TestServer(int pdu) : S7TestServer(pdu, {{1, 4096}, {2, 4096}, {3, 4096}}) {}

S7TestServer::S7TestServer(int pdu, const std::vector<std::pair<int, int>>& blocks)
    : mk_(1024), pe_(1024), pa_(1024) {
    S7Object s = Srv_Create();
    server_ = static_cast<std::uintptr_t>(s);
    for (const auto& [number, size] : blocks) {
        // Snap7 keeps the raw pointer, so the vectors must not be resized after registration. Map
        // nodes stay put when further blocks are added, which keeps earlier pointers valid.
        auto& memory = dbs_[number];
        memory.assign(static_cast<std::size_t>(size), 0);
        Srv_RegisterArea(s, srvAreaDB, static_cast<word>(number), memory.data(), size);
    }
    Srv_RegisterArea(s, srvAreaMK, 0, mk_.data(), static_cast<int>(mk_.size()));
    Srv_RegisterArea(s, srvAreaPE, 0, pe_.data(), static_cast<int>(pe_.size()));
    Srv_RegisterArea(s, srvAreaPA, 0, pa_.data(), static_cast<int>(pa_.size()));
    // With 0 the library's own PDU size stays in force. The value is set before the server starts.
    if (pdu > 0) {
        int p = pdu;
        Srv_SetParam(s, p_i32_PDURequest, &p);
    }
    Srv_SetReadEventsCallback(s, read_event, this);
    Srv_SetEventsCallback(s, any_event, this);
    int started = -1;
    // A port reported free may be taken by the time the server binds it, so each of up to ten
    // attempts picks a new one.
    for (int attempt = 0; attempt < 10 && started != 0; ++attempt) {
        port_ = test::free_loopback_port();
        word p = static_cast<word>(port_);
        Srv_SetParam(s, p_u16_LocalPort, &p);
        started = Srv_StartTo(s, "127.0.0.1");
    }
    if (started != 0) throw std::runtime_error("Snap7 server did not start");
}

S7TestServer::~S7TestServer() {
    // Stopping comes first, so that no server thread still uses the blocks, hooks or mutex when
    // the members are destroyed. Srv_Destroy takes the handle's address, hence the local copy.
    S7Object s = static_cast<S7Object>(server_);
    Srv_Stop(s);
    Srv_Destroy(&s);
}

// Returns the live memory the server reads and writes. A number that was not registered throws
// std::out_of_range.
std::uint8_t* S7TestServer::db(int number) { return dbs_.at(number).data(); }

std::vector<S7TestServer::Request> S7TestServer::reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}

void S7TestServer::clear_reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.clear();
}

void S7TestServer::set_on_write(std::function<void(const Request&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_write_ = std::move(hook);
}

void S7TestServer::set_on_read(std::function<void(const Request&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_read_ = std::move(hook);
}

// The hook is copied under the lock and called after its release, so a hook may itself call
// reads() or replace a hook without deadlock.
void S7TestServer::on_event(bool is_read, int, int area, int db, int start, int size) {
    std::function<void(const Request&)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (is_read) reads_.push_back({area, db, start, size});
        hook = is_read ? on_read_ : on_write_;
    }
    if (hook) hook({area, db, start, size});
}

DeviceConfig S7TestServer::device(const std::string& name) const {
    Json fields = Json::object();
    fields["name"] = name;
    fields["driver"] = "SIEMENS_S7";
    fields["params"] = Json{{"host", "127.0.0.1"},
                            {"port", port_},
                            {"orva_identity_beacon", false},
                            {"write_verify_delay_ms", -1}};
    return DeviceConfig(fields);
}

// ---- proxy ----

S7WireProxy::S7WireProxy(int target_port) : target_port_(target_port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port is left at 0, so the kernel chooses a free one, and getsockname reads it back for
    // port().
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

S7WireProxy::~S7WireProxy() {
    // The acceptor is joined before the pipes are collected, since until then it may still add
    // one.
    stop_ = true;
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> pipes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The threads are moved out and joined without the lock, because pipe_loop takes the same
        // mutex to record a request and would otherwise never finish.
        pipes.swap(pipes_);
    }
    for (auto& t : pipes) t.join();
}

std::vector<S7WireProxy::Tsaps> S7WireProxy::connection_requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void S7WireProxy::set_refuse(std::function<bool(const Tsaps&)> rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuse_ = std::move(rule);
}

void S7WireProxy::accept_loop() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The 50 ms timeout bounds how long a stop goes unnoticed; a blocking accept would hang
        // the destructor's join.
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        pipes_.emplace_back([this, fd] { pipe_loop(fd); });
    }
}

void S7WireProxy::pipe_loop(int client_fd) {
    const int server_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(target_port_));
    if (::connect(server_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(server_fd);
        ::close(client_fd);
        return;
    }
    std::uint8_t buf[4096];
    bool open = true;
    // Each pipe remembers the drop count at its start. A later drop_links() changes the count and
    // ends the pipe, while connections piped afterwards start from the new value.
    const int generation = drops_.load();
    while (open && !stop_ && drops_.load() == generation) {
        pollfd p[2] = {{client_fd, POLLIN, 0}, {server_fd, POLLIN, 0}};
        if (::poll(p, 2, 50) <= 0) continue;
        for (int side = 0; side < 2 && open; ++side) {
            if (!(p[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const int from = side == 0 ? client_fd : server_fd;
            const int to = side == 0 ? server_fd : client_fd;
            const ssize_t n = ::recv(from, buf, sizeof buf, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            // The bytes are read and discarded, so a peer's close is still noticed. Connection
            // requests swallowed here are not recorded either.
            if (black_hole) continue;
            if (side == 0) {
                // Client to server: look at each whole TPKT in the chunk.
                for (ssize_t at = 0; at + 4 <= n;) {
                    const int len = (buf[at + 2] << 8) | buf[at + 3];
                    // Inspection ends at a packet that is too short or runs past the chunk; the
                    // chunk is still forwarded as received.
                    if (len < 7 || at + len > n) break;
                    const std::uint8_t* t = buf + at;
                    if (t[5] == 0xE0) {
                        Tsaps tsaps{-1, -1};
                        // Parameters start at byte 11 and end at 5 + LI. With LI 17 the end is 22:
                        // C1 02 01 00 at byte 11 gives local 0x0100, and q moves on to 15. A TSAP
                        // that is absent stays -1.
                        for (int q = 11; q + 2 <= 5 + t[4] && q + 2 <= len;) {
                            const int code = t[q], plen = t[q + 1];
                            if (plen == 2 && code == 0xC1) tsaps.local = (t[q + 2] << 8) | t[q + 3];
                            if (plen == 2 && code == 0xC2) tsaps.remote = (t[q + 2] << 8) | t[q + 3];
                            q += 2 + plen;
                        }
                        bool refuse = false;
                        {
                            std::lock_guard<std::mutex> lock(mutex_);
                            requests_.push_back(tsaps);
                            // The rule runs with the mutex held, so it must not call
                            // connection_requests() or set_refuse().
                            refuse = refuse_ && refuse_(tsaps);
                        }
                        if (refuse) open = false;
                    } else if (t[5] == 0xF0 && len >= 25 && t[7] == 0x32 && t[8] == 0x01 && t[17] == 0x04) {
                        // The S7 header starts at byte 7 and the function code is at 17, which
                        // puts the first item's amount at 23 and 24; len >= 25 guarantees both are
                        // there.
                        const int amount = (t[23] << 8) | t[24];
                        if (close_reads_above > 0 && amount > close_reads_above) {
                            ++closed_on_large_read;
                            open = false;
                        }
                    }
                    at += len;
                }
                // Leaving before the send means the server never sees the refused request or the
                // large read.
                if (!open) break;
            }
            // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
            // would kill the test process.
            if (::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) open = false;
        }
    }
    ::close(server_fd);
    ::close(client_fd);
}

}  // namespace orva::test
