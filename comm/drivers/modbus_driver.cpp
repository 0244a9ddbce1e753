/*
 * Reads and writes Modbus tags over TCP or a serial line through libmodbus. connect() gets a
 * context from the transport's new_client(), sets it up and stores it in ctx_, which this class
 * owns until disconnect() frees it. Reads and writes parse the address first and then go through
 * request(), which repeats an exchange after a link failure and finally raises ConnectionError,
 * while an exception answered by the device leaves at once as Error. Writes finish with a fresh
 * read, so their result also comes from read_value().
 */
#include "comm/drivers/modbus_driver.h"

#include <modbus/modbus.h>

#include <cerrno>
#include <cmath>

#include <QSerialPortInfo>

#include "comm/transport_errors.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/strings.h"

namespace orva {

namespace {

Logger& log() { return named_logger("comm.modbus"); }

// An exception response of the device, or a request refused before sending: answered
// as it is, never retried, not a transport failure.
bool is_plain_failure(int err) {
    // libmodbus numbers the device's exception codes upward from MODBUS_ENOBASE, ending at
    // EMBXGTAR. Codes above that, such as a bad CRC, count as link trouble and are retried, except
    // the two named below.
    const bool exception_response = err > MODBUS_ENOBASE && err <= EMBXGTAR;
    return exception_response || err == EMBUNKEXC || err == EMBMDATA || err == EINVAL;
}

std::string error_text(int err) {
    const char* text = modbus_strerror(err);
    return text ? std::string(text) : std::string("Error Modbus ") + std::to_string(err);
}

}  // namespace

// ---- ModbusBase ------------------------------------------------------------------------

ModbusBase::ModbusBase(DeviceConfig config_in) : BaseDriver(std::move(config_in)) {}

// Releases the context when the owner did not disconnect. A virtual call in a destructor runs this
// class's own version.
ModbusBase::~ModbusBase() { disconnect(); }

double ModbusBase::timeout_s() const {
    const double t = config.timeout_s_real(3.0);
    // Zero, negative and non-finite settings fall back to 3 seconds. The one-day cap below keeps
    // the conversion to 32-bit seconds in connect() within range.
    if (!std::isfinite(t) || t <= 0) return 3.0;
    return std::min(t, 86400.0);
}

std::int64_t ModbusBase::int_param(const char* key, std::int64_t fallback) const {
    const Json& params = config.params_map();
    const auto it = params.find(key);
    // A missing key and an explicit null mean the same; any other value has to pass whole_strict.
    if (it == params.end() || it->is_null()) return fallback;
    return whole_strict(*it, key);
}

std::string ModbusBase::text_param(const char* key, const std::string& fallback) const {
    const Json& params = config.params_map();
    const auto it = params.find(key);
    if (it == params.end() || it->is_null()) return fallback;
    const std::string text = trimmed(to_text(*it));
    // Blank text counts as missing, so new_client() does not get an empty host or port name.
    return text.empty() ? fallback : text;
}

bool ModbusBase::connect() {
    // Frees an earlier context first, so a repeated connect() does not leak it and a failed one
    // leaves the driver disconnected.
    disconnect();
    // These are extra attempts: the default of 2 means up to three tries per request.
    retries_ = static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(int_param("retries", 2), 100)));
    // Read before the context exists, because int_param may throw and nothing would then free the
    // context.
    const std::int64_t unit_id = int_param("unit_id", 1);

    modbus_t* ctx = new_client();
    if (!ctx) throw ConnectionError(error_text(errno));
    const bool in_range = unit_id >= 0 && unit_id <= 255;
    // The range is tested on the 64-bit number first, so the cast cannot turn a huge id into a
    // valid one; libmodbus then applies its own limits.
    if (!in_range || modbus_set_slave(ctx, static_cast<int>(unit_id)) == -1) {
        // errno means something only if modbus_set_slave ran, and it is copied before modbus_free
        // can change it.
        const int err = in_range ? errno : EINVAL;
        modbus_free(ctx);
        throw InvalidValueError("unit_id " + std::to_string(unit_id) + ": " + error_text(err));
    }
    const double t = timeout_s();
    const auto sec = static_cast<std::uint32_t>(t);
    // 2.75 s gives 2 and 750000. A fraction such as 0.9999999 rounds up to 1000000, which
    // libmodbus refuses, hence the limit of 999999 below.
    const auto usec = static_cast<std::uint32_t>(std::lround((t - sec) * 1e6));
    modbus_set_response_timeout(ctx, sec, std::min<std::uint32_t>(usec, 999999));
    // The worker decides about reconnects; libmodbus must not hide a broken link.
    modbus_set_error_recovery(ctx, MODBUS_ERROR_RECOVERY_NONE);
    if (modbus_connect(ctx) == -1) {
        const int err = errno;
        modbus_free(ctx);
        // The libmodbus detail goes to the log only; the caller gets the transport's general text.
        log().warning(std::string(open_failed_text()) + " " + error_text(err));
        throw ConnectionError(open_failed_text());
    }
    // Stored only once the link is open, so the error paths above free the local pointer and leave
    // ctx_ null.
    ctx_ = ctx;
    return true;
}

void ModbusBase::disconnect() {
    if (!ctx_) return;
    modbus_close(ctx_);
    modbus_free(ctx_);
    // Makes a second call do nothing, which connect() and the destructor rely on.
    ctx_ = nullptr;
}

// Looks only at the local descriptor and sends nothing, so a device that has gone silent still
// counts as connected until a request fails.
bool ModbusBase::is_connected() { return ctx_ && modbus_get_socket(ctx_) >= 0; }

void ModbusBase::recover_link() {
    if (!ctx_) return;
    if (reopen_after_failure()) {
        // A timed-out answer may still arrive: only a fresh link is in step again.
        modbus_close(ctx_);
        // A failed reconnect is only logged: request() sees the closed socket on its next attempt
        // and tries again.
        if (modbus_connect(ctx_) == -1) log().info("Modbus TCP: reconexión fallida: " + error_text(errno));
    } else {
        // The port stays open; bytes left from the failed exchange are discarded so they are not
        // taken for the next answer.
        modbus_flush(ctx_);
    }
}

int ModbusBase::request(const std::function<int(modbus_t*)>& call) {
    std::string last = "Cliente Modbus no conectado";
    for (int attempt = 0; attempt <= retries_; ++attempt) {
        // Without a client there is nothing to retry, so the loop ends and the initial text is
        // raised as a ConnectionError.
        if (!ctx_) break;
        if (modbus_get_socket(ctx_) < 0) {
            // The link was lost by an earlier failure; one connection try per attempt.
            if (!reopen_after_failure() || modbus_connect(ctx_) == -1) {
                last = error_text(errno);
                continue;
            }
        }
        // Cleared so that an old error is not mistaken for the cause of this failure.
        errno = 0;
        const int rc = call(ctx_);
        if (rc >= 0) return rc;
        // Copied at once, because the calls made during recovery overwrite errno.
        const int err = errno;
        if (is_plain_failure(err)) throw Error(error_text(err));
        last = error_text(err);
        // Runs after the last attempt too, so the next request does not start with a late answer
        // in the way.
        recover_link();
    }
    // do_read_many relies on this exception type to tell a lost link from the failure of a single
    // tag.
    throw ConnectionError(mark_transport(last));
}

Json ModbusBase::read_value(const ModbusAddress& a) {
    if (a.area == "C" || a.area == "DI") {
        std::uint8_t bit = 0;
        const bool coil = a.area == "C";
        // The lambda may run several times and fills the same variable each time. Capturing by
        // reference works because request() finishes before the locals go away.
        request([&](modbus_t* ctx) {
            return coil ? modbus_read_bits(ctx, a.offset, 1, &bit)             // function 1
                        : modbus_read_input_bits(ctx, a.offset, 1, &bit);      // function 2
        });
        return bit != 0;
    }
    const int count = register_count(a.data_type);
    // Checked before anything is sent. STRING[250] needs exactly 125 registers and is the longest
    // text that can be read; STRING[251] needs 126.
    if (count > MODBUS_MAX_READ_REGISTERS)
        throw ValueError("Demasiados registros para una lectura Modbus: " + std::to_string(count) +
                         " (máximo " + std::to_string(MODBUS_MAX_READ_REGISTERS) + ").");
    ModbusRegisters regs(static_cast<std::size_t>(count));
    const bool holding = a.area == "HR";
    request([&](modbus_t* ctx) {
        return holding ? modbus_read_registers(ctx, a.offset, count, regs.data())           // function 3
                       : modbus_read_input_registers(ctx, a.offset, count, regs.data());    // function 4
    });
    return decode_registers(regs, a.data_type, a.order);
}

DriverValue ModbusBase::do_read(const std::string& address, const std::string& data_type, const Json&) {
    const ModbusAddress a = parse_modbus_address(address, data_type);
    return DriverValue(read_value(a), "GOOD");
}

DriverValue ModbusBase::do_write(const std::string& address, const Json& value,
                                 const std::string& data_type, const Json& meta) {
    const ModbusAddress a = parse_modbus_address(address, data_type);
    // Refused before any traffic, like an address that does not parse.
    if (a.area == "DI" || a.area == "IR") throw PermissionError("Área " + a.area + " es de sólo lectura.");
    if (a.area == "C") {
        // The tag table's Boolean words: the text "0" or "false" switches the coil off.
        const int on = bool_word(value) ? 1 : 0;
        request([&](modbus_t* ctx) { return modbus_write_bit(ctx, a.offset, on); });  // function 5
    } else {
        // Encoding comes first, so a value that does not fit its type raises an error with nothing
        // written.
        const ModbusRegisters regs = encode_registers(value, a.data_type, a.order);
        // The write limit is lower than the read limit: a STRING[248] takes 124 registers and can
        // be read but not written.
        if (regs.size() > static_cast<std::size_t>(MODBUS_MAX_WRITE_REGISTERS))
            throw ValueError("Demasiados registros para una escritura Modbus: " + std::to_string(regs.size()) +
                             " (máximo " + std::to_string(MODBUS_MAX_WRITE_REGISTERS) + ").");
        // A retry after a lost answer writes the same values to the same registers again.
        request([&](modbus_t* ctx) {
            if (regs.size() == 1) return modbus_write_register(ctx, a.offset, regs[0]);  // function 6
            return modbus_write_registers(ctx, a.offset, static_cast<int>(regs.size()), regs.data());  // 16
        });
    }
    // The value the device holds now; not compared with the one written.
    return do_read(address, data_type, meta);
}

std::vector<DriverValue> ModbusBase::do_read_many(const std::vector<ReadRequest>& tags) {
    std::vector<DriverValue> out;
    out.reserve(tags.size());
    std::string link_failure;
    for (const ReadRequest& t : tags) {
        // After a lost link the remaining tags fail at once with the same text. Otherwise each
        // would go through its own timeouts: 50 tags with 3 s and three tries could take 450 s.
        if (!link_failure.empty()) {
            out.push_back(DriverValue::failure(link_failure));
            continue;
        }
        try {
            out.push_back(do_read(t.address, t.data_type, t.meta_or_null()));
        } catch (const ConnectionError& e) {
            // This handler has to stand before the general one, which would also catch the
            // exception and let the loop go on to the next tag.
            link_failure = e.what();
            out.push_back(DriverValue::failure(link_failure));
        } catch (const std::exception& e) {
            // A bad address, an unfitting type or a device exception costs only this tag; the
            // result keeps one entry per request, in order.
            out.push_back(DriverValue::failure(e.what()));
        }
    }
    return out;
}

// ---- TCP -------------------------------------------------------------------------------

modbus_t* ModbusTcpDriver::new_client() {
    const std::string host = text_param("host", "127.0.0.1");
    const std::int64_t port = int_param("port", 502);
    if (port < 0 || port > 65535) throw InvalidValueError("Puerto TCP inválido: " + std::to_string(port) + ".");
    // This variant takes the port as text and accepts host names and IPv6 addresses as well as
    // IPv4. No connection is opened until modbus_connect.
    return modbus_new_tcp_pi(host.c_str(), std::to_string(port).c_str());
}

Json ModbusTcpDriver::connection_info() {
    const Json& p = config.params_map();
    Json out = Json::object();
    // Shows the parameters as configured, without validation; a missing host appears as empty
    // text, not as the address new_client() falls back to.
    out["host"] = p.contains("host") ? p["host"] : Json("");
    out["port"] = p.contains("port") ? p["port"] : Json(502);
    out["unit_id"] = p.contains("unit_id") ? p["unit_id"] : Json(1);
    return out;
}

// ---- RTU -------------------------------------------------------------------------------

std::string ModbusRtuDriver::device_path(const std::string& port) {
    // A full path is used as given. Otherwise Qt looks the name up among the system's ports, and a
    // name it does not know gets the /dev/ prefix: "ttyS5" becomes "/dev/ttyS5".
    if (port.find('/') != std::string::npos) return port;
    const QSerialPortInfo info(qs(port));
    if (!info.systemLocation().isEmpty()) return u8(info.systemLocation());
    return "/dev/" + port;
}

modbus_t* ModbusRtuDriver::new_client() {
    const std::string port = text_param("port", "COM1");
    const std::int64_t baud = int_param("baudrate", 9600);
    const std::int64_t bytesize = int_param("bytesize", 8);
    const std::string parity = to_upper(text_param("parity", "N"));
    const std::int64_t stopbits = int_param("stopbits", 1);
    // Also guarantees a single letter, so parity[0] passed below is the whole setting. Lower case
    // has already been raised.
    if (parity != "N" && parity != "E" && parity != "O")
        throw InvalidValueError("Paridad inválida: " + parity + ".");
    // The upper limit keeps the later cast to int in range.
    if (baud <= 0 || baud > 100000000) throw InvalidValueError("Velocidad inválida: " + std::to_string(baud) + ".");
    if (bytesize < 5 || bytesize > 8) throw InvalidValueError("Bits de datos inválidos: " + std::to_string(bytesize) + ".");
    if (stopbits != 1 && stopbits != 2) throw InvalidValueError("Bits de parada inválidos: " + std::to_string(stopbits) + ".");
    return modbus_new_rtu(device_path(port).c_str(), static_cast<int>(baud), parity[0],
                          static_cast<int>(bytesize), static_cast<int>(stopbits));
}

Json ModbusRtuDriver::connection_info() {
    const Json& p = config.params_map();
    Json out = Json::object();
    // As for TCP, the configured values are shown and the port is not resolved to its device path.
    out["port"] = p.contains("port") ? p["port"] : Json("");
    out["baudrate"] = p.contains("baudrate") ? p["baudrate"] : Json(9600);
    out["unit_id"] = p.contains("unit_id") ? p["unit_id"] : Json(1);
    return out;
}

}  // namespace orva
