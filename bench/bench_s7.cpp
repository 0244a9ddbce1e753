// S7 driver figures against the Snap7 server in this process (127.0.0.1, PDU 240):
//  - BM_S7Read/<layout>/<merged>: one poll cycle of read_many (merged block reads) against
//    one read per tag, for 500 contiguous INT tags, 200 mixed REAL/DINT/BOOL tags over
//    DB1..DB3 and M, and 100 sparse INT tags 20 bytes apart; requests per cycle as the
//    server counts them, and tags/s; the ratio merged/naive of each layout is printed at
//    the end from the same run;
//  - BM_S7Write/<verify>: a verified write, with the default read-back pause (30 ms) and
//    with none;
//  - BM_S7DeadLink: a device worker polling 50 tags through a loopback proxy that starts
//    swallowing all traffic; seconds until the worker reports DISCONNECTED.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <snap7.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "comm/device_worker.h"
#include "comm/driver_registry.h"
#include "comm/drivers/s7_driver.h"

namespace orva {
namespace {

using Clock = std::chrono::steady_clock;

// Binds to port 0, which makes the kernel choose a free port, and reads the choice back. The
// socket is closed again, so the number is only a candidate: another process may take it before
// the caller binds.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The Snap7 server with DB1..DB3 and M, counting read requests.
class Server {
public:
    // Sets up the memory areas, parameters and callback first and starts listening last. The
    // server works directly on the vectors' memory, so they must never be resized while it runs.
    Server() : dbs_(3, std::vector<std::uint8_t>(4096)), mk_(1024) {
        s_ = Srv_Create();
        // Data blocks count from 1: dbs_[0] is DB1 and dbs_[2] is DB3.
        for (int i = 0; i < 3; ++i) Srv_RegisterArea(s_, srvAreaDB, static_cast<word>(i + 1), dbs_[i].data(), 4096);
        Srv_RegisterArea(s_, srvAreaMK, 0, mk_.data(), 1024);
        int pdu = 240;
        Srv_SetParam(s_, p_i32_PDURequest, &pdu);
        // A captureless lambda can serve as a C callback, so the object travels as the user
        // pointer. The call comes from a server thread, which is why reads is atomic.
        Srv_SetReadEventsCallback(s_, [](void* self, PSrvEvent, int) { ++static_cast<Server*>(self)->reads; }, this);
        // A port from free_port() can be lost before the server binds it, so up to ten different
        // ones are tried. port keeps the last one tried.
        for (int attempt = 0; attempt < 10; ++attempt) {
            port = free_port();
            word p = static_cast<word>(port);
            Srv_SetParam(s_, p_u16_LocalPort, &p);
            if (Srv_StartTo(s_, "127.0.0.1") == 0) break;
        }
    }
    ~Server() {
        // Stopped and destroyed in the body, before the member vectors that hold the registered
        // areas are released.
        Srv_Stop(s_);
        Srv_Destroy(&s_);
    }
    int port = 0;
    std::atomic<long> reads{0};

private:
    S7Object s_;
    std::vector<std::vector<std::uint8_t>> dbs_;
    std::vector<std::uint8_t> mk_;
};

// Starts the server on first use and shares it between all benchmarks. It is not deleted, so it
// stays up until the process ends and takes no part in destruction at exit.
Server& server() {
    static Server* s = new Server;
    return *s;
}

// The port is a parameter so that the same device can be reached directly or through the proxy.
DeviceConfig device(int port) {
    DeviceConfig d;
    d.device_id = "BENCH_S7";
    d.driver = "SIEMENS_S7";
    d.poll_ms = 50;
    d.params = Json{{"host", "127.0.0.1"}, {"port", port}, {"orva_identity_beacon", false}};
    return d;
}

// Returns the tag list for a layout number: 0 contiguous, 1 mixed, anything else sparse. The order
// must match kLayoutName.
std::vector<ReadRequest> layout(int which) {
    std::vector<ReadRequest> tags;
    if (which == 0) {  // 500 contiguous INT
        // An INT takes 2 bytes, so the addresses run from DBW0 to DBW998 without a gap.
        for (int i = 0; i < 500; ++i) tags.push_back({"DB1.DBW" + std::to_string(2 * i), "INT", nullptr});
    } else if (which == 1) {  // 200 mixed over DB1..DB3 and M
        // Prefixes that the type letter completes: "DB1.DB" and "D" give DB1.DBD0, while "M" and
        // "D" give MD0. Bits need an X in data blocks and none in M, hence the g < 3 test below.
        const char* areas[] = {"DB1.DB", "DB2.DB", "DB3.DB", "M"};
        for (int g = 0; g < 4; ++g) {
            const std::string a = areas[g];
            for (int k = 0; k < 50; ++k) {
                // Values start 6 bytes apart and a REAL or DINT takes 4, so small gaps remain
                // between them. For k = 5 the offset is 30 and the type BOOL, giving DB1.DBX30.5
                // in the first area and M30.5 in the last.
                const int off = 6 * k;
                if (k % 3 == 0) tags.push_back({a + "D" + std::to_string(off), "REAL", nullptr});
                else if (k % 3 == 1) tags.push_back({a + "D" + std::to_string(off), "DINT", nullptr});
                else tags.push_back({a + (g < 3 ? "X" : "") + std::to_string(off) + "." + std::to_string(k % 8), "BOOL", nullptr});
            }
        }
    } else {  // 100 sparse INT, 20 bytes apart
        // The last address is DBW1980, well inside the 4096 bytes of DB2. Each 2-byte value is
        // followed by 18 bytes nobody asked for, which a merged read has to carry or split around.
        for (int i = 0; i < 100; ++i) tags.push_back({"DB2.DBW" + std::to_string(20 * i), "INT", nullptr});
    }
    return tags;
}

const char* kLayoutName[] = {"contiguous500", "mixed200", "sparse100"};
// Guards tags_per_s, which the read benchmark fills and main prints from.
std::mutex results_mutex;
std::map<int, std::map<bool, double>> tags_per_s;  // layout -> merged -> tags/s

// Runs one layout in one mode over its own connection. The first argument picks the layout and the
// second merged or single reads, so both modes work on the same tag list.
void BM_S7Read(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const bool merged = state.range(1) != 0;
    SiemensS7Driver drv(device(server().port));
    if (!drv.connect()) {
        state.SkipWithError("no session");
        return;
    }
    const auto tags = layout(which);
    long requests = 0;
    long cycles = 0;
    const auto t0 = Clock::now();
    for (auto _ : state) {
        // The server's counter runs for the whole process; taking the difference around each cycle
        // leaves out the connection set-up and earlier benchmarks.
        const long before = server().reads;
        if (merged) {
            benchmark::DoNotOptimize(drv.read_many(tags));
        } else {
            for (const ReadRequest& t : tags) benchmark::DoNotOptimize(drv.read(t.address, t.data_type));
        }
        requests += server().reads - before;
        ++cycles;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Tags read in all cycles over the elapsed time: 20 cycles of 500 tags in 2 s give 5,000
    // tags/s.
    const double rate = static_cast<double>(cycles * static_cast<long>(tags.size())) / seconds;
    state.counters["requests_per_cycle"] = static_cast<double>(requests) / static_cast<double>(cycles);
    state.counters["tags_per_s"] = rate;
    state.SetLabel(std::string(kLayoutName[which]) + (merged ? " merged" : " naive"));
    std::lock_guard<std::mutex> lock(results_mutex);
    // The library may call this function several times while it looks for an iteration count that
    // fills the minimum time. Each call overwrites the entry, so the last and longest run is the
    // one kept.
    tags_per_s[which][merged] = rate;
    drv.disconnect();
}
// Three layouts times two modes make six benchmarks, so main finds both rates of a layout after an
// unfiltered run.
BENCHMARK(BM_S7Read)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

void BM_S7Write(benchmark::State& state) {
    DeviceConfig d = device(server().port);
    // Argument 1 leaves the parameter unset, so the driver's default pause applies; argument 0
    // overrides it.
    if (state.range(0) == 0) d.params["write_verify_delay_ms"] = -1;
    SiemensS7Driver drv(d);
    if (!drv.connect()) {
        state.SkipWithError("no session");
        return;
    }
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        // The value changes with every write, so a read-back cannot match merely because the old
        // value is still there. The remainder keeps it below 30,000, inside the 16-bit INT range.
        DriverValue v = drv.write("DB3.DBW100", ++i % 30000, "INT");
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        if (!v.error.empty()) state.SkipWithError(v.error.c_str());
    }
    std::sort(ms.begin(), ms.end());
    // For 40 samples this is element 20 of the sorted list, the upper of the two middle values.
    if (!ms.empty()) state.counters["median_ms"] = ms[ms.size() / 2];
    state.SetLabel(state.range(0) ? "verify pause 30 ms" : "no verify pause");
    drv.disconnect();
}
BENCHMARK(BM_S7Write)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

// Forwards loopback TCP to the server until told to swallow everything.
class BlackHoleProxy {
public:
    // Listens on a port the kernel picks and publishes it in port. The thread starts last, because
    // run() uses the listening socket and the target at once.
    explicit BlackHoleProxy(int target) : target_(target) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~BlackHoleProxy() {
        // run() checks the flag on each pass and waits at most 20 ms in poll, so the join is
        // short. The listening socket is closed only after the thread has stopped polling it.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port = 0;
    // Set by the benchmark thread and read by the proxy thread, possibly in the middle of a
    // transfer.
    std::atomic<bool> swallow{false};

private:
    // One thread serves all links. The poll list is rebuilt on each pass: entry 0 is the listening
    // socket, followed by the client and server sockets of each link in turn.
    void run() {
        std::vector<std::pair<int, int>> links;
        while (!stop_) {
            std::vector<pollfd> p{{fd_, POLLIN, 0}};
            for (auto& [c, s] : links) {
                p.push_back({c, POLLIN, 0});
                p.push_back({s, POLLIN, 0});
            }
            // The timeout brings an idle proxy back to the stop_ check.
            if (::poll(p.data(), p.size(), 20) <= 0) continue;
            if (p[0].revents & POLLIN) {
                const int c = ::accept(fd_, nullptr, nullptr);
                const int s = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in addr{};
                addr.sin_family = AF_INET;
                addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                addr.sin_port = htons(static_cast<std::uint16_t>(target_));
                ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
                links.push_back({c, s});
                // The poll list was built before this link was added. Going on to the loop below
                // would index past its end, so the next pass builds a new list first.
                continue;
            }
            for (std::size_t i = 0; i < links.size(); ++i) {
                for (int side = 0; side < 2; ++side) {
                    // Link i has its client at 1 + 2 * i and its server right after it; for link 1
                    // these are entries 3 and 4.
                    if (!(p[1 + 2 * i + side].revents & POLLIN)) continue;
                    const int from = side ? links[i].second : links[i].first;
                    const int to = side ? links[i].first : links[i].second;
                    char buf[4096];
                    const ssize_t n = ::recv(from, buf, sizeof buf, 0);
                    // While swallowing, data is still received and then dropped, and the sockets
                    // stay open. The driver sees silence rather than a closed connection.
                    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a
                    // SIGPIPE that would end the process.
                    if (n > 0 && !swallow) ::send(to, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL);
                }
            }
        }
        for (auto& [c, s] : links) {
            ::close(c);
            ::close(s);
        }
    }
    int fd_ = -1;
    int target_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Lets a worker connect and poll through the proxy, then cuts the traffic and times how long the
// worker takes to report the loss. The result is the detect_s counter; the benchmark's own time
// also includes connecting and stopping.
void BM_S7DeadLink(benchmark::State& state) {
    for (auto _ : state) {
        BlackHoleProxy proxy(server().port);
        DeviceConfig d = device(proxy.port);
        // 50 tags of the device, in three blocks.
        std::vector<std::string> names;
        std::vector<TagSnapshot::Row> rows;
        for (int i = 0; i < 50; ++i) {
            const std::string area = i % 3 == 0 ? "DB1.DBW" : i % 3 == 1 ? "DB2.DBW" : "MW";
            names.push_back("T" + std::to_string(i));
            rows.push_back(std::make_shared<const Json>(Json{{"address", area + std::to_string(40 * i)},
                                                             {"type", "INT"},
                                                             {"device_id", "BENCH_S7"},
                                                             {"poll_ms", 50}}));
        }
        // names and rows go together by position, so both must be filled in the same order. The
        // worker gets the same constant snapshot on each request.
        auto snapshot = std::make_shared<const TagSnapshot>(TagSnapshotIndex::build(names, rows), rows, 1);
        // The status callback holds these by reference and runs outside this thread, so they are
        // atomic and declared before the worker.
        std::atomic<bool> connected{false};
        std::atomic<bool> dropped{false};
        WorkerCallbacks callbacks;
        // Tag values are ignored; only the connection status matters here.
        callbacks.tag = [](const std::string&, const Json&, const std::string&, const std::string&,
                           const std::string&, bool) {};
        callbacks.status = [&](const std::string&, const std::string& s, const std::string&, const Json&) {
            if (s == "CONNECTED") connected = true;
            if (s == "DISCONNECTED") dropped = true;
        };
        auto worker = DeviceWorker::create(d, [snapshot] { return snapshot; }, callbacks);
        worker->start();
        while (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Leaves time for about four 50 ms poll periods, so the link is cut during normal polling
        // and not during the connection set-up.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto t0 = Clock::now();
        proxy.swallow = true;
        // If no loss is reported the wait gives up after 120 s, and detect_s then shows about that
        // limit. The 10 ms step is the resolution of the figure.
        while (!dropped && Clock::now() - t0 < std::chrono::seconds(120))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state.counters["detect_s"] = std::chrono::duration<double>(Clock::now() - t0).count();
        // The worker is stopped while the proxy still exists; the proxy is destroyed at the end of
        // the iteration.
        worker->stop();
        worker->join_until(Clock::now() + std::chrono::seconds(10));
    }
}
BENCHMARK(BM_S7DeadLink)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace orva

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::lock_guard<std::mutex> lock(orva::results_mutex);
    for (auto& [which, modes] : orva::tags_per_s) {
        // A filter on the command line can leave a layout with only one mode, and a ratio needs
        // both. The last test avoids a division by zero. Rates of 5,000 and 500 tags/s would print
        // as 10.0x.
        if (modes.count(true) && modes.count(false) && modes[false] > 0)
            std::printf("ratio merged/naive %s: %.1fx (%.0f vs %.0f tags/s)\n", orva::kLayoutName[which],
                        modes[true] / modes[false], modes[true], modes[false]);
    }
    return 0;
}
