// The UDP identity beacon of a connected S7 device: while the session is open, a thread
// announces which HMI holds it (role, profile, PLC address, device name, version), once at
// start and then every interval. It carries no values, credentials or project contents,
// and hands nothing to the main thread.
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orva {

inline constexpr const char* ORVA_HMI_IDENTITY_MAGIC = "ORVA_STUDIO_HMI";
inline constexpr const char* ORVA_HMI_IDENTITY_SCHEMA = "ORVA_DISCOVERY_V1";
inline constexpr int DEFAULT_IDENTITY_PORT = 49671;
inline constexpr double DEFAULT_IDENTITY_INTERVAL_S = 5.0;
inline constexpr const char* IDENTITY_BEACON_THREAD_NAME = "ORVA-HMI-IdentityBeacon";
inline constexpr const char* IDENTITY_BROADCAST_ADDRESS = "255.255.255.255";

// What the beacon announces.
struct IdentityState {
    std::string peer;
    std::string profile;
    std::string role = "HMI_OP";
    std::string device;
};

using IdentityStateProvider = std::function<IdentityState()>;

class OrvaHmiIdentityBeacon {
public:
    struct Options {
        bool enabled = true;
        int port = DEFAULT_IDENTITY_PORT;              // 0: default; else clamped 1024..65535
        double interval_s = DEFAULT_IDENTITY_INTERVAL_S;  // 0: default; else clamped 1..300
        std::string version;
        IdentityStateProvider state_provider;          // empty: a default IdentityState
        // IPv4 destination; tests point it at a loopback receiver.
        std::string destination = IDENTITY_BROADCAST_ADDRESS;
    };

    explicit OrvaHmiIdentityBeacon(Options options);
    // Stops the thread (without waiting longer than stop() does).
    ~OrvaHmiIdentityBeacon();
    OrvaHmiIdentityBeacon(const OrvaHmiIdentityBeacon&) = delete;
    OrvaHmiIdentityBeacon& operator=(const OrvaHmiIdentityBeacon&) = delete;

    bool enabled() const;
    int port() const;
    double interval_s() const;
    const std::string& version() const;

    // The datagram, asking the provider once.
    std::string payload() const;
    // One datagram; false when disabled or on a network error.
    bool send_once() const;
    // Starts the thread unless disabled or already running.
    void start();
    // Ends the thread; waits at most 0.25 s (not at all on the beacon's own thread).
    void stop();
    bool running() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    // The state of the current thread; guarded by run_mutex_, since stop() may also come
    // from the beacon's own thread (its state provider).
    mutable std::mutex run_mutex_;
    std::shared_ptr<void> run_;
};

}  // namespace orva
