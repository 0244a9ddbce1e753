/*
 * Holds the table of Siemens families and turns a device record into one that a family's driver
 * can use. Driver constructors pass their record through prepare_family_device, which lays the
 * device's settings over the family defaults, checks the result and throws if a setting is
 * refused, so no driver is built on refused settings. Ethernet drivers then announce added
 * defaults at their first connect, while the serial PPI driver refuses to connect at all.
 */
#include "comm/drivers/siemens_family.h"

#include "core/base/coerce.h"
#include "core/base/errors.h"

namespace orva {

namespace {

// A rack/slot family; the S7-1200 and S7-1500 store the PUT/GET and optimized-DB flags.
SiemensFamilySpec ethernet(const char* key, const char* driver_id, const char* label, int slot,
                           bool access_flags, const char* limitations) {
    // Of these defaults only the slot and the two access flags vary by family: slot 2 for the
    // S7-300, 3 for the S7-400, and 1 with the flags for the S7-1200 and S7-1500.
    Json d = Json::object();
    d["host"] = "192.168.0.10";
    d["port"] = 102;
    d["rack"] = 0;
    d["slot"] = slot;
    d["connection_mode"] = "RACK_SLOT";
    if (access_flags) {
        d["put_get_required"] = true;
        d["optimized_db"] = false;
    }
    d["max_retries"] = 3;
    return {key,
            driver_id,
            label,
            "ISO_ON_TCP",
            d,
            {"host", "rack", "slot"},
            "STATICALLY_VALIDATED",
            limitations};
}

std::vector<SiemensFamilySpec> build_specs() {
    std::vector<SiemensFamilySpec> specs;

    Json ppi = Json::object();
    ppi["port"] = "COM1";
    ppi["baudrate"] = 9600;
    ppi["station"] = 2;
    ppi["timeout_s"] = 3.0;
    ppi["retries"] = 3;
    ppi["poll_ms"] = 500;
    specs.push_back({"S7_200_PPI", SiemensS7200PpiDriver::DRIVER_ID, SiemensS7200PpiDriver::LABEL,
                     "SERIAL_PPI", ppi, {"port", "baudrate", "station"}, "CONFIGURATION_ONLY",
                     SIEMENS_PPI_LIMITATION});

    // No rack or slot here: the defaults carry two TSAPs instead, and the rack and slot checks
    // fall back to 0 and pass unless the device sets them itself.
    Json s7200 = Json::object();
    s7200["host"] = "192.168.0.10";
    s7200["port"] = 102;
    s7200["connection_mode"] = "S7_200_OP";
    s7200["local_tsap"] = "0x1000";
    s7200["remote_tsap"] = "0x0200";
    s7200["max_retries"] = 3;
    specs.push_back({"S7_200_ETHERNET", SiemensS7200EthernetDriver::DRIVER_ID,
                     SiemensS7200EthernetDriver::LABEL, "ISO_ON_TCP", s7200,
                     {"host", "port", "connection_mode"}, "STATICALLY_VALIDATED",
                     "Compatibilidad depende de CPU/CP; no implica soporte universal de todo S7-200."});

    specs.push_back(ethernet("S7_300_ETHERNET", SiemensS7300EthernetDriver::DRIVER_ID,
                             SiemensS7300EthernetDriver::LABEL, 2, false, ""));
    specs.push_back(ethernet("S7_400_ETHERNET", SiemensS7400EthernetDriver::DRIVER_ID,
                             SiemensS7400EthernetDriver::LABEL, 3, false,
                             "Rack/slot debe coincidir con la CPU instalada."));
    specs.push_back(ethernet("S7_1200_ETHERNET", SiemensS71200EthernetDriver::DRIVER_ID,
                             SiemensS71200EthernetDriver::LABEL, 1, true,
                             "Requiere habilitar PUT/GET y DB no optimizados para acceso absoluto."));
    specs.push_back(ethernet("S7_1500_ETHERNET", SiemensS71500EthernetDriver::DRIVER_ID,
                             SiemensS71500EthernetDriver::LABEL, 1, true,
                             "Sujeto a protección de acceso, PUT/GET y DB no optimizados."));
    return specs;
}

// A number such as rack 0 counts as present, and so does a string of blanks.
bool missing_or_empty(const Json& params, const std::string& name) {
    auto it = params.find(name);
    if (it == params.end() || it->is_null()) return true;
    return it->is_string() && it->get<std::string>().empty();
}

// The setting as a whole number, `fallback` when it is missing (a null counts as missing).
std::int64_t whole_setting(const Json& params, const char* name, std::int64_t fallback) {
    auto it = params.find(name);
    if (it == params.end() || it->is_null()) return fallback;
    return whole_strict(*it, name);
}

}  // namespace

const std::vector<SiemensFamilySpec>& family_specs() {
    // Built once on first use and not changed afterwards, so the references and pointers that the
    // lookups hand out stay valid while the program runs.
    static const std::vector<SiemensFamilySpec> specs = build_specs();
    return specs;
}

const SiemensFamilySpec& family_spec(std::string_view key) {
    for (const SiemensFamilySpec& s : family_specs()) {
        if (s.key == key) return s;
    }
    throw KeyError("'" + std::string(key) + "'");
}

const SiemensFamilySpec* family_for_driver(std::string_view driver_id) {
    const std::string id = to_upper(driver_id);
    for (const SiemensFamilySpec& s : family_specs()) {
        if (s.driver_id == id) return &s;
    }
    return nullptr;
}

DeviceConfig& apply_family_defaults(DeviceConfig& device, std::string_view family_key) {
    const SiemensFamilySpec& spec = family_spec(family_key);
    // Built apart from the device, since own may refer to the very params that are replaced at the
    // end. A device with slot 1 under S7_300_ETHERNET keeps 1 instead of 2, and gains port 102 if
    // it has none.
    Json merged = spec.defaults;
    const Json& own = device.params_map();
    for (auto it = own.begin(); it != own.end(); ++it) merged[it.key()] = it.value();
    // Set after the loop so that stored values of these two keys cannot win over the family's.
    merged["siemens_family"] = spec.key;
    merged["transport"] = spec.transport;
    device.params = std::move(merged);
    return device;
}

std::vector<std::string> validate_family_config(const DeviceConfig& device, std::string_view family_key) {
    const SiemensFamilySpec& spec = family_spec(family_key);
    const Json params = device.params_map();
    std::vector<std::string> messages;
    for (const std::string& name : spec.required_params) {
        if (missing_or_empty(params, name)) messages.push_back("Falta parámetro " + name);
    }
    if (spec.transport == "ISO_ON_TCP") {
        // A null setting takes the fallback, so a null rack gives the missing message alone. Port
        // is read as a number only in this branch, since for PPI it names a serial port such as
        // COM1.
        const std::int64_t port = whole_setting(params, "port", 102);
        if (port < 1 || port > 65535) messages.emplace_back("Puerto fuera de rango");
        if (whole_setting(params, "rack", 0) < 0) messages.emplace_back("Rack inválido");
        if (whole_setting(params, "slot", 0) < 0) messages.emplace_back("Slot inválido");
    } else if (spec.transport == "SERIAL_PPI") {
        const std::int64_t station = whole_setting(params, "station", 2);
        if (station < 0 || station > 126) messages.emplace_back("Estación PPI fuera de rango 0..126");
        const std::int64_t baud = whole_setting(params, "baudrate", 9600);
        if (baud != 9600 && baud != 19200 && baud != 187500) messages.emplace_back("Baudrate PPI no soportado");
    }
    return messages;
}

DeviceConfig prepare_family_device(const DeviceConfig& device, std::string_view family_key) {
    DeviceConfig out = device;
    apply_family_defaults(out, family_key);
    const std::vector<std::string> messages = validate_family_config(out, family_key);
    if (!messages.empty()) {
        std::string text;
        // An empty host and slot -1 give "Falta parámetro host; Slot inválido".
        for (std::size_t i = 0; i < messages.size(); ++i) text += (i ? "; " : "") + messages[i];
        throw InvalidValueError(text);
    }
    return out;
}

// ---- drivers ----

EthernetFamilyDriver::EthernetFamilyDriver(const DeviceConfig& device, const char* family)
    : SiemensS7Driver(prepare_family_device(device, family)),
      defaults_pending_(!json_equal_unordered(config.params, device.params_map())) {}

// The constructor sets the flag by comparing the prepared settings with the caller's, ignoring key
// order, so a record that already carries the defaults, siemens_family and transport is not
// announced again.
bool EthernetFamilyDriver::connect() {
    // The owner's hook is in place by now: hand the filled-in defaults over once.
    if (defaults_pending_) {
        // Cleared before the call, so neither an exception in params_changed nor a later connect
        // makes it run twice.
        defaults_pending_ = false;
        params_changed();
    }
    return SiemensS7Driver::connect();
}

// Refused serial settings throw here, at construction. Added defaults stay in the driver's own
// copy, as this class does not announce them.
SiemensS7200PpiDriver::SiemensS7200PpiDriver(const DeviceConfig& device)
    : SiemensS7Driver(prepare_family_device(device, FAMILY)) {}

bool SiemensS7200PpiDriver::connect() { throw NotImplementedError(SIEMENS_PPI_LIMITATION); }

}  // namespace orva
