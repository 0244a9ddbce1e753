// "OPC_UA" and "KEPWARE_OPC_UA": OPC UA servers over opc.tcp through our own client
// (platform/opcua/client.h). Reads with per-item status, batch reads, verified writes,
// a subscription that replaces polling, and a bounded, cancellable browse.
//
// Device params (absent, 0 or empty take the fallback): endpoint
// ("opc.tcp://127.0.0.1:4840"), username (trimmed; empty: anonymous), password (only with a
// user name), security_string (trimmed, handed to the client: "" or "None" for now),
// write_verify_delay_ms (40, at most 2000, negative: no wait), write_stable_delay_ms (250,
// at most 5000, negative: no wait). The record's timeout_s (3 when 0) is the request
// time-out. connection_info, errors and logs never carry the user name or password.
//
// A verified write reads the node, checks CurrentWrite, writes, and reads back twice (at
// once and after the settling time); failures carry "WRITE BLOCKED:", "WRITE VERIFY
// FAILED:", "WRITE REVERTED:" or "WRITE ERROR:". Values sent to Float nodes are rounded to
// single precision first, so a good write compares equal to what the server keeps; integer
// values out of the node type's range end in "WRITE ERROR:" without being sent.
//
// Subscription: one per driver; every tag naming a node gets that node's notifications
// (two tags on one node both update). A subscription the server drops makes is_connected
// answer false, so the worker reconnects and subscribes again.
//
// Reuse: KepwareOpcUaDriver only renames the class; the Kepware native driver owns an
// OpcUaDriver built on its own data-plane record and calls the public operations with
// node ids (read, write, read_many, start_subscription, ...).
//
// Threads: one caller thread at a time; notifications arrive on the client's I/O thread
// and only call the subscription callback. stop_subscription and disconnect return only
// once no notification can run any more.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "comm/base_driver.h"

namespace orva {

namespace opcua {
class Client;
enum class BuiltinType : std::uint8_t;
}  // namespace opcua

class OpcUaDriver : public BaseDriver {
public:
    static constexpr const char* DRIVER_ID = "OPC_UA";
    static constexpr const char* LABEL = "OPC UA directo";
    static constexpr bool SUPPORTS_BROWSE = true;
    static constexpr bool SUPPORTS_WRITE = true;

    static constexpr const char* DEFAULT_ENDPOINT = "opc.tcp://127.0.0.1:4840";
    // The server's state variable, read by the connection probe.
    static constexpr const char* PROBE_NODE = "i=2259";
    // Deepest level of a browse walk below its start node.
    static constexpr int MAX_BROWSE_DEPTH = 128;
    static constexpr std::int64_t MAX_VERIFY_DELAY_MS = 2000;
    static constexpr std::int64_t MAX_STABLE_DELAY_MS = 5000;

    // The client layer is built in: always (true, "").
    static DependencyStatus dependency_status();

    explicit OpcUaDriver(DeviceConfig config);
    ~OpcUaDriver() override;

    // Raises the client's error (endpoint, refused security policy or identity, transport).
    bool connect() override;
    void disconnect() override;
    // Reads i=2259; false without a client, on any failure, or once the subscription died.
    bool is_connected() override;

    // tags[i].address must be a node id in standard text form ("ns=2;s=Tag", "i=2259").
    // Rejected tags are reported through `callback` at once, on this thread, with
    // "SUBSCRIPTION REJECTED: {failure} | NodeId={address}"; false when none was accepted.
    bool start_subscription(const std::vector<SubscriptionItem>& tags, SubscriptionCallback callback,
                            int publishing_ms = 250) override;
    void stop_subscription() override;
    // Depth-first from Objects (or the node `root`); raises "OPC UA no conectado." without a
    // connection.
    std::vector<BrowseItem> browse(const std::string& root = "", int max_nodes = 2000,
                                   const std::atomic<bool>* cancel = nullptr) override;
    // {"endpoint": the endpoint param or "", "mode": "OPC UA"}.
    Json connection_info() override;

    // Settings as connect uses them.
    std::string endpoint() const;
    double timeout_s() const;
    std::int64_t verify_delay_ms() const;  // after the 0-means-40 rule, not capped
    std::int64_t stable_delay_ms() const;  // after the 0-means-250 rule, not capped

    // ---- value rules, public for the Kepware driver and tests --------------------------
    // The built-in type of a tag data type name (27 names, any case), or none.
    static std::optional<opcua::BuiltinType> variant_type(const std::string& data_type);
    // A tag-table value as the built-in type takes it (Boolean words, whole numbers
    // truncated, reals, text; Float rounded to single precision). Raises ValueError when
    // the value cannot be converted.
    static Json coerce_ua_value(const Json& value, opcua::BuiltinType type);
    // Read-back `a` against requested `b`: BOOL by truth, reals within 1e-06, else equality.
    static bool same_value(const Json& a, const Json& b, const std::string& data_type);

protected:
    DriverValue do_read(const std::string& address, const std::string& data_type,
                        const Json& meta) override;
    DriverValue do_write(const std::string& address, const Json& value,
                         const std::string& data_type, const Json& meta) override;
    std::vector<DriverValue> do_read_many(const std::vector<ReadRequest>& tags) override;

    // The open client, or null.
    opcua::Client* client() const { return client_.get(); }

private:
    class Handler;
    // A text param, "" when missing, null or not text; trimmed when asked.
    std::string text_param(const char* key, bool trim) const;
    std::int64_t delay_param(const char* key, std::int64_t fallback) const;
    DriverValue write_error(const std::string& address, const std::string& failure,
                            const std::string& data_type, const Json& meta);
    void browse_walk(const std::string& node_text, int depth, const std::string& path, int max_nodes,
                     const std::atomic<bool>* cancel, int& counter, std::unordered_set<std::string>& visited,
                     std::vector<BrowseItem>& out);

    std::unique_ptr<opcua::Client> client_;
    std::optional<std::uint32_t> subscription_;
    std::vector<std::uint32_t> subscription_handles_;
    std::shared_ptr<Handler> subscription_handler_;
};

// The same driver for a Kepware server's OPC UA endpoint, node ids as Kepware publishes
// them.
class KepwareOpcUaDriver : public OpcUaDriver {
public:
    static constexpr const char* DRIVER_ID = "KEPWARE_OPC_UA";
    static constexpr const char* LABEL = "Kepware / OPC UA";
    using OpcUaDriver::OpcUaDriver;
};

}  // namespace orva
