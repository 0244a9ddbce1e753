// "SIEMENS_S7": S7 communication over ISO-on-TCP (RFC 1006) through the Snap7 client, as
// an operator panel. Connection profiles with exact TSAPs, the learned profile handed back
// to the project, merged block reads, writes verified by read-back, and the identity
// beacon while a session is open.
//
// Threads: one owner thread drives the instance. disconnect() may also come from another
// thread: it never waits for the exchange under way, which fails as after request_abort
// (and so does every later exchange of the instance); request_abort() comes from any thread
// and never waits; the beacon reads a copy of the identity taken at connect.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "comm/base_driver.h"
#include "comm/drivers/s7_address.h"
#include "comm/drivers/s7_browse.h"
#include "comm/identity_beacon.h"

namespace orva {

// Profile names as stored and as shown while active.
inline constexpr const char* S7_PROFILE_RACK_SLOT = "RACK_SLOT";
inline constexpr const char* S7_PROFILE_S7_200_OP = "S7_200_OP";
inline constexpr const char* S7_PROFILE_S7_200_TSAP = "S7_200_TSAP";  // S7_200_OP while active
inline constexpr const char* S7_PROFILE_S7_200_BASIC = "S7_200_BASIC";
inline constexpr const char* S7_LEARNED_PROFILE_KEY = "_last_good_connection_profile";

// The TSAP text form: missing/empty -> `fallback`; whole numbers as they are; "0x..." hex;
// "hh.ll" high and low byte in hex; else decimal. Cut to 16 bits. InvalidValueError when
// the text fits none.
int parse_s7_tsap(const Json* value, int fallback);
// The profiles `connect` tries for a connection mode and a learned profile, in order.
std::vector<std::string> s7_profile_order(const std::string& connection_mode,
                                          const std::string& learned_profile);
// Whether an error text tells of a lost connection.
bool s7_is_connection_loss(const std::string& error_text);
// The error of a connect whose profiles all failed ("PROFILE: text" each), with the
// adapter hint when any text tells of a lost connection.
std::string s7_session_failure_text(const std::vector<std::string>& failures);
// The host text as a dotted IPv4 address (names resolved); InvalidValueError otherwise.
std::string resolve_s7_host(const std::string& host);

class SiemensS7Driver : public BaseDriver {
public:
    static constexpr const char* DRIVER_ID = "SIEMENS_S7";
    static constexpr const char* LABEL = "Siemens S7 directo";
    static constexpr bool SUPPORTS_BROWSE = true;
    static constexpr bool SUPPORTS_WRITE = true;
    // Snap7 is linked into the build, so it is always there.
    static DependencyStatus dependency_status() { return {true, ""}; }

    explicit SiemensS7Driver(DeviceConfig config);
    ~SiemensS7Driver() override;

    // Tries the profiles in order; ConnectionError when all fail.
    bool connect() override;
    void disconnect() override;
    bool is_connected() override;
    Json connection_info() override;

    // The pause between two profiles, in seconds (0.15 to 1.2).
    double profile_pause_s() const;
    // The pause before a scanner reconnect, in seconds (0.15 to 1.5).
    double reconnect_pause_s() const;
    // Disconnects, pauses and connects again (counted in scan_reconnects).
    bool reconnect_after_peer_close();

    // Block read and write of raw bytes; they throw (InvalidValueError, PermissionError,
    // ConnectionError for a missing session, Error with the Snap7 text).
    S7Bytes read_raw(const S7Address& address, std::optional<int> start = std::nullopt,
                     std::optional<int> size = std::nullopt);
    void write_raw(const S7Address& address, const S7Bytes& data);
    // `size` bytes from `start` in the area and block of `templ`, splitting and reconnecting
    // when a fragile adapter drops the link on large requests.
    S7Bytes read_resilient(const S7Address& templ, int start, int size, int min_chunk = 1,
                           bool fallback_allowed = false);

    // ---- browse and the S7-200 memory scanner (s7_browse.cpp) ----

    // The fixed tree of areas plus the data blocks the CPU lists (left out when it cannot
    // list them).
    std::vector<BrowseItem> browse(const std::string& root = "", int max_nodes = 2000,
                                   const std::atomic<bool>* cancel = nullptr) override;
    // One-byte test read at the start of the area: {ok, profile, address[, recovered]}.
    Json prepare_scan_connection(const std::string& area = "V", std::int64_t start = 0);
    // The end (exclusive) of the bytes readable from `start`.
    std::int64_t probe_memory_limit(const S7ProbeOptions& options = {});
    // Samples the range and answers the one root node of the candidates.
    std::vector<BrowseItem> scan_memory(const S7ScanOptions& options = {});
    // The bytes start..end (exclusive) of the area, read in chunks.
    S7Bytes scan_read_range(const std::string& area, std::int64_t start, std::int64_t end,
                            std::int64_t chunk_bytes = 128, const S7ScanProgress& progress = {});

    // Any thread: from now on every exchange, reconnect and pause of this instance fails
    // or ends at once (the flag stays set); the owner thread then disconnects.
    void request_abort();
    bool abort_requested() const { return abort_.load(); }

    const std::string& active_connection_profile() const { return active_profile_; }
    const std::string& wire_connection_role() const { return wire_role_; }
    int scan_reconnects() const { return scan_reconnects_; }
    std::optional<int> scan_safe_chunk_bytes() const { return scan_safe_chunk_bytes_; }
    bool beacon_running() const;
    IdentityState identity_state() const;

protected:
    DriverValue do_read(const std::string& address, const std::string& data_type,
                        const Json& meta) override;
    DriverValue do_write(const std::string& address, const Json& value,
                         const std::string& data_type, const Json& meta) override;
    std::vector<DriverValue> do_read_many(const std::vector<ReadRequest>& tags) override;

    // Seams: how the driver waits (the base wait ends early on request_abort), and where
    // the beacon sends.
    virtual void pause(double seconds);
    virtual std::string beacon_destination() const { return IDENTITY_BROADCAST_ADDRESS; }

private:
    class Client;

    const Json* param(const char* key) const;
    std::string host_setting() const;
    void open_profile(const std::string& profile, const std::string& ip);
    void open_session(Client& client, const std::string& ip, int port, int local_tsap,
                      int remote_tsap, int connection_type);
    void start_identity_beacon();
    void stop_identity_beacon();
    std::string encoding() const;
    const S7Address& parsed(const std::string& address, const std::string& data_type);
    void write_bit(const S7Address& address, bool on);
    void throw_if_aborted() const;
    // The open session for one exchange (raises when there is none or after an abort).
    std::shared_ptr<Client> session();
    // Raises for a failed exchange, and for one that another thread closed meanwhile.
    void check_exchange(int rc) const;
    std::vector<int> list_data_blocks(int max_count);

    std::mutex exchange_mutex_;  // held for every exchange with the peer
    std::mutex client_mutex_;    // guards client_ (held briefly, never during an exchange)
    std::shared_ptr<Client> client_;
    std::string active_profile_;
    std::string wire_role_ = "HMI_OP";
    int wire_local_tsap_ = -1;
    int wire_remote_tsap_ = -1;
    int scan_reconnects_ = 0;
    bool scan_tsap_fallback_used_ = false;
    std::optional<int> scan_safe_chunk_bytes_;
    mutable std::mutex beacon_mutex_;
    std::unique_ptr<OrvaHmiIdentityBeacon> identity_beacon_;
    IdentityState identity_;
    std::unordered_map<std::string, S7Address> parse_cache_;
    std::atomic<bool> abort_{false};
    std::mutex abort_mutex_;
    std::condition_variable abort_wake_;
};

}  // namespace orva
