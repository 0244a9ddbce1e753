// "ARDUINO_NATIVE": variables of an Arduino-class board over a serial port, spoken in the
// line protocol of arduino_protocol.cpp. A tag's address is the variable's name in the
// sketch. The port is found by trying the likely serial ports first (AUTO) or named.
//
// Threads: the serial port is a QSerialPort used in blocking mode (waitForReadyRead /
// waitForBytesWritten), so no event loop is needed; it is created by connect() on the
// calling thread, and every later call (exchanges, is_connected, disconnect) must come
// from that same thread, as the driver contract has it. One reentrant lock per instance
// is held for each whole exchange and by disconnect.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/base_driver.h"

namespace orva {

// One serial port of the system, as the automatic search scores it.
struct ArduinoPortInfo {
    std::string name;          // as given to the port library ("COM4", "ttyACM0", a path)
    std::string description;
    std::string manufacturer;
    std::string product;
    std::string hardware_id;   // "USB VID:PID=2341:0043 SER=..." for USB ports, else ""
};

using ArduinoPortLister = std::function<std::vector<ArduinoPortInfo>()>;

// The device parameters with their fallbacks applied.
struct ArduinoSettings {
    std::string port = "AUTO";            // "AUTO" (any case) or the one port to use
    bool auto_port = true;
    std::int64_t baudrate = 115200;
    double timeout_s = 1.5;               // write time-out; read time-out min(this, 0.35)
    std::int64_t startup_delay_ms = 1800; // 0..8000
    double handshake_timeout_s = 2.5;
    double request_timeout_s = 1.2;       // raised to 0.2 (single) / 0.5 (all) when used
    double browse_timeout_s = 4.0;

    static ArduinoSettings from_config(const DeviceConfig& config);
};

// One variable of the board's list answer.
struct ArduinoVariable {
    std::string name;
    std::string type;
    bool writable = false;
    Json value;
};

class ArduinoNativeDriver : public BaseDriver {
public:
    static constexpr const char* DRIVER_ID = "ARDUINO_NATIVE";
    static constexpr const char* LABEL = "Arduino nativo / USB Serial";
    static constexpr bool SUPPORTS_BROWSE = true;
    static constexpr bool SUPPORTS_WRITE = true;
    static DependencyStatus dependency_status();

    explicit ArduinoNativeDriver(DeviceConfig config);
    // `lister` replaces the system's port enumeration (tests offer their own ports).
    ArduinoNativeDriver(DeviceConfig config, ArduinoPortLister lister);
    ~ArduinoNativeDriver() override;

    // Tries each candidate port until one answers the handshake; raises ConnectionError.
    bool connect() override;
    void disconnect() override;
    // A port is open, has not failed, and the last exchange did not end in silence.
    bool is_connected() override;
    // One board node with the first max(1, max_nodes) listed variables; raises on failure.
    std::vector<BrowseItem> browse(const std::string& root = "", int max_nodes = 2000,
                                   const std::atomic<bool>* cancel = nullptr) override;
    // {"Puerto", "Baudrate", "Placa", "Protocolo", "Variables"}
    Json connection_info() override;

    // The ports to try, in order: the named port alone, or the enumerated ones by score,
    // then by name in plain text order.
    std::vector<std::string> candidate_ports() const;
    // 0 for ports that look like a board's USB serial, 1 otherwise.
    static int port_score(const ArduinoPortInfo& port);
    // The system's serial ports (QSerialPortInfo).
    static std::vector<ArduinoPortInfo> system_ports();

    const std::string& connected_port() const { return connected_port_; }
    const std::string& board_name() const { return board_name_; }
    const std::string& protocol_version() const { return protocol_version_; }
    const std::map<std::string, ArduinoVariable>& last_catalog() const { return last_catalog_; }
    const ArduinoSettings& settings() const { return settings_; }

protected:
    DriverValue do_read(const std::string& address, const std::string& data_type,
                        const Json& meta) override;
    DriverValue do_write(const std::string& address, const Json& value,
                         const std::string& data_type, const Json& meta) override;
    std::vector<DriverValue> do_read_many(const std::vector<ReadRequest>& tags) override;

private:
    class SerialLink;
    struct Answer {
        std::string name;
        std::string type;
        Json value;
    };
    using Deadline = std::chrono::steady_clock::time_point;

    void open_port(const std::string& port);
    void close_port() noexcept;
    bool handshake();
    std::string read_line(Deadline deadline);
    void write_line(const std::string& line);
    Answer request_single(const std::string& command, const std::string& expected_name);
    std::vector<ArduinoVariable> list_variables();
    static Deadline deadline_after(double seconds);

    ArduinoSettings settings_;
    ArduinoPortLister lister_;
    std::unique_ptr<SerialLink> serial_;
    std::string connected_port_;
    std::string board_name_;
    std::string protocol_version_;
    std::recursive_mutex lock_;
    std::map<std::string, ArduinoVariable> last_catalog_;
    // The last exchange timed out without a single byte from the port.
    bool silent_ = false;
    // Some byte came from the port since the current exchange's command was sent.
    bool heard_ = false;
};

}  // namespace orva
