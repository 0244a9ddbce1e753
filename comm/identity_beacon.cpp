// Identity beacon datagram (ASCII, one UDP datagram to port 49671 by default):
//
//   ORVA_STUDIO_HMI\n
//   {"schema":"ORVA_DISCOVERY_V1","identity":"ORVA_STUDIO_HMI","role":"HMI_OP","service":"S7",
//    "profile":"...","peer":"...","device":"...","version":"..."}
//
// The JSON object is compact (no blanks, no trailing line feed), members in this order,
// every value a string; characters outside ASCII are written as \uXXXX escapes (UTF-16
// surrogate pairs beyond the basic plane), so the datagram is pure ASCII.
//
// The thread sends at once, then waits on its stop flag for the interval and sends again;
// a failed send changes nothing in this rhythm. The thread owns its state, so a beacon
// object may be destroyed while a send is under way.
#include "comm/identity_beacon.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/base/coerce.h"
#include "core/base/json.h"

namespace orva {

struct OrvaHmiIdentityBeacon::Shared {
    bool enabled = true;
    int port = DEFAULT_IDENTITY_PORT;
    double interval_s = DEFAULT_IDENTITY_INTERVAL_S;
    std::string version;
    IdentityStateProvider provider;
    std::string destination;

    IdentityState state() const {
        if (!provider) return {};
        try {
            return provider();
        } catch (...) {
            return {};
        }
    }

    std::string payload() const {
        const IdentityState s = state();
        Json obj = Json::object();
        obj["schema"] = ORVA_HMI_IDENTITY_SCHEMA;
        obj["identity"] = ORVA_HMI_IDENTITY_MAGIC;
        obj["role"] = s.role.empty() ? std::string("HMI_OP") : s.role;
        obj["service"] = "S7";
        obj["profile"] = s.profile;
        obj["peer"] = s.peer;
        obj["device"] = s.device;
        obj["version"] = version;
        JsonWriteOptions options;
        options.indent = -1;
        options.ensure_ascii = true;
        return std::string(ORVA_HMI_IDENTITY_MAGIC) + "\n" + write_json(obj, options);
    }

    bool send_once() const {
        if (!enabled) return false;
        std::string data;
        try {
            data = payload();
        } catch (...) {
            return false;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        if (inet_pton(AF_INET, destination.c_str(), &to.sin_addr) != 1) return false;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        timeval timeout{0, 500000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        const ssize_t sent = ::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ::close(fd);
        return sent == static_cast<ssize_t>(data.size());
    }
};

namespace {

struct Run {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    bool done = false;
    std::thread::id thread_id;
};

void name_this_thread() {
    // Linux keeps 15 bytes of a thread name.
    const std::string name = std::string(IDENTITY_BEACON_THREAD_NAME).substr(0, 15);
    pthread_setname_np(pthread_self(), name.c_str());
}

}  // namespace

OrvaHmiIdentityBeacon::OrvaHmiIdentityBeacon(Options options) : shared_(std::make_shared<Shared>()) {
    shared_->enabled = options.enabled;
    shared_->port = options.port == 0 ? DEFAULT_IDENTITY_PORT
                                      : static_cast<int>(clamp_int(options.port, 1024, 65535));
    shared_->interval_s = options.interval_s == 0.0 ? DEFAULT_IDENTITY_INTERVAL_S
                                                    : clamp_real(options.interval_s, 1.0, 300.0);
    shared_->version = std::move(options.version);
    shared_->provider = std::move(options.state_provider);
    shared_->destination = options.destination.empty() ? std::string(IDENTITY_BROADCAST_ADDRESS)
                                                       : std::move(options.destination);
}

OrvaHmiIdentityBeacon::~OrvaHmiIdentityBeacon() { stop(); }

bool OrvaHmiIdentityBeacon::enabled() const { return shared_->enabled; }
int OrvaHmiIdentityBeacon::port() const { return shared_->port; }
double OrvaHmiIdentityBeacon::interval_s() const { return shared_->interval_s; }
const std::string& OrvaHmiIdentityBeacon::version() const { return shared_->version; }
std::string OrvaHmiIdentityBeacon::payload() const { return shared_->payload(); }
bool OrvaHmiIdentityBeacon::send_once() const { return shared_->send_once(); }

bool OrvaHmiIdentityBeacon::running() const {
    std::shared_ptr<Run> run;
    {
        std::lock_guard<std::mutex> guard(run_mutex_);
        run = std::static_pointer_cast<Run>(run_);
    }
    if (!run) return false;
    std::lock_guard<std::mutex> lock(run->mutex);
    return !run->done && !run->stop;
}

void OrvaHmiIdentityBeacon::start() {
    if (!shared_->enabled || running()) return;
    auto run = std::make_shared<Run>();
    {
        // Published before the thread runs, so that a stop() from its first send finds it.
        std::lock_guard<std::mutex> guard(run_mutex_);
        run_ = run;
    }
    std::shared_ptr<const Shared> shared = shared_;
    std::thread thread([run, shared] {
        name_this_thread();
        {
            std::lock_guard<std::mutex> guard(run->mutex);
            run->thread_id = std::this_thread::get_id();
        }
        const auto interval = std::chrono::duration<double>(shared->interval_s);
        std::unique_lock<std::mutex> lock(run->mutex);
        while (!run->stop) {
            lock.unlock();
            shared->send_once();
            lock.lock();
            run->cv.wait_for(lock, interval, [&] { return run->stop; });
        }
        run->done = true;
        run->cv.notify_all();
    });
    thread.detach();  // the thread owns its state and never holds up the end of the process
}

void OrvaHmiIdentityBeacon::stop() {
    std::shared_ptr<Run> run;
    {
        std::lock_guard<std::mutex> guard(run_mutex_);
        run = std::static_pointer_cast<Run>(run_);
        run_.reset();
    }
    if (!run) return;
    std::unique_lock<std::mutex> lock(run->mutex);
    run->stop = true;
    run->cv.notify_all();
    if (run->thread_id == std::this_thread::get_id()) return;
    run->cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return run->done; });
}

}  // namespace orva
