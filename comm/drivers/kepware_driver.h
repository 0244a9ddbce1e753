// "KEPWARE_NATIVE": a Kepware server through both of its interfaces. The configuration
// plane (KepwareConfigClient) proves at connect that the Configuration API answers, counts
// the server's drivers and channels and supplies the browse tree; the data plane is an
// inner OpcUaDriver on the server's OPC UA endpoint for reads, verified writes, batch
// reads and subscriptions. Tag addresses are Kepware item ids ("Channel1.Device1.Tag1"),
// turned into node ids ("ns=2;s=Channel1.Device1.Tag1") only towards the data plane.
//
// Device params (absent, 0 or empty take the fallback): config_api, config_username,
// config_password, verify_ssl (configuration plane, see KepwareConfigClient);
// data_endpoint ("opc.tcp://127.0.0.1:49320"), data_username, data_password,
// data_security_string, write_verify_delay_ms (40), write_stable_delay_ms (250),
// ua_namespace_index (2), ua_node_template ("ns={namespace};s={item_id}"; "{{" and "}}"
// stand for braces). No user name or password reaches connection_info, errors or logs.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/base_driver.h"
#include "comm/kepware_config_client.h"

namespace orva {

class OpcUaDriver;

class KepwareNativeDriver : public BaseDriver {
public:
    static constexpr const char* DRIVER_ID = "KEPWARE_NATIVE";
    static constexpr const char* LABEL = "Kepware nativo (drivers + proyecto)";
    static constexpr bool SUPPORTS_BROWSE = true;
    static constexpr bool SUPPORTS_WRITE = true;

    static constexpr const char* DEFAULT_DATA_ENDPOINT = "opc.tcp://127.0.0.1:49320";
    static constexpr const char* DEFAULT_NODE_TEMPLATE = "ns={namespace};s={item_id}";
    static constexpr std::int64_t DEFAULT_NAMESPACE_INDEX = 2;
    static constexpr const char* NOT_CONNECTED = "Kepware data plane no conectado.";

    // That of OpcUaDriver, with the Kepware wording when the data plane is missing.
    static DependencyStatus dependency_status();

    explicit KepwareNativeDriver(DeviceConfig config);
    ~KepwareNativeDriver() override;

    // Configuration API (ping, then the driver list, whose failure only zeroes the count),
    // then the data plane. Raises the first failure of the ping or of the OPC UA connect.
    bool connect() override;
    void disconnect() override;
    // The Configuration API answered at connect and the data plane's probe succeeds.
    bool is_connected() override;

    bool start_subscription(const std::vector<SubscriptionItem>& tags, SubscriptionCallback callback,
                            int publishing_ms = 250) override;
    void stop_subscription() override;
    // The configuration plane's project tree; `root` and `cancel` are not used.
    std::vector<BrowseItem> browse(const std::string& root = "", int max_nodes = 2000,
                                   const std::atomic<bool>* cancel = nullptr) override;
    // {"mode", "config_api", "data_endpoint", "kepware_drivers_detected",
    //  "kepware_channels_detected"}, plus "config_api_warning" when Basic credentials would
    // travel over plain HTTP to another machine.
    Json connection_info() override;

    // The configuration client's driver catalogue and driver definitions.
    Json installed_drivers() const;
    Json driver_definitions(const std::string& driver_name) const;

    // The record of the inner OPC UA driver.
    DeviceConfig ua_config() const;
    // The node id of an address: node ids ("ns=", "i=", "s=", "g=", "b=") as they are
    // (trimmed), item ids through the template. Raises ValueError for a template with
    // another field or a namespace index that is not a whole number.
    std::string node_id(const std::string& address) const;

    const KepwareConfigClient& config_client() const { return config_client_; }
    bool config_ok() const { return config_ok_; }
    std::int64_t driver_count() const { return driver_count_; }
    std::int64_t channel_count() const { return channel_count_; }
    // The inner driver, or null before connect and after disconnect.
    OpcUaDriver* ua() const { return ua_.get(); }

protected:
    DriverValue do_read(const std::string& address, const std::string& data_type,
                        const Json& meta) override;
    DriverValue do_write(const std::string& address, const Json& value,
                         const std::string& data_type, const Json& meta) override;
    std::vector<DriverValue> do_read_many(const std::vector<ReadRequest>& tags) override;

private:
    std::string data_endpoint() const;

    KepwareConfigClient config_client_;
    std::unique_ptr<OpcUaDriver> ua_;
    bool config_ok_ = false;
    std::int64_t driver_count_ = 0;
    std::int64_t channel_count_ = 0;
};

// What read_kepware_catalog answers: the configuration of a server without its data plane.
struct KepwareCatalog {
    bool ok = true;
    std::int64_t channel_count = 0;
    Json drivers = Json::array();    // [{"name", "raw"}]
    std::vector<BrowseItem> tree;    // channel items, at most CATALOG_MAX_NODES in all
    std::shared_ptr<KepwareConfigClient> client;

    static constexpr int CATALOG_MAX_NODES = 50000;
};

// ping, driver catalogue and project tree of the device's Configuration API; raises the
// client's failures (no partial answer).
KepwareCatalog read_kepware_catalog(const DeviceConfig& config);

}  // namespace orva
