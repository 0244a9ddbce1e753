// Passes 1-4: the document's head, its runtime block, its devices and its tags, read as
// stored (not normalised).
#include <string>

#include "compiler/pass_support.h"
#include "compiler/project_compiler.h"
#include "compiler/vocabulary.h"
#include "core/base/coerce.h"

namespace orva {

using namespace compile_detail;
using vocabulary::contains;

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A whole number as the checks read it; the key's fallback when it is missing or null.
std::optional<std::int64_t> whole_of(const Json& record, std::string_view key, std::int64_t fallback) {
    // The caller can tell two cases apart: an absent value yields the fallback, while a stored
    // value that cannot be read yields an empty optional and is reported as invalid.
    const Json* value = field(record, key);
    return value ? whole_saturating(*value) : std::optional<std::int64_t>(fallback);
}

}  // namespace

void ProjectCompiler::_check_project() {
    const std::string where = "Proyecto";
    const Json* format = field(payload_, "format");
    // The order matters: the pointer is tested first, then the type, because get_ref on a value
    // that is not a string would throw. The match is exact, including letter case.
    if (!format || !format->is_string() || format->get_ref<const std::string&>() != "ORVA-RUZI")
        report("P001", where, "El formato del proyecto no es ORVA-RUZI.");
    const Json* screens = field(payload_, "screens");
    // A screens value that is present but not truthy is treated like a missing one.
    if (!screens || !truthy(*screens)) report("P002", where, "El proyecto no contiene pantallas.");
    if (trimmed_of(map_at(payload_, "project", "project"), "name").empty())
        report("P003", where, "El proyecto no tiene nombre.");
}

void ProjectCompiler::_check_runtime() {
    const Json& runtime = map_at(payload_, "runtime", "runtime");
    const Json& screens = map_at(payload_, "screens", "screens");
    const std::string startup = text_of(runtime, "startup_screen");
    // An empty startup screen is accepted. A given one must equal a key of the screens object
    // exactly.
    if (!startup.empty() && !screens.contains(startup))
        report("R001", "Runtime", "La pantalla inicial '" + startup + "' no existe.");
    const std::string sim_mode = to_lower(text_of(runtime, "simulation_mode", "windowed"));
    if (sim_mode != "windowed" && sim_mode != "fullscreen")
        report("R002", "Runtime/Simulación", "Modo de simulación inválido: " + sim_mode);
    const auto width = whole_of(runtime, "simulation_window_width", 1280);
    const auto height = whole_of(runtime, "simulation_window_height", 720);
    // The empty tests come first so that the short-circuit protects the dereferences. The defaults
    // 1280 and 720 pass, 320 by 240 is the smallest size accepted, and 320 by 239 gives R003. One
    // report covers both dimensions.
    if (!width || !height || *width < 320 || *height < 240)
        report("R003", "Runtime/Simulación", "Resolución de simulación inválida.");
}

// The upper-cased driver name selects which parameters are required. An unrecognised driver does
// not end the checks for that device; the tests below compare against fixed names.
void ProjectCompiler::_check_devices() {
    for (const auto& entry : map_at(payload_, "devices", "devices").items()) {
        const std::string where = "Dispositivo/" + entry.key();
        const Json& device = as_map(entry.value(), "devices/" + entry.key());
        const Json& params = map_at(device, "params", "devices/" + entry.key() + "/params");
        const std::string driver = to_upper(text_of(device, "driver"));
        if (!contains(vocabulary::KNOWN_DRIVERS, driver))
            report("D001", where, "Driver no reconocido por el compilador: '" + driver + "'.");
        if ((driver == "OPC_UA" || driver == "KEPWARE_OPC_UA") &&
            !starts_with(text_of(params, "endpoint"), "opc.tcp://"))
            report("D002", where, "Endpoint OPC UA inválido o vacío.");
        // This driver needs two separate addresses, an HTTP configuration API and an OPC UA data
        // endpoint, so each has its own code and both can be reported.
        if (driver == "KEPWARE_NATIVE") {
            const std::string api = text_of(params, "config_api");
            if (!starts_with(api, "http://") && !starts_with(api, "https://"))
                report("D003", where, "Configuration API de Kepware inválida.");
            if (!starts_with(text_of(params, "data_endpoint"), "opc.tcp://"))
                report("D004", where, "Endpoint de datos Kepware inválido.");
        }
        if ((driver == "MODBUS_TCP" || driver == "SIEMENS_S7" || driver == "ALLEN_BRADLEY") &&
            trimmed_of(params, "host").empty())
            report("D005", where, "Falta IP/host del dispositivo.");
        if (driver == "MODBUS_RTU" && trimmed_of(params, "port").empty())
            report("D006", where, "Falta puerto COM para Modbus RTU.");
        if (driver == "ARDUINO_NATIVE") {
            const std::string port = text_of(params, "port");
            // An empty port is accepted and only one made of blanks is reported: "" passes, "  "
            // gives D007, "COM3" passes.
            if (!port.empty() && trimmed(port).empty()) report("D007", where, "Puerto Arduino vacío.");
        }
    }
}

// Checks each tag by itself and against the device it names, so the devices map is read here as
// well.
void ProjectCompiler::_check_tags() {
    const Json& devices = map_at(payload_, "devices", "devices");
    for (const auto& entry : map_at(payload_, "tags", "tags").items()) {
        const std::string where = "TAG/" + entry.key();
        const Json& tag = as_map(entry.value(), "tags/" + entry.key());
        const std::string driver = to_upper(text_of(tag, "driver", "SIM"));
        const std::string dtype = to_upper(text_of(tag, "type", "REAL"));
        const std::string address = trimmed_of(tag, "address");
        const std::string device_id = trimmed_of(tag, "device_id");
        if (!contains(vocabulary::KNOWN_TAG_TYPES, dtype))
            report("T001", where, "Tipo de dato no estándar: '" + dtype + "'.");
        // Simulated tags need neither address nor device. A tag without a driver defaults to SIM
        // and therefore skips this block too.
        if (driver != "SIM") {
            if (address.empty()) report("T002", where, "TAG industrial sin dirección.");
            // The lookup runs before the id is known to be non-empty, but its result is used in
            // the later branches alone. The chain ends in T003, in T004 or in the driver
            // comparison, never in two of them.
            const auto device = devices.find(device_id);
            if (device_id.empty()) {
                report("T003", where, "TAG industrial sin dispositivo asignado.");
            } else if (device == devices.end()) {
                report("T004", where, "El dispositivo '" + device_id + "' no existe.");
            } else {
                const std::string dev_driver =
                    to_upper(text_of(as_map(device.value(), "devices/" + device_id), "driver"));
                // Both names are upper-cased, so "modbus_tcp" on the tag matches "MODBUS_TCP" on
                // the device. A device without a driver has nothing to compare with and gives no
                // T005.
                if (!dev_driver.empty() && dev_driver != driver)
                    report("T005", where, "Driver del TAG (" + driver + ") no coincide con driver del dispositivo (" +
                                              dev_driver + ").");
            }
        }
        // This stands outside the driver block, so it covers simulated tags as well. A missing
        // period counts as 500 ms; 50 passes and 49 gives T006.
        const auto poll = whole_of(tag, "poll_ms", 500);
        if (!poll) report("T007", where, "Polling inválido.");
        else if (*poll < 50) report("T006", where, "Polling muy rápido: " + std::to_string(*poll) + " ms.");
    }
}

}  // namespace orva
