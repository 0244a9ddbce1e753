/*
 * Loads device records from JSON, writes them back, and builds the driver outcomes and browse
 * nodes that travel with them. Both loading paths find members through one name lookup and finish
 * with the same id rule; the constructor refuses unknown names, while from_dict skips them. Device
 * fields stay raw JSON, and conversion happens only when a getter is called, so a badly typed
 * value survives a load and save unchanged.
 */
#include "comm/model/device_config.h"

#include <utility>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/ids.h"

namespace orva {

namespace {

[[noreturn]] void raise_not_record() {
    throw TypeError("Se esperaba un registro en 'devices'.");
}

}  // namespace

std::string new_device_id() { return new_prefixed_id("DEV", 10); }

DeviceConfig::DeviceConfig() { apply_id_rule(); }

DeviceConfig::DeviceConfig(const Json& fields) {
    if (!fields.is_null()) {
        if (!fields.is_object()) raise_not_record();
        for (const auto& [key, value] : fields.items()) {
            // A misspelt name such as "poll" stops here with the text "'poll'". The exception
            // leaves the constructor, so no half-filled device exists.
            Json* slot = field(key);
            if (!slot) throw KeyError("'" + key + "'");
            *slot = value;
        }
    }
    // Runs after the loop so that an id given in the fields is kept.
    apply_id_rule();
}

DeviceConfig DeviceConfig::from_dict(const Json& data, std::string_view key) {
    if (!data.is_null() && !data.is_object()) raise_not_record();
    DeviceConfig device(Json(nullptr));  // defaults; its fresh id is replaced below
    // The constructor has already made an id, and apply_id_rule() leaves a filled one alone.
    // Without this reset a record stored under "DEV_A" with no device_id would get a random id
    // instead of "DEV_A".
    device.device_id = "";
    if (data.is_object()) {
        for (const auto& [name, value] : data.items()) {
            // A stored null also replaces the default; the getters deal with it later.
            if (Json* slot = device.field(name)) *slot = value;
        }
    }
    device.apply_id_rule(key);
    return device;
}

Json DeviceConfig::to_dict() const {
    Json out = Json::object();
    out["device_id"] = device_id;
    out["name"] = name;
    out["driver"] = driver;
    out["enabled"] = enabled;
    out["poll_ms"] = poll_ms;
    out["reconnect_ms"] = reconnect_ms;
    out["timeout_s"] = timeout_s;
    out["params"] = params;
    return out;
}

std::string DeviceConfig::id_text() const { return to_text(device_id); }
std::string DeviceConfig::name_text() const { return to_text(name); }
std::string DeviceConfig::driver_text() const { return to_text(driver); }
bool DeviceConfig::enabled_flag() const { return truthy(enabled); }

std::int64_t DeviceConfig::poll_ms_whole(std::int64_t fallback) const {
    // The fallback is for values that cannot be read; no lower limit is applied here.
    return safe_int(poll_ms, fallback);
}

std::int64_t DeviceConfig::reconnect_ms_whole(std::int64_t fallback) const {
    return safe_int(reconnect_ms, fallback);
}

double DeviceConfig::timeout_s_real(double fallback) const {
    return safe_float(timeout_s, fallback);
}

const Json& DeviceConfig::params_map() const {
    // Deliberately never deleted, so the reference stays valid even during static destruction.
    // When params is a map, the reference points into this device and lasts only as long as it
    // does.
    static const Json* empty = new Json(Json::object());
    return params.is_object() ? params : *empty;
}

// A new field must be added here as well as in to_dict() and FIELDS; otherwise the constructor
// rejects it and from_dict() drops it silently.
Json* DeviceConfig::field(std::string_view key) {
    if (key == "device_id") return &device_id;
    if (key == "name") return &name;
    if (key == "driver") return &driver;
    if (key == "enabled") return &enabled;
    if (key == "poll_ms") return &poll_ms;
    if (key == "reconnect_ms") return &reconnect_ms;
    if (key == "timeout_s") return &timeout_s;
    if (key == "params") return &params;
    return nullptr;
}

void DeviceConfig::apply_id_rule(std::string_view key) {
    if (truthy(device_id)) return;
    // Choice in order: the id already present, then the record's key, then a generated one.
    device_id = key.empty() ? new_device_id() : std::string(key);
}

DriverValue::DriverValue() : timestamp(utc_now_iso()) {}

DriverValue::DriverValue(Json value_in, std::string quality_in, std::string timestamp_in,
                         std::string error_in)
    : value(std::move(value_in)),
      quality(std::move(quality_in)),
      timestamp(std::move(timestamp_in)),
      error(std::move(error_in)) {
    if (timestamp.empty()) timestamp = utc_now_iso();
}

DriverValue DriverValue::failure(std::string error) {
    // The empty timestamp makes the constructor stamp the current time.
    return DriverValue(nullptr, "BAD", {}, std::move(error));
}

BrowseItem::BrowseItem(std::string name_in, std::string address_in, std::string data_type_in,
                       bool writable_in, std::string path_in, std::vector<BrowseItem> children_in,
                       Json metadata_in)
    : name(std::move(name_in)),
      address(std::move(address_in)),
      data_type(std::move(data_type_in)),
      writable(writable_in),
      path(std::move(path_in)),
      children(std::move(children_in)),
      metadata(std::move(metadata_in)) {}

Json BrowseItem::to_dict() const {
    Json kids = Json::array();
    // Recurses once per tree level; a leaf still gets "children" as an empty array.
    for (const BrowseItem& child : children) kids.push_back(child.to_dict());
    Json out = Json::object();
    out["name"] = name;
    out["address"] = address;
    out["data_type"] = data_type;
    out["writable"] = writable;
    out["path"] = path;
    out["children"] = std::move(kids);
    out["metadata"] = metadata;
    return out;
}

void register_device_metatypes() {
    qRegisterMetaType<DeviceConfig>();
    qRegisterMetaType<DriverValue>();
}

}  // namespace orva
