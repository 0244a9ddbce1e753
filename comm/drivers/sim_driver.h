// "SIM": the built-in simulation driver. Needs no hardware and no library; each instance
// keeps the values written through it, by address, for as long as it lives.
#pragma once
#include <string>
#include <unordered_map>

#include "comm/base_driver.h"

namespace orva {

class SimDriver : public BaseDriver {
public:
    static constexpr const char* DRIVER_ID = "SIM";
    static constexpr const char* LABEL = "Simulador interno";
    static constexpr bool SUPPORTS_BROWSE = false;
    static constexpr bool SUPPORTS_WRITE = true;

    explicit SimDriver(DeviceConfig config) : BaseDriver(std::move(config)) {}

    bool connect() override;
    void disconnect() override;
    bool is_connected() override;

protected:
    // The value last written to the address, else the tag's own `value`, else 0; "GOOD".
    DriverValue do_read(const std::string& address, const std::string& data_type,
                        const Json& meta) override;
    // Stores the value as given (no conversion) and answers it "GOOD".
    DriverValue do_write(const std::string& address, const Json& value,
                         const std::string& data_type, const Json& meta) override;

private:
    bool connected_ = false;
    std::unordered_map<std::string, Json> values_;
};

}  // namespace orva
