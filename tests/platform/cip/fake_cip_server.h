// An EtherNet/IP CIP server for tests, header-only, with a parser of its own (it shares no
// code with the client): RegisterSession / UnRegisterSession, SendRRData, Unconnected Send
// with a route check, Identity, Read Tag and Write Tag over a tag map, Multiple Service
// Packet, and the paged Symbol object list. Fault knobs: drop the connection after N
// requests, delay every reply, answer only the first K services of a packet, refuse packets
// whose reply exceeds a size, page the tag list, reply with garbage.
//
// It listens on 127.0.0.N (a unique loopback address per server, port 44818 by default)
// and serves every connection from one thread.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orva::cip_test {

// A type of 0 means the tag does not exist for reads and writes, which both answer 0x04. Such
// entries appear when a name is touched through tag(), set_read_status() or set_list_type() before
// set_raw() gives it a value.
struct FakeTag {
    std::uint16_t type = 0;    // atomic code, or 0x02A0 for a structure
    std::uint16_t handle = 0;  // structure handle
    std::string data;          // value bytes as stored in the controller
    std::uint8_t read_status = 0;  // a forced general status for reads
    std::uint16_t list_type = 0;   // type word in the tag list (0: derived)
};

// The server thread runs loop(), which collects bytes per connection and hands them to serve(). A
// SendRRData body then goes through send_rr_data(), route_request() and service(), each taking off
// one layer, and the reply is wrapped again on the way back. mu_ is held during that whole
// descent, so the functions below serve() take no lock themselves; the setters lock it, which lets
// a test change tags and knobs while the server runs.
class FakeCipServer {
public:
    struct Identity {
        std::uint16_t vendor = 1, device_type = 14, product_code = 166;
        std::uint8_t major = 32, minor = 11;
        std::uint16_t status = 0x3060;
        std::uint32_t serial = 0xC0FFEE01;
        std::string name = "1756-L83E/B";
    };

    FakeCipServer() = default;
    // The thread uses this object's members, so it has to be joined before they are destroyed.
    ~FakeCipServer() { stop(); }

    // Binds a free 127.0.0.N (N >= 2) on `port`; false when none is free.
    bool start(std::uint16_t port = 44818, const std::string& fixed_host = {}) {
        // Ends an earlier run first, which frees its address. Tags, knobs and counters are kept,
        // so a restarted server goes on with the same data.
        stop();
        // The process id picks the first address to try, so test processes running side by side
        // tend to start at different ones.
        const int base = 2 + static_cast<int>(::getpid() % 200);
        for (int k = 0; k < 253; ++k) {
            // The last number runs through 2 to 254 and wraps: with base 201, k = 53 gives 254 and
            // k = 54 gives 2. All 253 values are tried once.
            const std::string host =
                fixed_host.empty() ? "127.0.0." + std::to_string(2 + (base - 2 + k) % 253)
                                   : fixed_host;
            if (listen_on(host, port)) {
                host_ = host;
                port_ = port;
                // Must be set before the thread starts, or loop() could see false and end at once.
                // The socket is already listening here, so a client can connect as soon as start()
                // returns true.
                running_ = true;
                thread_ = std::thread([this] { loop(); });
                return true;
            }
            // With a fixed host every round would try the same address, so one failure is final.
            if (!fixed_host.empty()) return false;
        }
        return false;
    }
    // Start again on the address of the last start.
    bool restart() { return start(port_, host_); }

    // The order matters: clear the flag, wait for the thread, then close the sockets it was using.
    // After the join no other thread touches clients_ or listen_fd_, so no lock is needed. A
    // second call finds nothing to do.
    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        for (auto& c : clients_) ::close(c.fd);
        clients_.clear();
        if (listen_fd_ >= 0) ::close(listen_fd_);
        listen_fd_ = -1;
    }

    // Empty until a start has succeeded.
    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }

    // --- tags -------------------------------------------------------------------------
    void set_raw(const std::string& name, std::uint16_t type, std::string data,
                 std::uint16_t handle = 0) {
        // The server thread may be reading the same tag, so type, handle and data change together
        // under the lock.
        std::lock_guard<std::mutex> lock(mu_);
        // An existing entry keeps its read_status and list_type; only type, handle and data are
        // replaced.
        auto& t = tags_[name];
        // The map sorts by name, so order_ keeps the order of creation for the tag list. The
        // search stops a tag that is set twice from being listed twice.
        if (order_.end() == std::find(order_.begin(), order_.end(), name)) order_.push_back(name);
        t.type = type;
        t.handle = handle;
        t.data = std::move(data);
    }
    // A negative value is widened to 64 bits with its sign and le() takes the low bytes, so -1
    // gives FF FF FF FF. The smaller signed setters rely on the same effect.
    void set_dint(const std::string& name, std::int32_t v) { set_raw(name, 0xC4, le(v, 4)); }
    void set_int(const std::string& name, std::int16_t v) { set_raw(name, 0xC3, le(v, 2)); }
    void set_sint(const std::string& name, std::int8_t v) { set_raw(name, 0xC2, le(v, 1)); }
    void set_lint(const std::string& name, std::int64_t v) { set_raw(name, 0xC5, le(v, 8)); }
    void set_udint(const std::string& name, std::uint32_t v) { set_raw(name, 0xC8, le(v, 4)); }
    void set_bool(const std::string& name, bool v) { set_raw(name, 0xC1, std::string(1, v ? '\x01' : '\0')); }
    void set_real(const std::string& name, float v) {
        // memcpy copies the bit pattern without converting the number: 1.5 is 0x3FC00000 and is
        // stored as 00 00 C0 3F.
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        set_raw(name, 0xCA, le(bits, 4));
    }
    void set_lreal(const std::string& name, double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        set_raw(name, 0xCB, le(bits, 8));
    }
    void set_string(const std::string& name, const std::string& text) {
        // A 4-byte length, the text and zeros up to 88 bytes: "ab" is stored as 02 00 00 00 61 62
        // and 82 zeros.
        std::string data = le(static_cast<std::uint32_t>(text.size()), 4) + text;
        data.resize(88, '\0');
        set_raw(name, 0x02A0, data, 0x0FCE);
    }
    // The status applies once the tag has a type; before that, reads still answer 0x04. The name
    // is not added to the tag list here.
    void set_read_status(const std::string& name, std::uint8_t status) {
        std::lock_guard<std::mutex> lock(mu_);
        tags_[name].read_status = status;
    }
    // Also puts the name in the list, so a tag can be listed without being readable.
    void set_list_type(const std::string& name, std::uint16_t type_word) {
        std::lock_guard<std::mutex> lock(mu_);
        tags_[name].list_type = type_word;
        if (order_.end() == std::find(order_.begin(), order_.end(), name)) order_.push_back(name);
    }
    // Returns a copy taken under the lock, so the caller can inspect it while the server goes on.
    // An unknown name gives an empty tag of type 0.
    FakeTag tag(const std::string& name) {
        std::lock_guard<std::mutex> lock(mu_);
        return tags_[name];
    }
    std::int64_t dint(const std::string& name) {
        const std::string d = tag(name).data;
        std::uint32_t v = 0;
        // Goes from the highest byte down, since the value is stored lowest byte first. at()
        // throws when the tag holds fewer than 4 bytes.
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(d.at(static_cast<std::size_t>(i)));
        return static_cast<std::int32_t>(v);
    }

    // --- knobs ------------------------------------------------------------------------
    void set_route(std::string expected) { std::lock_guard<std::mutex> l(mu_); route_ = std::move(expected); }
    // When on, requests are taken directly without an Unconnected Send around them, and an
    // Unconnected Send is refused with 0x08.
    void set_micro800(bool on) { std::lock_guard<std::mutex> l(mu_); micro800_ = on; }
    // The given number of requests is answered and the next one closes its connection. With 2, the
    // counter goes 2, 1, 0 and the third request is dropped; the knob then switches itself off. A
    // negative value means no drop.
    void drop_after(int requests) { std::lock_guard<std::mutex> l(mu_); drop_after_ = requests; }
    // Needs no lock because the value is atomic: serve() reads it after releasing mu_.
    void set_delay_ms(int ms) { delay_ms_ = ms; }
    // A negative value means no limit.
    void set_msp_max_replies(int k) { std::lock_guard<std::mutex> l(mu_); msp_max_replies_ = k; }
    // Compared with the whole packet reply, its 4-byte header included; 0 means no limit.
    void set_msp_reply_limit(std::size_t bytes) { std::lock_guard<std::mutex> l(mu_); msp_reply_limit_ = bytes; }
    // Packet replies whose offset table points past the data.
    void set_msp_corrupt(bool on) { std::lock_guard<std::mutex> l(mu_); msp_corrupt_ = on; }
    void set_msp_supported(bool on) { std::lock_guard<std::mutex> l(mu_); msp_supported_ = on; }
    // Tags per list reply; 0 sends them all at once.
    void set_tag_list_page(std::size_t n) { std::lock_guard<std::mutex> l(mu_); page_ = n; }
    // Any value other than 0 replaces the identity data with that general status.
    void set_identity_status(std::uint8_t s) { std::lock_guard<std::mutex> l(mu_); identity_status_ = s; }
    // The next SendRRData is answered with these bytes as they are.
    void reply_garbage_once(std::string bytes) { std::lock_guard<std::mutex> l(mu_); garbage_ = std::move(bytes); }
    Identity& identity() { return identity_; }

    // --- counters ---------------------------------------------------------------------
    int requests() const { return requests_; }
    int msp_packets() const { return msp_packets_; }
    // Read Tag requests sent on their own. Reads inside a packet are not counted, so a test can
    // tell whether a client grouped its reads.
    int single_reads() const { return single_reads_; }
    int identity_requests() const { return identity_requests_; }
    int sessions() const { return sessions_; }
    std::size_t largest_request() const { return largest_request_; }
    // One entry per packet in the form "services:request bytes", for example "2:28" for two
    // services in a 28-byte request. Returned as a copy because the server thread may still be
    // adding to it.
    std::vector<std::string> msp_sizes_log() {
        std::lock_guard<std::mutex> l(mu_);
        return msp_log_;
    }

    // The low n bytes of v, lowest first: le(300, 2) gives 2C 01. Higher bytes are dropped without
    // a check.
    static std::string le(std::uint64_t v, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return s;
    }

private:
    // TCP may split or join frames, so bytes wait in this buffer until serve() finds a complete
    // one.
    struct Client {
        int fd;
        std::string in;
    };

    // Reads n bytes, lowest first, with n up to 4. The out_of_range it throws on short input is
    // how parsing errors leave the nested functions: serve() catches it and answers with an
    // encapsulation status.
    static std::uint32_t get(const std::string& b, std::size_t at, int n) {
        if (at + static_cast<std::size_t>(n) > b.size()) throw std::out_of_range("short");
        std::uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + static_cast<std::size_t>(i)]);
        return v;
    }

    bool listen_on(const std::string& host, std::uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) return false;
        // Address reuse lets restart() bind the same address again while connections of the
        // previous run are still winding down in the TCP stack.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
            ::close(fd);
            // The socket is closed on every failed step, so start() can try many addresses without
            // leaking descriptors; listen_fd_ is set only on success.
            return false;
        }
        listen_fd_ = fd;
        return true;
    }

    void loop() {
        while (running_) {
            // Rebuilt every round: entry 0 is the listener and entry i belongs to clients_[i - 1].
            // That mapping has to hold until the round ends.
            std::vector<pollfd> fds;
            fds.push_back({listen_fd_, POLLIN, 0});
            for (auto& c : clients_) fds.push_back({c.fd, POLLIN, 0});
            // The 20 ms limit lets an idle server notice that stop() has cleared running_. A
            // time-out and an error both simply start the next round.
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                int c = ::accept(listen_fd_, nullptr, nullptr);
                // Appending does not disturb the mapping: the loop below runs over fds, so a new
                // client is first polled in the next round.
                if (c >= 0) clients_.push_back({c, {}});
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                // Hang-ups and errors take the same way as data, since recv() then reports the end
                // of the connection.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                Client& c = clients_[i - 1];
                char buf[4096];
                const ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
                if (got <= 0) {
                    ::close(c.fd);
                    // Only marked here. Removing the client at once would shift the ones behind it
                    // and break the index mapping.
                    c.fd = -1;
                    continue;
                }
                c.in.append(buf, static_cast<std::size_t>(got));
                if (!serve(c)) {
                    ::close(c.fd);
                    c.fd = -1;
                }
            }
            // With the round over, closed clients can be left out of the list.
            std::vector<Client> alive;
            for (auto& c : clients_)
                if (c.fd >= 0) alive.push_back(std::move(c));
            clients_ = std::move(alive);
        }
    }

    static void send_all(int fd, const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            // send() may take only part of the data, hence the loop. MSG_NOSIGNAL keeps a client
            // that has gone away from killing the test process with SIGPIPE.
            const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            // A failed send is not reported; loop() finds the dead connection on a later recv().
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }

    // false: close the connection.
    bool serve(Client& c) {
        // One recv() may bring several frames, so this runs until less than a header is left. The
        // remainder stays in c.in for the next call.
        while (c.in.size() >= 24) {
            const std::uint32_t len = get(c.in, 2, 2);
            // The length field leaves out the 24 header bytes: a length of 4 needs 28 bytes in the
            // buffer. Returning true keeps the connection open for the rest.
            if (c.in.size() < 24 + len) return true;
            const std::string frame = c.in.substr(0, 24 + len);
            // Removed before it is handled, so every way back to the top of the loop starts at the
            // next frame.
            c.in.erase(0, 24 + len);
            const std::uint16_t cmd = static_cast<std::uint16_t>(get(frame, 0, 2));
            // Sent back unchanged in the reply, so the client can match it to its request.
            const std::string context = frame.substr(12, 8);
            const std::string body = frame.substr(24);
            // UnRegisterSession gets no reply; the connection is closed.
            if (cmd == 0x66) return false;
            std::string reply_body;
            std::uint32_t status = 0;
            std::uint32_t session = get(frame, 4, 4);
            std::string garbage;
            bool drop = false;
            {
                // Released before the delay and the sending, so a test can still call setters
                // while a reply is held back.
                std::lock_guard<std::mutex> lock(mu_);
                if (cmd == 0x65) {
                    // Session handles count up from 0x1001 and are never 0. Later frames have
                    // their own handle echoed without a check.
                    session = 0x1000 + static_cast<std::uint32_t>(++sessions_);
                    reply_body = body.substr(0, 4);
                } else if (cmd == 0x6F) {
                    ++requests_;
                    largest_request_ = std::max(largest_request_, body.size());
                    // Tested before the countdown below, so drop_after(0) drops the very next
                    // request. Setting -1 afterwards makes it happen once.
                    if (drop_after_ == 0) {
                        drop = true;
                        drop_after_ = -1;
                    }
                    if (drop_after_ > 0) --drop_after_;
                    // The swap takes the bytes and empties the member in one step, which makes the
                    // garbage a single reply. A dropped request uses it up too.
                    garbage.swap(garbage_);
                    if (!drop && garbage.empty()) {
                        try {
                            // Short input anywhere below ends up in the handler as out_of_range,
                            // also from substr() with a start past the end. The client then gets a
                            // reply with an empty body instead of a lost connection.
                            reply_body = send_rr_data(body);
                        } catch (const std::out_of_range&) {
                            status = 0x0003;  // incorrect data
                        }
                    }
                } else {
                    status = 0x0001;
                }
            }
            if (drop) return false;
            // Delays every kind of answer, session replies and garbage included. As one thread
            // serves all clients, the others wait as well.
            if (delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
            if (!garbage.empty()) {
                send_all(c.fd, garbage);
                continue;
            }
            std::string out = le(cmd, 2) + le(reply_body.size(), 2) + le(session, 4) + le(status, 4) +
                              context + le(0, 4) + reply_body;
            send_all(c.fd, out);
        }
        return true;
    }

    std::string send_rr_data(const std::string& body) {
        // interface handle (4), time-out (2), item count, items
        const std::uint32_t count = get(body, 6, 2);
        // The items start after 4 + 2 + 2 bytes.
        std::size_t at = 8;
        std::string request;
        bool have = false;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint32_t type = get(body, at, 2);
            const std::uint32_t len = get(body, at + 2, 2);
            if (at + 4 + len > body.size()) throw std::out_of_range("item");
            // Other item types are stepped over by their length. If several data items are
            // present, the last one is used.
            if (type == 0xB2) {
                request = body.substr(at + 4, len);
                have = true;
            }
            at += 4 + len;
        }
        if (!have) throw std::out_of_range("no data item");
        const std::string reply = route_request(request);
        // The mirror of the request: zero handle and time-out, two items, an address item of type
        // 0 and length 0, then the data item with the reply.
        return le(0, 4) + le(0, 2) + le(2, 2) + le(0, 2) + le(0, 2) + le(0xB2, 2) +
               le(reply.size(), 2) + reply;
    }

    // Builds the service code with 0x80 added, a zero byte, the general status, the number of
    // extended words, those words and the data. Service 0x4D with 0xFF and 0x2107 gives CD 00 FF
    // 01 07 21.
    static std::string status_reply(std::uint8_t svc, std::uint8_t general,
                                    std::vector<std::uint16_t> ext = {}, const std::string& data = {}) {
        std::string r;
        r.push_back(static_cast<char>(svc | 0x80));
        r.push_back(0);
        r.push_back(static_cast<char>(general));
        r.push_back(static_cast<char>(ext.size()));
        for (auto e : ext) r += le(e, 2);
        return r + data;
    }

    std::string route_request(const std::string& req) {
        const std::uint8_t svc = static_cast<std::uint8_t>(get(req, 0, 1));
        const std::size_t words = get(req, 1, 1);
        const std::string path = req.substr(2, 2 * words);
        // substr() shortens silently at the end of the string, so the size has to be compared to
        // find a cut-off path.
        if (path.size() != 2 * words) throw std::out_of_range("path");
        const std::string data = req.substr(2 + 2 * words);
        if (micro800_) {
            if (svc == 0x52) return status_reply(svc, 0x08);
            return service(req);
        }
        // The explicit length 4 fixes the number of path bytes compared. Anything but an
        // Unconnected Send to this path is refused, so a client that forgets the route gets 0x08.
        if (svc != 0x52 || path != std::string("\x20\x06\x24\x01", 4)) return status_reply(svc, 0x08);
        // Skips the two time-out bytes, which the server does not use.
        const std::uint32_t size = get(data, 2, 2);
        if (4 + size > data.size()) throw std::out_of_range("embedded");
        const std::string embedded = data.substr(4, size);
        // An odd embedded request is followed by a pad byte that its size does not count: with
        // size 7 the route length is at 4 + 7 + 1 = 12.
        std::size_t at = 4 + size + (size % 2);
        const std::uint32_t route_words = get(data, at, 1);
        // Skips the length byte and the zero byte after it. The route has to fill the rest
        // exactly, so missing or extra bytes are an error.
        const std::string route = data.substr(at + 2);
        if (route.size() != 2 * route_words) throw std::out_of_range("route");
        // The route is well formed but leads elsewhere, so the reply is a CIP status with extended
        // code 0x0312, not an encapsulation error.
        if (route != route_) return status_reply(0x52, 0x01, {0x0312});
        return service(embedded);
    }

    // Tag name text from a symbolic EPATH.
    static std::string tag_name(const std::string& path) {
        // Rebuilds the text used as the key in tags_. 91 03 54 61 67 00 28 05 gives "Tag[5]", so
        // an array element is found only if a test stored a tag under that full name.
        std::string name;
        std::size_t at = 0;
        // True while a bracket is open. Index segments in a row share one pair of brackets, as in
        // "Arr[1,300]"; a following name or the end of the path closes it.
        bool in_index = false;
        while (at < path.size()) {
            const std::uint8_t seg = static_cast<std::uint8_t>(path[at]);
            if (seg == 0x91) {
                const std::size_t len = get(path, at + 1, 1);
                if (at + 2 + len > path.size()) throw std::out_of_range("symbol");
                if (in_index) name += "]";
                in_index = false;
                if (!name.empty()) name += ".";
                name += path.substr(at + 2, len);
                // Moves past the type and length bytes, the text and the pad byte that follows an
                // odd length.
                at += 2 + len + (len % 2);
                continue;
            }
            std::uint32_t idx;
            if (seg == 0x28) {
                idx = get(path, at + 1, 1);
                at += 2;
            } else if (seg == 0x29) {
                // The 16-bit and 32-bit forms have a pad byte after the type, so the value starts
                // at offset 2, not 1.
                idx = get(path, at + 2, 2);
                at += 4;
            } else if (seg == 0x2A) {
                idx = get(path, at + 2, 4);
                at += 6;
            } else {
                throw std::out_of_range("segment");
            }
            name += in_index ? "," : "[";
            in_index = true;
            name += std::to_string(idx);
        }
        if (in_index) name += "]";
        return name;
    }

    // Runs one service without any routing around it. Packets call it again for each embedded
    // service other than a read.
    std::string service(const std::string& req) {
        const std::uint8_t svc = static_cast<std::uint8_t>(get(req, 0, 1));
        const std::size_t words = get(req, 1, 1);
        const std::string path = req.substr(2, 2 * words);
        if (path.size() != 2 * words) throw std::out_of_range("path");
        const std::string data = req.substr(2 + 2 * words);
        if (svc == 0x01 && path == std::string("\x20\x01\x24\x01", 4)) {
            // Counted before the forced status is applied, so refused requests show up as well.
            ++identity_requests_;
            if (identity_status_) return status_reply(svc, identity_status_);
            const Identity& id = identity_;
            std::string d = le(id.vendor, 2) + le(id.device_type, 2) + le(id.product_code, 2);
            d.push_back(static_cast<char>(id.major));
            d.push_back(static_cast<char>(id.minor));
            d += le(id.status, 2) + le(id.serial, 4);
            d.push_back(static_cast<char>(id.name.size()));
            d += id.name;
            return status_reply(svc, 0, {}, d);
        }
        if (svc == 0x4C) {
            ++single_reads_;
            return read_tag(path, data);
        }
        if (svc == 0x4D) return write_tag(path, data);
        if (svc == 0x0A && path == std::string("\x20\x02\x24\x01", 4)) {
            if (!msp_supported_) return status_reply(svc, 0x08);
            ++msp_packets_;
            const std::uint32_t count = get(data, 0, 2);
            std::vector<std::string> replies;
            bool failed = false;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t begin = get(data, 2 + 2 * i, 2);
                // A service has no length of its own: it ends where the next one starts, and the
                // last one ends with the data.
                const std::uint32_t end = i + 1 < count ? get(data, 2 + 2 * (i + 1), 2)
                                                        : static_cast<std::uint32_t>(data.size());
                // Refuses offsets that run backwards or past the data, which would make end -
                // begin meaningless.
                if (begin > end || end > data.size()) throw std::out_of_range("offset");
                const std::string sub = data.substr(begin, end - begin);
                // Reads skip service() so that single_reads_ counts only those sent outside a
                // packet.
                std::string r = static_cast<std::uint8_t>(get(sub, 0, 1)) == 0x4C
                                    ? read_tag_embedded(sub)
                                    : service(sub);
                // Byte 2 of a reply is its general status. One failure marks the packet, but the
                // remaining services still run.
                failed = failed || r.at(2) != 0;
                replies.push_back(std::move(r));
            }
            msp_log_.push_back(std::to_string(count) + ":" + std::to_string(req.size()));
            // Every service has run by now, writes included; only the replies are cut. The count
            // and offsets below are built from the shortened list, so the packet stays well
            // formed.
            if (msp_max_replies_ >= 0 && replies.size() > static_cast<std::size_t>(msp_max_replies_))
                replies.resize(static_cast<std::size_t>(msp_max_replies_));
            std::string out = le(replies.size(), 2);
            // Offsets count from the reply count word, so the first reply follows the table: with
            // two replies it starts at 2 + 4 = 6.
            std::size_t offset = 2 + 2 * replies.size();
            for (const auto& r : replies) {
                out += le(offset, 2);
                offset += r.size();
            }
            for (const auto& r : replies) out += r;
            // The extra 4 are the reply header that status_reply() adds. Over the limit, the
            // client gets 0x11 and no partial data.
            if (msp_reply_limit_ && out.size() + 4 > msp_reply_limit_) return status_reply(svc, 0x11);
            // Changes the low byte of the first offset to 127. The size test skips a packet
            // without replies, which has no offset to change.
            if (msp_corrupt_ && out.size() >= 4) out[2] = '\x7F';
            // 0x1E tells the client to look at the individual statuses. It is also sent when the
            // failed reply was among those cut off above.
            return status_reply(svc, failed ? 0x1E : 0, {}, out);
        }
        // Two words guarantee 4 path bytes, enough for the class segment and the start of the
        // instance segment that tag_list() reads.
        if (svc == 0x55 && words >= 2 && static_cast<std::uint8_t>(path[0]) == 0x20 &&
            static_cast<std::uint8_t>(path[1]) == 0x6B)
            return tag_list(path, data);
        return status_reply(svc, 0x08);
    }

    // Splits an embedded request as service() does, without touching the counter.
    std::string read_tag_embedded(const std::string& req) {
        const std::size_t words = get(req, 1, 1);
        return read_tag(req.substr(2, 2 * words), req.substr(2 + 2 * words));
    }

    std::string read_tag(const std::string& path, const std::string& data) {
        const std::string name = tag_name(path);
        auto it = tags_.find(name);
        // The checks run in a fixed order: a missing tag wins over a wrong element count, and both
        // win over a forced status.
        if (it == tags_.end() || it->second.type == 0) return status_reply(0x4C, 0x04);
        if (get(data, 0, 2) != 1) return status_reply(0x4C, 0x13);
        const FakeTag& t = it->second;
        if (t.read_status) return status_reply(0x4C, t.read_status);
        std::string d = le(t.type, 2);
        // A structure is described by two words, its type and its handle; an atomic type has just
        // one before the value.
        if (t.type == 0x02A0) d += le(t.handle, 2);
        return status_reply(0x4C, 0, {}, d + t.data);
    }

    std::string write_tag(const std::string& path, const std::string& data) {
        const std::string name = tag_name(path);
        auto it = tags_.find(name);
        if (it == tags_.end() || it->second.type == 0) return status_reply(0x4D, 0x04);
        FakeTag& t = it->second;
        const std::uint32_t type = get(data, 0, 2);
        std::size_t at = 2;
        std::uint32_t handle = 0;
        if (type == 0x02A0) {
            // With a handle in the request, the element count moves from offset 2 to offset 4.
            handle = get(data, 2, 2);
            at = 4;
        }
        // For atomic tags both handles are normally 0, so the same comparison serves both kinds.
        if (type != t.type || handle != t.handle) return status_reply(0x4D, 0xFF, {0x2107});
        if (get(data, at, 2) != 1) return status_reply(0x4D, 0x13);
        const std::string value = data.substr(at + 2);
        // The stored value fixes the size: too few bytes answer 0x13 and too many 0x15. The data
        // is replaced only after all checks, so a refused write leaves the old value in place.
        if (value.size() < t.data.size()) return status_reply(0x4D, 0x13);
        if (value.size() > t.data.size()) return status_reply(0x4D, 0x15);
        t.data = value;
        return status_reply(0x4D, 0);
    }

    std::string tag_list(const std::string& path, const std::string& data) {
        std::uint32_t start = 0;
        // The first two path bytes name the class; the third tells how wide the start instance is.
        const std::uint8_t seg = static_cast<std::uint8_t>(path.at(2));
        if (seg == 0x24) start = get(path, 3, 1);
        else if (seg == 0x25) start = get(path, 4, 2);
        else if (seg == 0x26) start = get(path, 4, 4);
        else return status_reply(0x55, 0x04);
        // Only one attribute list is supported: two attributes, numbers 1 and 2, which the entries
        // below return as name and type word.
        if (get(data, 0, 2) != 2 || get(data, 2, 2) != 1 || get(data, 4, 2) != 2)
            return status_reply(0x55, 0x0A);
        std::string out;
        std::size_t listed = 0;
        bool more = false;
        for (std::size_t i = 0; i < order_.size(); ++i) {
            // Instances are 3, 6, 9 and so on. A client that guesses the next number instead of
            // using the last one it received would fail to line up with them.
            const std::uint32_t instance = static_cast<std::uint32_t>(i + 1) * 3;  // not contiguous
            // The start is inclusive: after instance 3 a client asks from 4 and gets 6 next.
            if (instance < start) continue;
            // Tested before adding a tag, so more is set only when another one really remains.
            // With a page of 2 and exactly two tags the reply ends with status 0.
            if (page_ && listed == page_) {
                more = true;
                break;
            }
            const FakeTag& t = tags_[order_[i]];
            std::uint16_t word = t.list_type;
            // Without a forced word, a structure is listed as 0x8123, where the top bit marks it
            // as a structure; an atomic tag uses its own type code.
            if (!word) word = t.type == 0x02A0 ? static_cast<std::uint16_t>(0x8000 | 0x0123) : t.type;
            out += le(instance, 4) + le(order_[i].size(), 2) + order_[i] + le(word, 2);
            ++listed;
        }
        // 0x06 means the data is valid but incomplete, and the client should ask again from the
        // instance after the last one.
        return status_reply(0x55, more ? 0x06 : 0, {}, out);
    }

    std::mutex mu_;
    std::map<std::string, FakeTag> tags_;
    std::vector<std::string> order_;
    // Port 1, slot 0. The length is given because the text contains a zero byte, which would
    // otherwise end the string early.
    std::string route_ = std::string("\x01\x00", 2);
    bool micro800_ = false;
    int drop_after_ = -1;
    std::atomic<int> delay_ms_{0};
    int msp_max_replies_ = -1;
    std::size_t msp_reply_limit_ = 0;
    bool msp_supported_ = true;
    bool msp_corrupt_ = false;
    std::size_t page_ = 0;
    std::uint8_t identity_status_ = 0;
    std::string garbage_;
    Identity identity_;
    std::vector<std::string> msp_log_;

    // Atomic because tests read them without the lock while the server thread counts.
    std::atomic<int> requests_{0}, msp_packets_{0}, single_reads_{0}, identity_requests_{0}, sessions_{0};
    std::size_t largest_request_ = 0;

    std::atomic<bool> running_{false};
    std::thread thread_;
    int listen_fd_ = -1;
    // Used by the server thread alone while it runs, and by stop() after the join, so it needs no
    // lock.
    std::vector<Client> clients_;
    std::string host_;
    std::uint16_t port_ = 44818;
};

}  // namespace orva::cip_test
