/*
 * Checks that S7 communication works in an installed program by running a probe in a child process
 * under a time limit. The parent side turns the child's result into output text and an exit code.
 * The probe serves DB1 from a local Snap7 server and works on it through a driver: connect, write
 * 1234, read it back, lose the server, then reconnect and read the same value. A failed step
 * leaves by exception, so the pass line is printed only after the last check.
 */
#include "comm/drivers/s7_packaging_gate.h"

#include <snap7.h>

#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include "comm/base_driver.h"
#include "comm/drivers/siemens_family.h"
#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "platform/process/child_process.h"

namespace orva {

namespace {

constexpr const char* LOOPBACK = "127.0.0.1";
constexpr int DB_SIZE = 64;

std::string snap7_text(int code) {
    char text[256] = {0};
    Srv_ErrorText(code, text, sizeof text);
    return text;
}

// The probe's Snap7 server: DB1 of 64 bytes that live as long as the object.
class ProbeServer {
public:
    // The server works directly on db1_'s buffer, so the vector must not be resized while the area
    // is registered. The port has to be set before start, and Srv_SetParam takes it through a
    // pointer to a 16-bit value.
    explicit ProbeServer(int port) : db1_(DB_SIZE, 0), server_(Srv_Create()) {
        Srv_SetMask(server_, mkEvent, 0);
        Srv_SetMask(server_, mkLog, 0);
        word p = static_cast<word>(port);
        Srv_SetParam(server_, p_u16_LocalPort, &p);
        Srv_RegisterArea(server_, srvAreaDB, 1, db1_.data(), DB_SIZE);
        port_ = port;
    }
    // Runs before the members are destroyed, so the server is gone by the time db1_ is freed.
    ~ProbeServer() {
        Srv_Stop(server_);
        Srv_Destroy(&server_);
    }
    // A copy would destroy the same server handle twice.
    ProbeServer(const ProbeServer&) = delete;
    ProbeServer& operator=(const ProbeServer&) = delete;

    void start() {
        const int rc = Srv_StartTo(server_, LOOPBACK);
        if (rc != 0)
            throw ConnectionError("El servidor S7 de prueba no arrancó en " + std::string(LOOPBACK) + ":" +
                                  std::to_string(port_) + ": " + snap7_text(rc));
    }
    void stop() { Srv_Stop(server_); }

private:
    std::vector<byte> db1_;
    S7Object server_;
    int port_ = 0;
};

void require_good(const DriverValue& value, const char* step) {
    if (value.quality != "GOOD")
        throw Error(std::string(step) + " DB1.DBW0 con calidad " + value.quality + ": " + value.error);
}

void require_1234(const DriverValue& value, const char* step) {
    require_good(value, step);
    if (!value.value.is_number() || value.value != Json(1234))
        throw Error(std::string(step) + " DB1.DBW0 leyó " + value.value.dump() + " en lugar de 1234");
}

void require_connect(BaseDriver& driver, const char* step) {
    if (!driver.connect() || !driver.is_connected()) throw Error(std::string(step) + ": connect no conectó");
}

}  // namespace

WorkerCommand s7_worker_command() { return {"/proc/self/exe", {"--qa-s7-packaging-worker"}}; }

std::string seconds_text(double seconds) {
    std::string text = py_repr(seconds);
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return text;
}

int run_bounded(double timeout_seconds, std::ostream& out, const std::optional<WorkerCommand>& worker) {
    const WorkerCommand command = worker.value_or(s7_worker_command());
    // Rounded up to whole milliseconds, so a small limit such as 0.0004 s becomes 1 ms and not 0.
    const auto limit = std::chrono::milliseconds(static_cast<long long>(std::ceil(timeout_seconds * 1000.0)));
    const platform::CapturedRun run = platform::run_captured(command.program, command.arguments, limit);
    // Tested before the exit code, so a worker stopped by the limit is reported as a time-out and
    // not as a crash.
    if (run.timed_out) {
        out << "S7_INSTALLED_PACKAGING_FAIL_TIMEOUT seconds=" << seconds_text(timeout_seconds) << std::endl;
        return 3;
    }
    if (run.exit_code < 0) {
        // Ended by a signal: never a pass, whatever it printed.
        if (run.output.empty())
            out << "S7_INSTALLED_PACKAGING_FAIL_CRASH signal=" << -run.exit_code << std::endl;
        else
            out << run.output << std::endl;
        return 1;
    }
    if (!run.output.empty()) out << run.output << std::endl;
    return run.exit_code;
}

int run_bounded(double timeout_seconds) { return run_bounded(timeout_seconds, std::cout); }

int run_probe(std::ostream& out, const S7PackagingProbeOptions& options) {
    // Declared first so that it goes last: the driver disconnects before the server ends.
    ProbeServer server(options.port);
    std::unique_ptr<BaseDriver> driver;
    struct Disconnect {
        // A reference, because the guard is created while the pointer is still null and must see
        // the driver assigned later.
        std::unique_ptr<BaseDriver>& driver;
        ~Disconnect() {
            // An exception leaving this destructor would end the program, and with it the report
            // of the step that failed.
            try {
                if (driver) driver->disconnect();
            } catch (...) {
            }
        }
    } disconnect_at_end{driver};

    // 1-2. Server, device, driver.
    server.start();
    Json fields = Json::object();
    fields["name"] = "S7 packaging probe";
    fields["driver"] = SiemensS7300EthernetDriver::DRIVER_ID;
    // With the default driver, the slot and port given here win over the S7-300 family defaults of
    // 2 and 102.
    fields["params"] = Json{{"host", LOOPBACK},      {"port", options.port},          {"rack", 0},
                            {"slot", 1},             {"timeout_ms", 500},             {"connect_timeout_ms", 500},
                            {"retries", 0}};
    const DeviceConfig device(fields);
    driver = options.make_driver ? options.make_driver(device) : std::make_unique<SiemensS7300EthernetDriver>(device);

    // 3-5. Connect, verified write, read.
    require_connect(*driver, "Conexión inicial");
    require_good(driver->write("DB1.DBW0", Json(1234), "INT"), "Escritura de");
    require_1234(driver->read("DB1.DBW0", "INT"), "Lectura de");

    // 6-7. The device goes down: a connection must be refused.
    server.stop();
    driver->disconnect();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bool refused = false;
    try {
        // Only a ConnectionError counts as a refusal: a true result throws at once, and a false
        // one leaves refused unset and fails below.
        if (driver->connect()) throw Error("endpoint caido aceptado");
    } catch (const ConnectionError&) {
        refused = true;
    }
    if (!refused) throw Error("Conexión sin servidor: connect no dio error de conexión");

    // 8. Back up on the same address and port (DB1 keeps its bytes).
    server.start();
    require_connect(*driver, "Reconexión");
    // Nothing is written after the restart, so the expected 1234 is the value the first write left
    // in db1_.
    require_1234(driver->read("DB1.DBW0", "INT"), "Lectura tras reconectar de");

    out << S7_PROBE_PASS_LINE << std::endl;
    return 0;
}

}  // namespace orva
