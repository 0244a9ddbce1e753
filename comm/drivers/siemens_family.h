// The Siemens PLC families offered beside the general S7 driver: per family its default
// settings, the settings it needs and their checks, and one driver class. The five
// Ethernet families work as SiemensS7Driver does; the S7-200 PPI family can be configured
// and stored but has no protocol engine, so it never connects.
//
// A family driver fills the defaults into its own copy of the device record; when that
// changed the settings, it hands them to its owner at connect (params_changed), which
// applies them to the project on the project's thread.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "comm/drivers/s7_driver.h"

namespace orva {

struct SiemensFamilySpec {
    std::string key;
    std::string driver_id;
    std::string label;
    std::string transport;          // "ISO_ON_TCP" or "SERIAL_PPI"
    Json defaults;                  // settings the family fills in, in order
    std::vector<std::string> required_params;
    std::string execution_status;   // "STATICALLY_VALIDATED" or "CONFIGURATION_ONLY"
    std::string limitations;
};

inline constexpr const char* SIEMENS_PPI_LIMITATION =
    "Motor PPI aún no implementado; no confundir con Modbus RTU.";

// The six families, in order.
const std::vector<SiemensFamilySpec>& family_specs();
// The family of a family key; KeyError ('KEY') for an unknown key.
const SiemensFamilySpec& family_spec(std::string_view key);
// The family whose driver id equals the upper-cased id, or null.
const SiemensFamilySpec* family_for_driver(std::string_view driver_id);

// The family defaults under the device's own settings (the device's keys win, empty ones
// too), then siemens_family and transport set to the family's; answers `device`.
// KeyError for an unknown family key.
DeviceConfig& apply_family_defaults(DeviceConfig& device, std::string_view family_key);
// The Spanish messages of the settings the family refuses, empty when acceptable.
// ValueError when port, rack, slot, station or baudrate is not a whole number.
std::vector<std::string> validate_family_config(const DeviceConfig& device, std::string_view family_key);
// apply_family_defaults then validate_family_config on a copy; InvalidValueError with the
// messages joined by "; " when there are any.
DeviceConfig prepare_family_device(const DeviceConfig& device, std::string_view family_key);

// An S7 driver for one Ethernet family.
class EthernetFamilyDriver : public SiemensS7Driver {
public:
    bool connect() override;

protected:
    EthernetFamilyDriver(const DeviceConfig& device, const char* family);

private:
    bool defaults_pending_;
};

class SiemensS7200EthernetDriver : public EthernetFamilyDriver {
public:
    static constexpr const char* DRIVER_ID = "SIEMENS_S7_200_ETHERNET";
    static constexpr const char* LABEL = "Siemens S7-200 Ethernet (CP243-1/SMART)";
    static constexpr const char* FAMILY = "S7_200_ETHERNET";
    explicit SiemensS7200EthernetDriver(const DeviceConfig& device) : EthernetFamilyDriver(device, FAMILY) {}
};

class SiemensS7300EthernetDriver : public EthernetFamilyDriver {
public:
    static constexpr const char* DRIVER_ID = "SIEMENS_S7_300_ETHERNET";
    static constexpr const char* LABEL = "Siemens S7-300 Ethernet (S7comm/RFC1006)";
    static constexpr const char* FAMILY = "S7_300_ETHERNET";
    explicit SiemensS7300EthernetDriver(const DeviceConfig& device) : EthernetFamilyDriver(device, FAMILY) {}
};

class SiemensS7400EthernetDriver : public EthernetFamilyDriver {
public:
    static constexpr const char* DRIVER_ID = "SIEMENS_S7_400_ETHERNET";
    static constexpr const char* LABEL = "Siemens S7-400 Ethernet (S7comm/RFC1006)";
    static constexpr const char* FAMILY = "S7_400_ETHERNET";
    explicit SiemensS7400EthernetDriver(const DeviceConfig& device) : EthernetFamilyDriver(device, FAMILY) {}
};

class SiemensS71200EthernetDriver : public EthernetFamilyDriver {
public:
    static constexpr const char* DRIVER_ID = "SIEMENS_S7_1200_ETHERNET";
    static constexpr const char* LABEL = "Siemens S7-1200 Ethernet (S7comm)";
    static constexpr const char* FAMILY = "S7_1200_ETHERNET";
    explicit SiemensS71200EthernetDriver(const DeviceConfig& device) : EthernetFamilyDriver(device, FAMILY) {}
};

class SiemensS71500EthernetDriver : public EthernetFamilyDriver {
public:
    static constexpr const char* DRIVER_ID = "SIEMENS_S7_1500_ETHERNET";
    static constexpr const char* LABEL = "Siemens S7-1500 Ethernet (S7comm)";
    static constexpr const char* FAMILY = "S7_1500_ETHERNET";
    explicit SiemensS71500EthernetDriver(const DeviceConfig& device) : EthernetFamilyDriver(device, FAMILY) {}
};

// Configured and stored only: it never connects.
class SiemensS7200PpiDriver : public SiemensS7Driver {
public:
    static constexpr const char* DRIVER_ID = "SIEMENS_S7_200_PPI";
    static constexpr const char* LABEL = "Siemens S7-200 Serial/PPI (RS-485)";
    static constexpr const char* FAMILY = "S7_200_PPI";
    static constexpr bool SUPPORTS_BROWSE = false;
    static constexpr bool SUPPORTS_WRITE = false;
    static DependencyStatus dependency_status() { return {false, SIEMENS_PPI_LIMITATION}; }

    explicit SiemensS7200PpiDriver(const DeviceConfig& device);
    // NotImplementedError, always.
    bool connect() override;
};

}  // namespace orva
