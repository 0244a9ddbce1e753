// "MODBUS_TCP" and "MODBUS_RTU": single-value reads and writes of coils, discrete inputs,
// input and holding registers on libmodbus, one request per tag. ModbusBase holds all but
// opening the client: addresses and the register codec (modbus_address.h), retries and
// the telling of transport failures from exception responses.
//
// Device params: TCP host ("127.0.0.1"), port (502); RTU port ("COM1"; a bare name is
// looked up among the system's serial ports), baudrate (9600), bytesize (8), parity
// ("N", "E" or "O"), stopbits (1); both retries (2) and unit_id (1). The record's
// timeout_s (3 when 0) is the response time-out.
//
// Failures: an exception response answers "BAD" with its text and is never retried; a
// time-out or broken link is retried up to `retries` times and answers "BAD" with a text
// the device worker reads as a transport failure. After such a failure a TCP link is
// closed and opened again (the late answer of a timed-out request would otherwise be taken
// for the answer of the next one); an RTU line is flushed. Within one read_many, the
// requests behind a transport failure answer the same failure without being sent, so a
// dead device costs one time-out per cycle, not one per tag.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "comm/base_driver.h"
#include "comm/drivers/modbus_address.h"

struct _modbus;  // libmodbus's modbus_t

namespace orva {

class ModbusBase : public BaseDriver {
public:
    static constexpr bool SUPPORTS_BROWSE = false;
    static constexpr bool SUPPORTS_WRITE = true;
    // libmodbus is linked into the build.
    static DependencyStatus dependency_status() { return {true, ""}; }

    explicit ModbusBase(DeviceConfig config);
    ~ModbusBase() override;

    bool connect() override;
    void disconnect() override;
    bool is_connected() override;

    // The time-out in seconds (timeout_s, 3 when 0 or not positive).
    double timeout_s() const;

protected:
    // A new client built from the params; throws the reason when it cannot be built.
    virtual _modbus* new_client() = 0;
    // "No se pudo abrir Modbus TCP." / "... RTU."
    virtual const char* open_failed_text() const = 0;
    // TCP: re-make the link after a transport failure; RTU: flush the line.
    virtual bool reopen_after_failure() const = 0;

    DriverValue do_read(const std::string& address, const std::string& data_type,
                        const Json& meta) override;
    DriverValue do_write(const std::string& address, const Json& value,
                         const std::string& data_type, const Json& meta) override;
    std::vector<DriverValue> do_read_many(const std::vector<ReadRequest>& tags) override;

    // A whole-number param, `fallback` when missing or null; ValueError when not a number.
    std::int64_t int_param(const char* key, std::int64_t fallback) const;
    // A text param, `fallback` when missing, null or empty.
    std::string text_param(const char* key, const std::string& fallback) const;

private:
    // Runs one request with the retries; answers its result (>= 0). Throws
    // ConnectionError (transport, marked) or Error (exception response, refusal).
    int request(const std::function<int(_modbus*)>& call);
    void recover_link();
    Json read_value(const ModbusAddress& a);

    _modbus* ctx_ = nullptr;
    int retries_ = 2;
};

class ModbusTcpDriver : public ModbusBase {
public:
    static constexpr const char* DRIVER_ID = "MODBUS_TCP";
    static constexpr const char* LABEL = "Modbus TCP";
    using ModbusBase::ModbusBase;

    // {host (empty when missing), port (502), unit_id (1)}, as stored.
    Json connection_info() override;

protected:
    _modbus* new_client() override;
    const char* open_failed_text() const override { return "No se pudo abrir Modbus TCP."; }
    bool reopen_after_failure() const override { return true; }
};

class ModbusRtuDriver : public ModbusBase {
public:
    static constexpr const char* DRIVER_ID = "MODBUS_RTU";
    static constexpr const char* LABEL = "Modbus RTU / RS-485";
    using ModbusBase::ModbusBase;

    // {port (empty when missing), baudrate (9600), unit_id (1)}, as stored.
    Json connection_info() override;
    // The device path libmodbus opens for a port name: paths stay; a bare name ("ttyUSB0")
    // is looked up among the system's serial ports, else taken below /dev.
    static std::string device_path(const std::string& port);

protected:
    _modbus* new_client() override;
    const char* open_failed_text() const override { return "No se pudo abrir Modbus RTU."; }
    bool reopen_after_failure() const override { return false; }
};

}  // namespace orva
