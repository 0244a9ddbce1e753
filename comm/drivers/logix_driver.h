// The driver of Logix and Micro800 controllers ("ALLEN_BRADLEY"): tags by symbolic name
// over EtherNet/IP CIP through our CIP client (platform/cip). Connects with an identity
// request, reads many tags in Multiple Service Packets, writes in the tag's own type and
// answers the value read back, browses the controller's tag list.
//
// Device params: host ("192.168.0.10"), slot (0), micro800 (false), route
// ("port,link;port,link": a link is a slot number or a text address).
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "comm/base_driver.h"
#include "platform/cip/epath.h"

namespace orva {

namespace cip {
class LogixClient;
}

namespace logix_text {
inline constexpr const char* CONNECT_FAILED = "No fue posible conectar.";
inline constexpr const char* INCOMPLETE = "Respuesta Allen-Bradley incompleta.";
inline constexpr const char* NOT_CONNECTED = "PLC no conectado.";
}  // namespace logix_text

class AllenBradleyDriver : public BaseDriver {
public:
    static constexpr const char* DRIVER_ID = "ALLEN_BRADLEY";
    static constexpr const char* LABEL = "Allen-Bradley EtherNet/IP";
    static constexpr bool SUPPORTS_BROWSE = true;
    static constexpr bool SUPPORTS_WRITE = true;
    static constexpr const char* DEFAULT_HOST = "192.168.0.10";
    // The CIP layer is part of this build.
    static DependencyStatus dependency_status() { return {true, ""}; }

    explicit AllenBradleyDriver(DeviceConfig config);
    ~AllenBradleyDriver() override;

    bool connect() override;
    void disconnect() override;
    bool is_connected() override;
    std::vector<BrowseItem> browse(const std::string& root = "", int max_nodes = 2000,
                                   const std::atomic<bool>* cancel = nullptr) override;
    Json connection_info() override;

    // The route text as (port, link) hops; empty pairs are skipped. InvalidValueError for a
    // pair without "," or a port that is not a whole number.
    static std::vector<cip::RouteHop> parse_route(const std::string& text);
    // The value in the form the client writes for the type; ValueError when an integer
    // type gets a text that is not a whole number or a real type one that is not a number.
    static Json _coerce_ab_value(const Json& value, const std::string& data_type);
    // The client's status means success.
    static bool is_success(const std::string& status);

    const Json& last_device() const { return last_device_; }

protected:
    DriverValue do_read(const std::string& address, const std::string& data_type,
                        const Json& meta) override;
    DriverValue do_write(const std::string& address, const Json& value,
                         const std::string& data_type, const Json& meta) override;
    std::vector<DriverValue> do_read_many(const std::vector<ReadRequest>& tags) override;

private:
    std::unique_ptr<cip::LogixClient> client_;
    bool connected_ = false;
    Json last_device_ = nullptr;
};

}  // namespace orva
