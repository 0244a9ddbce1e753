// E2EFaults: a station that meets a fault ends with one runtime and one service on fresh
// values, and the fault did not cost what it should not:
// - an install killed at each step (ORVA_TEST_CRASH_AT through the runtime program), then the
//   supervised start: the old or the new package, never an empty station;
// - a 10 s load under the default 12 s hang time-out: not killed (the start grace);
// - the supervisor's wall clock stepped +60 s (libfaketime, monotonic clock left alone): no
//   restart;
// - the service port held by another listener: the bind error is logged and the service
//   retried; with the runtime's service mode, the runtime shows its device rows OFFLINE with
//   the reason and the squatter received a "hello" carrying the token (the link has no
//   server proof; documented); recovery once the squatter leaves;
// - a write transaction held 6 s on the project database: no service kill;
// - a full tmpfs under the data root's runtime folder (private mount namespace): heartbeat
//   write errors logged, no kill, a failed install keeps the old package.
#include <QDateTime>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/base/version.h"
#include "runtime/link/link_protocol.h"
#include "runtime/model/data_folders.h"
#include "runtime/store/installed_program_store.h"
#include "stage4/stage4_storage.h"
#include "tests/e2e/capabilities.h"
#include "tests/e2e/isolation.h"
#include "tests/e2e/station.h"

namespace fs = std::filesystem;

namespace orva::e2e {
namespace {

std::string active_id() {
    const Json state = load_active_state();
    return state.is_object() && state.contains("manifest") && state["manifest"].is_object()
               ? state["manifest"].value("package_id", "")
               : std::string();
}

// ---- install killed at every step ---------------------------------------------------------------

TEST(E2EFaults, InstallKilledAtEveryStepStartsTheOldOrTheNewPackage) {
    struct Case {
        const char* step;
        const char* runs;
    } cases[] = {{"validated", "A"}, {"backup", "A"}, {"temp", "A"}, {"rename", "B"}, {"record", "B"}};
    StationOptions options;
    options.start = false;
    Station s(options);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        install_runtime_package(s.package_a(), product_version_part(), "UPDATE");  // A active again
        ASSERT_EQ(active_id(), s.package_id_a());
        EXPECT_EQ(s.run_runtime({"--package", s.package_b()}, {{"ORVA_TEST_CRASH_AT", c.step}}), std::optional<int>(137));
        s.start_supervisor();
        EXPECT_TRUE(wait_until([&] { return s.package_of(s.runtime_heartbeat()) == c.runs; }, 30s))
            << s.runtime_heartbeat().dump() << "\n" << s.log("runtime");
        EXPECT_EQ(s.check_invariants(), "");
        EXPECT_EQ(s.stop_supervisor(), 0);
        s.end_all();
    }
}

// ---- slow load ----------------------------------------------------------------------------------

TEST(E2EFaults, TenSecondLoadIsNotKilled) {
    StationOptions options;
    options.settings = Json{{"runtime_hang_timeout_s", 12}};
    options.env = {{"ORVA_TEST_LOAD_DELAY_MS", "10000"}};
    Station s(options);
    ASSERT_TRUE(s.logged("runtime", "Programa Runtime cargado", 40s)) << s.log("supervisor");
    EXPECT_EQ(s.check_invariants(), "");
    EXPECT_EQ(s.count_logged("supervisor", "Runtime sin heartbeat"), 0u) << s.log("supervisor");
    EXPECT_EQ(s.count_logged("supervisor", "Runtime iniciado pid="), 1u) << s.log("supervisor");
}

// ---- clock step ---------------------------------------------------------------------------------

std::string faketime_library() {
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                             "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1"})
        if (fs::exists(path)) return path;
    return {};
}

void write_atomically(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << text;
    fs::rename(temp, path);
}

TEST(E2EFaults, SupervisorClockSteppedSixtySecondsRestartsNothing) {
    const std::string library = faketime_library();
    if (library.empty()) GTEST_SKIP() << "needs libfaketime (Debian package faketime, installed by scripts/bootstrap.sh)";
    StationOptions options;
    options.start = false;
    Station s(options);
    const std::string offset = s.file("faketime.rc");
    write_atomically(offset, "+0\n");
    s.start_supervisor({{"LD_PRELOAD", library},
                        {"FAKETIME_TIMESTAMP_FILE", offset},
                        {"FAKETIME_NO_CACHE", "1"},
                        {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}});
    ASSERT_EQ(s.check_invariants(40s), "") << s.log("supervisor");
    const int runtime = s.runtime_pid(), service = s.service_pid();

    write_atomically(offset, "+60\n");
    // The step took hold: the supervisor's status time runs a minute ahead.
    const auto ahead = [&] {
        const QDateTime stamp = QDateTime::fromString(QString::fromStdString(s.status().value("timestamp", "")), Qt::ISODateWithMs);
        return stamp.isValid() && stamp.toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch() > 50000;
    };
    ASSERT_TRUE(wait_until(ahead, 10s)) << s.status().dump();
    // Well past the hang and heartbeat time-outs, one status write per cycle.
    for (int cycle = 0; cycle < 6; ++cycle) {
        const Json before = s.status();
        ASSERT_TRUE(wait_until([&] { return s.status() != before; }, 5s));
    }
    EXPECT_EQ(s.count_logged("supervisor", "Runtime sin heartbeat"), 0u) << s.log("supervisor");
    EXPECT_EQ(s.count_logged("supervisor", "Comm watchdog restart"), 0u) << s.log("supervisor");
    EXPECT_EQ(s.runtime_pid(), runtime);
    EXPECT_EQ(s.service_pid(), service);
    EXPECT_EQ(s.check_invariants(), "");
}

// ---- squatted service port ---------------------------------------------------------------------

// A listener on the service port that accepts every connection and keeps what it receives.
class Squatter {
public:
    explicit Squatter(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(static_cast<std::uint16_t>(port));
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Its accepted sockets inherit the flag: the ones it closes first sit in TIME_WAIT on
        // the port, and without it the service's own bind would fail for a minute after it left.
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error(std::string("squatter: ") + std::strerror(errno));
        thread_ = std::thread([this] { serve(); });
    }
    ~Squatter() { leave(); }
    void leave() {
        if (!thread_.joinable()) return;
        stop_ = true;
        thread_.join();
        for (int fd : clients_) ::close(fd);
        clients_.clear();
        ::close(fd_);
    }
    std::vector<std::string> lines() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    void serve() {
        std::vector<std::string> buffers;
        while (!stop_) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    clients_.push_back(client);
                    buffers.emplace_back();
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char chunk[4096];
                const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
                if (n <= 0) continue;
                std::string& buffer = buffers[i - 1];
                buffer.append(chunk, static_cast<std::size_t>(n));
                for (auto nl = buffer.find('\n'); nl != std::string::npos; nl = buffer.find('\n')) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    lines_.push_back(buffer.substr(0, nl));
                    buffer.erase(0, nl + 1);
                }
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::vector<int> clients_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

TEST(E2EFaults, SquattedServicePortIsLoggedAndRecoveredWhenFreed) {
    StationOptions options;
    options.start = false;
    Station s(options);
    Squatter squatter(s.service_port());
    s.start_supervisor();
    const std::string bind_error = "No se pudo abrir el puerto IPC 127.0.0.1:" + std::to_string(s.service_port());
    EXPECT_TRUE(s.logged("comm_service", bind_error, 20s)) << s.log("comm_service");
    EXPECT_TRUE(wait_until([&] { return s.count_logged("supervisor", "Comm watchdog restart. dead=True") >= 2; }, 20s))
        << s.log("supervisor");

    if (RUNTIME_SERVICE_MODE) {
        // The runtime: device rows OFFLINE with the reason, not connected.
        EXPECT_TRUE(wait_until(
            [&] {
                const Json rows = s.tag_dump().value("tags", Json::object());
                if (!rows.is_object() || !rows.contains(COUNTER_TAG)) return false;
                for (const char* tag : {COUNTER_TAG, LEVEL_TAG}) {
                    const Json row = rows.value(tag, Json::object());
                    if (row.value("quality", Json("")) != Json("OFFLINE")) return false;
                    if (row.value("error", "").rfind("Communication Service desconectado. ", 0) != 0) return false;
                }
                return s.runtime_heartbeat().value("comm_connected", Json(true)) == Json(false);
            },
            20s))
            << s.tag_dump().dump() << "\n" << s.runtime_heartbeat().dump();
        // Whoever holds the port receives the token in the runtime's "hello".
        EXPECT_TRUE(wait_until(
            [&] {
                for (const std::string& line : squatter.lines()) {
                    try {
                        const Json hello = link::decode_line(line);
                        if (hello.value("type", "") == "hello" && hello.value("token", "") == s.token()) return true;
                    } catch (...) {
                    }
                }
                return false;
            },
            20s));
    }

    squatter.leave();
    EXPECT_EQ(s.check_invariants(40s), "") << s.log("comm_service");
    if (!RUNTIME_SERVICE_MODE)
        GTEST_SKIP() << "bind error, retries and recovery checked; the runtime's OFFLINE rows and the hello "
                        "reaching the squatter not: "
                     << NO_SERVICE_MODE;
}

// ---- database held busy --------------------------------------------------------------------------

TEST(E2EFaults, WriteTransactionHeldSixSecondsKillsNoService) {
    // The runtime's own data services wait longer on the database (8 s) and get the
    // default hang time-out here; the row is about the service.
    StationOptions options;
    options.settings = Json{{"runtime_hang_timeout_s", 12}};
    Station s(options);
    ASSERT_EQ(s.check_invariants(40s), "");
    const std::string db = storage_path_for_project(active_package_path(), PROJECT_NAME);
    ASSERT_TRUE(wait_until([&] { return fs::exists(db); }, 10s)) << db;
    const int service = s.service_pid();
    const std::size_t restarts = s.count_logged("supervisor", "Comm watchdog restart");

    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(handle, 5000);
    ASSERT_EQ(sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
    // Held for six supervisor cycles.
    for (int cycle = 0; cycle < 6; ++cycle) {
        const Json before = s.status();
        EXPECT_TRUE(wait_until([&] { return s.status() != before; }, 5s));
    }
    EXPECT_EQ(sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);

    EXPECT_EQ(s.count_logged("supervisor", "Comm watchdog restart"), restarts) << s.log("supervisor");
    EXPECT_EQ(s.service_pid(), service);
    EXPECT_EQ(s.check_invariants(), "");
}

// ---- full disk -----------------------------------------------------------------------------------

// A small tmpfs over a folder (its files copied in), unmounted at the end.
class TmpfsOver {
public:
    TmpfsOver(const std::string& folder, const std::string& stash) : folder_(folder) {
        fs::copy(folder, stash, fs::copy_options::recursive);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") != 0)
            throw std::runtime_error(std::string("mount tmpfs: ") + std::strerror(errno));
        mounted_ = true;
        fs::copy(stash, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    ~TmpfsOver() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    // Writes a filler file until the file system is full; its size.
    std::size_t fill(const std::string& name) {
        filler_ = folder_ + "/" + name;
        std::FILE* out = std::fopen(filler_.c_str(), "wb");
        if (!out) return 0;
        std::vector<char> block(64 * 1024, 'x');
        std::size_t total = 0;
        while (std::fwrite(block.data(), 1, block.size(), out) == block.size()) {
            if (std::fflush(out) != 0) break;
            total += block.size();
        }
        std::fclose(out);
        // The last pages: byte by byte.
        if (std::FILE* tail = std::fopen(filler_.c_str(), "ab")) {
            while (std::fputc('x', tail) != EOF && std::fflush(tail) == 0) ++total;
            std::fclose(tail);
        }
        return total;
    }
    void empty() {
        if (!filler_.empty()) fs::remove(filler_);
    }

private:
    std::string folder_, filler_;
    bool mounted_ = false;
};

std::vector<std::string> stray_install_files() {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(installed_program_root(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("orva_runtime_update_", 0) == 0 || name.find(".tmp") != std::string::npos) out.push_back(name);
    }
    return out;
}

TEST(E2EFaults, FullDataRootLogsHeartbeatErrorsKillsNothingAndKeepsThePackage) {
    if (!isolation().mounts) GTEST_SKIP() << "needs a private mount namespace (unshare -m, root): " << isolation().why_not;
    StationOptions options;
    options.start = false;
    Station s(options);
    TmpfsOver full(runtime_dir(), s.file("runtime_stash"));
    s.start_supervisor();
    ASSERT_EQ(s.check_invariants(40s), "") << s.log("supervisor");
    const int runtime = s.runtime_pid(), service = s.service_pid();
    const std::size_t hangs = s.count_logged("supervisor", "Runtime sin heartbeat");
    const std::size_t restarts = s.count_logged("supervisor", "Comm watchdog restart");

    ASSERT_GT(full.fill("filler.bin"), 0u);
    EXPECT_TRUE(s.logged("runtime", "No se pudo escribir runtime heartbeat", 15s)) << s.log("runtime");
    EXPECT_TRUE(s.logged("comm_service", "No se pudo escribir heartbeat", 15s)) << s.log("comm_service");
    // Eight supervisor cycles that could not write their status: past both time-outs.
    const std::size_t failed = s.count_logged("supervisor", "No se pudo escribir el estado del supervisor");
    EXPECT_TRUE(wait_until(
        [&] { return s.count_logged("supervisor", "No se pudo escribir el estado del supervisor") >= failed + 8; }, 20s))
        << s.log("supervisor");
    EXPECT_EQ(s.count_logged("supervisor", "Comm watchdog restart"), restarts) << s.log("supervisor");
    EXPECT_TRUE(alive(service));
    if (RUNTIME_RESTART_AFTER_UPDATE) {
        EXPECT_EQ(s.count_logged("supervisor", "Runtime sin heartbeat"), hangs) << s.log("supervisor");
        EXPECT_TRUE(alive(runtime));
    }

    // An install on the full disk fails and keeps A.
    const auto [code, output] = s.run_tool(ORVA_STORETOOL, {"install", s.package_b()});
    EXPECT_EQ(code, 1) << output;
    EXPECT_EQ(active_id(), s.package_id_a());
    EXPECT_EQ(stray_install_files(), std::vector<std::string>());

    full.empty();
    EXPECT_EQ(s.check_invariants(40s), "") << s.log("supervisor");
    EXPECT_EQ(s.stop_supervisor(), 0);
    s.end_all();
    if (!RUNTIME_RESTART_AFTER_UPDATE)
        GTEST_SKIP() << "service kept, heartbeat errors logged and the failed install checked; the runtime kept "
                        "alive not: "
                     << NO_RESTART_AFTER_UPDATE;
}

}  // namespace
}  // namespace orva::e2e
