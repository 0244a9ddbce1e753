// The records that pass between the project model and the communication layer: one
// configured device, the outcome of one driver read or write, and one browse node.
//
// Device entry of the project's "devices" block (keys in this order):
//   device_id  text  "DEV_" + 10 upper-case hex digits when empty at construction
//   name       text  "Dispositivo"
//   driver     text  "SIM"
//   enabled    bool  true
//   poll_ms    int   500
//   reconnect_ms int 2000
//   timeout_s  real  3.0
//   params     map   {}  (the driver's own settings)
// Values are kept exactly as given (a text poll_ms stays text); the lenient getters convert
// for the worker and the drivers. The records carry no lock: each worker owns its own copy.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <QMetaType>

#include "core/base/json.h"

namespace orva {

struct DeviceConfig {
    Json device_id = "";
    Json name = "Dispositivo";
    Json driver = "SIM";
    Json enabled = true;
    Json poll_ms = 500;
    Json reconnect_ms = 2000;
    Json timeout_s = 3.0;
    Json params = Json::object();

    // Every default and a fresh id.
    DeviceConfig();
    // Any subset of the eight fields by name (null: none); a name that is not a field
    // raises KeyError, a non-record TypeError. An empty device_id takes a fresh id.
    explicit DeviceConfig(const Json& fields);

    // Builds a device from a stored record: keys that are not fields are dropped, missing
    // fields take their defaults, values are taken as they are. An empty or missing
    // device_id takes `key` (the record's key in the devices map) when that is not empty,
    // else a fresh id. Null gives every default; any other non-record raises TypeError.
    static DeviceConfig from_dict(const Json& data, std::string_view key = {});

    // The eight fields in order, copied deeply.
    Json to_dict() const;

    // Lenient readers of the stored values.
    std::string id_text() const;
    std::string name_text() const;
    std::string driver_text() const;
    bool enabled_flag() const;                                  // truth value
    std::int64_t poll_ms_whole(std::int64_t fallback = 500) const;
    std::int64_t reconnect_ms_whole(std::int64_t fallback = 2000) const;
    double timeout_s_real(double fallback = 3.0) const;
    const Json& params_map() const;                             // {} when not a map

    static constexpr const char* FIELDS[8] = {"device_id", "name",         "driver",
                                              "enabled",   "poll_ms",      "reconnect_ms",
                                              "timeout_s", "params"};

private:
    Json* field(std::string_view key);
    void apply_id_rule(std::string_view key = {});
};

std::string new_device_id();  // "DEV_" + 10 hex digits

// The outcome of one driver read or write. An empty timestamp at construction becomes the
// current time (utc_now_iso); a given one is kept.
struct DriverValue {
    Json value;                  // null, bool, number or text
    std::string quality = "BAD";  // "GOOD" or "BAD"
    std::string timestamp;
    std::string error;           // write outcomes carry the "WRITE ...:" prefixes

    DriverValue();
    explicit DriverValue(Json value, std::string quality = "BAD", std::string timestamp = {},
                         std::string error = {});
    // A failed outcome: no value, quality "BAD", the error text, stamped now.
    static DriverValue failure(std::string error);
};

// One node of a device's address space.
struct BrowseItem {
    std::string name;
    std::string address;              // empty for a node that only groups others
    std::string data_type = "REAL";   // grouping nodes: "OBJECT", "DB", "KEPWARE_..."
    bool writable = true;
    std::string path;
    std::vector<BrowseItem> children;
    Json metadata = Json::object();

    BrowseItem(std::string name, std::string address, std::string data_type = "REAL",
               bool writable = true, std::string path = {}, std::vector<BrowseItem> children = {},
               Json metadata = Json::object());

    // {name, address, data_type, writable, path, children (recursive), metadata}.
    Json to_dict() const;
};

// Registers the records for queued signals across threads; safe to call more than once.
void register_device_metatypes();

}  // namespace orva

Q_DECLARE_METATYPE(orva::DeviceConfig)
Q_DECLARE_METATYPE(orva::DriverValue)
