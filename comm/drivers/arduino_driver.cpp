/*
 * Turns reads, writes and browsing of board variables into text command and answer exchanges over
 * a blocking serial port. connect() applies the settings, ranks the candidate ports and keeps the
 * first one whose handshake succeeds; the other operations need that open link. Each exchange
 * sends one command through write_line() and then pulls lines through read_line() until the wanted
 * answer, an error or a deadline ends it. The flags heard_ and silent_ carry the outcome of an
 * exchange over to is_connected(). Tag reads and writes turn exceptions into failure values, while
 * connect() and browse() let them reach the caller.
 */
#include "comm/drivers/arduino_driver.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <tuple>

#include "comm/drivers/arduino_protocol.h"
#include "comm/transport_errors.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/strings.h"

namespace orva {

namespace {

constexpr const char* kNoPorts = "No se detectaron puertos COM disponibles. Conecta el Arduino por USB.";
// Ends in a blank because connect() appends the per-port notes straight after it.
constexpr const char* kNoBridge = "No se encontró un Arduino con protocolo ORVA. ";
constexpr const char* kNotBridge = "El puerto respondió, pero no ejecuta el puente ORVA Arduino.";
constexpr const char* kNotConnected = "Arduino no conectado.";
constexpr const char* kLineTimeout = "Arduino no respondió dentro del tiempo configurado.";
constexpr const char* kRequestTimeout = "Arduino no respondió a la solicitud.";
constexpr const char* kBoardError = "Arduino devolvió error.";
constexpr const char* kLineBreak = "el valor contiene un salto de línea y no se envía.";
constexpr const char* kDefaultBoard = "Arduino";

// Longest wait for bytes in one read, so deadlines are looked at this often.
constexpr double kMaxReadTimeoutS = 0.35;
constexpr std::int64_t kMaxStartupDelayMs = 8000;
// Only the first eight port failures go into the text that connect() raises, which keeps it
// readable on a machine with many ports.
constexpr std::size_t kMaxNotes = 8;

// Words of a port's texts that mark a board's USB serial (score 0).
constexpr const char* kLikelyWords[] = {"arduino", "wch", "ch340", "cp210", "usb serial",
                                        "usb-serial", "ftdi", "cdc", "acm"};

// A real parameter: absent, empty, 0 or unreadable gives the fallback.
double real_param(const Json& value, double fallback) {
    // Zero counts as "not set" both before and after conversion, so a text such as "0" also gives
    // the fallback. Negative numbers pass through, and the callers' max() calls deal with them.
    if (!truthy(value)) return fallback;
    const double d = safe_float(value, fallback);
    return d == 0.0 ? fallback : d;
}

// Milliseconds of a time-out, held to one day so that the port's int waits never overflow
// (a negative wait would never end).
std::int64_t ms_of(double seconds) {
    // Written as a negated comparison so that a NaN, which compares false with everything, also
    // ends up at one day. Fractions round up and the result is at least 1: 0.0004 s becomes 1 ms
    // instead of a zero wait.
    if (!(seconds < 86400.0)) seconds = 86400.0;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(seconds * 1000.0)));
}

bool has_line_break(const std::string& text) {
    return text.find('\r') != std::string::npos || text.find('\n') != std::string::npos;
}

}  // namespace

// ---- serial port ---------------------------------------------------------------------

// A QSerialPort used in blocking mode on the thread that created it.
class ArduinoNativeDriver::SerialLink {
public:
    explicit SerialLink(const std::string& name) { port_.setPortName(qs(name)); }
    ~SerialLink() { close(); }

    // The time-outs are kept here because each wait call takes its own limit. With the default
    // settings open_port() passes 350 ms for reads and 1500 ms for writes.
    void open(std::int64_t baud, std::int64_t read_ms, std::int64_t write_ms) {
        read_ms_ = read_ms;
        write_ms_ = write_ms;
        // Checked before the cast to the port library's 32-bit type: 3000000000 would not fit, so
        // it is refused here instead of being narrowed to another number.
        if (baud <= 0 || baud > std::numeric_limits<qint32>::max())
            throw ConnectionError("Baudrate no válido: " + to_text(Json(baud)));
        port_.setBaudRate(static_cast<qint32>(baud));
        if (!port_.open(QIODevice::ReadWrite)) throw ConnectionError(u8(port_.errorString()));
    }

    // The bytes up to and including a line feed, or whatever arrived within the read
    // time-out (cut to `wait_ms`); empty when nothing came. Raises on a port failure.
    std::string read_line(std::int64_t wait_ms) {
        // The shorter of the two limits wins, so a read started 150 ms before the exchange's
        // deadline waits 150 ms and not the full 350.
        const auto until = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(std::min(read_ms_, wait_ms));
        const auto max = static_cast<qint64>(ARDUINO_MAX_LINE_BYTES);
        while (true) {
            if (port_.canReadLine()) return port_.readLine(max).toStdString();
            // A full-size chunk without a line feed is handed over as it is; otherwise a peer that
            // never ends its line would keep the buffer growing while the loop waits.
            if (port_.bytesAvailable() >= max) return port_.read(max).toStdString();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            // One wait may deliver only part of a line, so the loop goes round again with the time
            // that is left. When a wait yields nothing, fail_on_error() decides between a quiet
            // port, which goes on to the final read, and a broken one, which raises.
            if (!port_.waitForReadyRead(static_cast<int>(left.count()))) {
                fail_on_error();
                break;
            }
        }
        return port_.read(max).toStdString();
    }

    // write() only queues the bytes. The loop then drives the port until the queue is empty, since
    // no event loop does so. One deadline covers the whole text, so a port that accepts bytes
    // slowly cannot stretch the time-out with each partial success.
    void write_all(const std::string& bytes) {
        const auto size = static_cast<qint64>(bytes.size());
        if (port_.write(bytes.data(), size) != size) fail(u8(port_.errorString()));
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(write_ms_);
        while (port_.bytesToWrite() > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !port_.waitForBytesWritten(static_cast<int>(left.count()))) {
                // The wait can report failure although the queue has just emptied, so the queue
                // itself decides whether the write succeeded.
                if (port_.bytesToWrite() == 0) break;
                fail(u8(port_.errorString()));
            }
        }
    }

    // Drops unread input and unsent output, and resets the error state so that an earlier error is
    // not taken for a failure of the next exchange.
    void clear() {
        port_.clear(QSerialPort::AllDirections);
        port_.clearError();
    }

    void close() {
        if (port_.isOpen()) port_.close();
    }

    // Open and not failed. Nothing is read or sent: on Unix a port whose device went away
    // (board unplugged) reports a hang-up to a zero-length poll; elsewhere the port library
    // flags it on the next exchange.
    bool healthy() {
        // ResourceError is the code the port library gives when the device disappears while open.
        // Other errors do not count as a lost port here.
        if (!port_.isOpen() || port_.error() == QSerialPort::ResourceError) return false;
#ifdef Q_OS_UNIX
        // poll() reports hang-up and error conditions even when they are not asked for. Its count
        // alone proves nothing, because waiting input also makes it positive, so the returned
        // flags are tested.
        pollfd p{static_cast<int>(port_.handle()), POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return false;
#endif
        return true;
    }

private:
    // After a wait that came back empty: a time-out is no failure, anything else is.
    void fail_on_error() {
        const QSerialPort::SerialPortError err = port_.error();
        if (err == QSerialPort::NoError) return;
        if (err == QSerialPort::TimeoutError) {
            // The library keeps its last error until it is cleared; left in place, this time-out
            // would still be there when the port is examined later.
            port_.clearError();
            return;
        }
        fail(u8(port_.errorString()));
    }

    // The port library's text, marked so that the worker sees a transport failure.
    [[noreturn]] void fail(const std::string& text) { throw ConnectionError(mark_transport(text)); }

    QSerialPort port_;
    std::int64_t read_ms_ = 350;
    std::int64_t write_ms_ = 1500;
};

// ---- settings --------------------------------------------------------------------------

ArduinoSettings ArduinoSettings::from_config(const DeviceConfig& config) {
    const Json& params = config.params_map();
    // A missing key reads as null, which the fallback rules below treat like an empty value.
    auto param = [&params](const char* key) -> Json {
        auto it = params.find(key);
        return it == params.end() ? Json(nullptr) : *it;
    };
    ArduinoSettings s;
    const Json port = param("port");
    // A missing, empty or blank port becomes "AUTO". The text is otherwise kept as typed, so
    // "auto" stays lower-case in port while auto_port becomes true.
    s.port = truthy(port) ? trimmed(to_text(port)) : std::string("AUTO");
    if (s.port.empty()) s.port = "AUTO";
    s.auto_port = to_upper(s.port) == "AUTO";

    const Json baud = param("baudrate");
    s.baudrate = truthy(baud) ? safe_int(baud, 115200) : 115200;
    if (s.baudrate == 0) s.baudrate = 115200;

    const Json timeout = param("timeout_s");
    // The device parameter wins over the general config.timeout_s, and 1.5 applies when neither is
    // usable. The floor of 0.05 s also catches negative values.
    s.timeout_s = std::max(0.05, real_param(truthy(timeout) ? timeout : config.timeout_s, 1.5));

    s.startup_delay_ms = 1800;
    // Absent and empty differ here: without the key the delay is 1800 ms, while a key holding
    // null, 0 or unreadable text means no delay. A value of 12000 is cut to 8000.
    if (params.contains("startup_delay_ms")) {
        const Json delay = param("startup_delay_ms");
        s.startup_delay_ms = truthy(delay) ? safe_int(delay, 0) : 0;
    }
    s.startup_delay_ms = clamp_int(s.startup_delay_ms, 0, kMaxStartupDelayMs);

    s.handshake_timeout_s = std::max(0.3, real_param(param("handshake_timeout_s"), 2.5));
    s.request_timeout_s = real_param(param("request_timeout_s"), 1.2);
    s.browse_timeout_s = std::max(0.5, real_param(param("browse_timeout_s"), 4.0));
    return s;
}

// ---- driver ----------------------------------------------------------------------------

DependencyStatus ArduinoNativeDriver::dependency_status() {
    // Linked at build time, enumeration included.
    return {true, "QtSerialPort disponible"};
}

ArduinoNativeDriver::ArduinoNativeDriver(DeviceConfig config_in)
    : ArduinoNativeDriver(std::move(config_in), ArduinoPortLister{}) {}

// The base class takes the configuration first, so the settings are built from its config member;
// config_in has already been moved from by then. An empty lister makes candidate_ports() use the
// system's own enumeration.
ArduinoNativeDriver::ArduinoNativeDriver(DeviceConfig config_in, ArduinoPortLister lister)
    : BaseDriver(std::move(config_in)),
      settings_(ArduinoSettings::from_config(config)),
      lister_(std::move(lister)) {}

ArduinoNativeDriver::~ArduinoNativeDriver() { close_port(); }

std::vector<ArduinoPortInfo> ArduinoNativeDriver::system_ports() {
    std::vector<ArduinoPortInfo> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ArduinoPortInfo p;
        p.name = u8(info.portName());
        p.description = u8(info.description());
        p.manufacturer = u8(info.manufacturer());
        p.product = p.description;  // Qt gives the USB product text as the description
        if (info.hasVendorIdentifier() && info.hasProductIdentifier()) {
            // Both identifiers are padded to four hexadecimal digits, so 0x43 gives 0043. The
            // serial number is added after the upper-casing and keeps its own case.
            QString id = QStringLiteral("USB VID:PID=%1:%2")
                             .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                             .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'))
                             .toUpper();
            if (!info.serialNumber().isEmpty()) id += QStringLiteral(" SER=") + info.serialNumber();
            p.hardware_id = u8(id);
        }
        out.push_back(std::move(p));
    }
    return out;
}

int ArduinoNativeDriver::port_score(const ArduinoPortInfo& port) {
    // All texts are joined and lower-cased, so a match in any one is enough: a description of
    // "USB-SERIAL CH340" scores 0 even with an empty manufacturer.
    const std::string text =
        to_lower(port.description + " " + port.manufacturer + " " + port.product + " " + port.hardware_id);
    for (const char* word : kLikelyWords) {
        if (text.find(word) != std::string::npos) return 0;
    }
    return 1;
}

std::vector<std::string> ArduinoNativeDriver::candidate_ports() const {
    if (!settings_.auto_port) return {settings_.port};
    std::vector<ArduinoPortInfo> ports = lister_ ? lister_() : system_ports();
    std::vector<std::pair<int, std::string>> ranked;
    ranked.reserve(ports.size());
    for (const ArduinoPortInfo& p : ports) ranked.emplace_back(port_score(p), p.name);
    // Pairs compare by score first and name second. COM1 with score 1, COM4 with 0 and COM10 with
    // 0 come out as COM10, COM4, COM1, since names compare as text and not as numbers.
    std::stable_sort(ranked.begin(), ranked.end());
    std::vector<std::string> out;
    out.reserve(ranked.size());
    for (auto& r : ranked) out.push_back(std::move(r.second));
    return out;
}

ArduinoNativeDriver::Deadline ArduinoNativeDriver::deadline_after(double seconds) {
    if (!(seconds < 86400.0)) seconds = 86400.0;  // keeps the remaining wait inside an int of ms
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

// The link becomes the driver's only after it has opened, so a failed open leaves no half-made
// port in serial_. The start-up delay blocks the calling thread, once for each port that opens.
void ArduinoNativeDriver::open_port(const std::string& port) {
    auto link = std::make_unique<SerialLink>(port);
    link->open(settings_.baudrate, ms_of(std::min(settings_.timeout_s, kMaxReadTimeoutS)),
               ms_of(settings_.timeout_s));
    serial_ = std::move(link);
    connected_port_ = port;
    // Most boards reset when the port opens; give the sketch time to start.
    if (settings_.startup_delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(settings_.startup_delay_ms));
    // Whatever the board sent while starting is dropped so that the handshake begins with empty
    // buffers. A failure here is ignored because the handshake decides whether the port is usable.
    try {
        serial_->clear();
    } catch (...) {
    }
}

void ArduinoNativeDriver::close_port() noexcept {
    // The link is taken out of the member first, so serial_ is already null whatever closing does.
    // Nothing may escape, as the destructor calls this too.
    std::unique_ptr<SerialLink> link = std::move(serial_);
    serial_.reset();
    try {
        if (link) link->close();
    } catch (...) {
    }
}

bool ArduinoNativeDriver::connect() {
    // Settings are read again on each call, so a changed configuration takes effect on the next
    // connect without a new driver object.
    settings_ = ArduinoSettings::from_config(config);
    const std::vector<std::string> candidates = candidate_ports();
    if (candidates.empty()) throw ConnectionError(kNoPorts);
    std::vector<std::string> notes;
    for (const std::string& port : candidates) {
        try {
            open_port(port);
            if (!handshake()) throw ConnectionError(kNotBridge);
            silent_ = false;
            return true;
        } catch (const std::exception& e) {
            // A failing port does not end the search: its reason is noted, the port is closed and
            // the next one is tried. With the defaults, a port that opens but stays silent costs
            // about 4.3 s, 1.8 s of delay plus 2.5 s of handshake.
            notes.push_back(port + ": " + e.what());
            close_port();
            connected_port_.clear();
        }
    }
    std::string text = kNoBridge;
    for (std::size_t i = 0; i < notes.size() && i < kMaxNotes; ++i) {
        if (i > 0) text += " | ";
        text += notes[i];
    }
    throw ConnectionError(text);
}

// Lines that are not a greeting are skipped, so leftover sketch output does not spoil the
// handshake. Fields reading HELLO, 1, Uno after the prefix give version 1 and board Uno; without
// the last one the default board name is used. False mainly means an unaccepted version, since
// silence raises from read_line().
bool ArduinoNativeDriver::handshake() {
    const Deadline deadline = deadline_after(settings_.handshake_timeout_s);
    write_line("ORVA|HELLO");
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string line = read_line(deadline);
        const auto fields = parse_arduino_line(line);
        if (!fields || fields->size() < 3 || (*fields)[1] != "HELLO") continue;
        protocol_version_ = (*fields)[2];
        board_name_ = fields->size() >= 4 ? (*fields)[3] : std::string(kDefaultBoard);
        return protocol_version_ == "1" || protocol_version_ == ARDUINO_PROTOCOL;
    }
    return false;
}

// Returns the next non-blank line with its line ending trimmed, or raises at the deadline. One
// call may span several port reads: with 1.2 s left and a 350 ms read limit, a quiet port is asked
// for 350, 350, 350 and then about 150 ms.
std::string ArduinoNativeDriver::read_line(Deadline deadline) {
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        if (!serial_) throw ConnectionError(kNotConnected);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        const std::string raw = serial_->read_line(std::max<std::int64_t>(1, left.count()));
        if (raw.empty()) continue;
        // Set before the blank check, because even a bare line ending proves that something is
        // alive on the port.
        heard_ = true;
        silent_ = false;
        std::string line = u8(qs(raw).trimmed());
        if (!line.empty()) return line;
    }
    // Nothing at all came back during the exchange: the port counts as lost.
    if (!heard_) silent_ = true;
    throw ConnectionError(kLineTimeout);
}

void ArduinoNativeDriver::write_line(const std::string& line) {
    if (!serial_) throw ConnectionError(kNotConnected);
    // Marks the start of an exchange. Without the reset, bytes from an earlier answer would hide
    // that the board has since gone silent.
    heard_ = false;
    serial_->write_all(arduino_frame_line(line));
}

// Sends one command and waits for its VAL or ACK answer, whose fields after the kind are name,
// type and value. The value is converted by the type the board states; the caller then converts it
// to the tag's type. Callers hold lock_, so that no other exchange can take the answer.
ArduinoNativeDriver::Answer ArduinoNativeDriver::request_single(const std::string& command,
                                                               const std::string& expected_name) {
    const Deadline deadline = deadline_after(std::max(0.2, settings_.request_timeout_s));
    write_line(command);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto fields = parse_arduino_line(read_line(deadline));
        if (!fields) continue;
        const std::string& kind = (*fields)[1];
        if (kind == "ERR") {
            const std::string message = arduino_join_fields(*fields, 2);
            throw ProtocolError(message.empty() ? std::string(kBoardError) : message);
        }
        if ((kind == "VAL" || kind == "ACK") && fields->size() >= 5) {
            // An answer for another variable, such as a late reply to a request that had timed
            // out, is skipped instead of being returned under the wrong name. ERR lines are not
            // matched by name and end the request at once.
            if (!expected_name.empty() && (*fields)[2] != expected_name) continue;
            const std::string type = normalize_arduino_type((*fields)[3]);
            return Answer{(*fields)[2], type, coerce_arduino_value((*fields)[4], type)};
        }
    }
    throw ConnectionError(kRequestTimeout);
}

std::vector<ArduinoVariable> ArduinoNativeDriver::list_variables() {
    const Deadline deadline = deadline_after(std::max(0.5, settings_.browse_timeout_s));
    write_line("ORVA|LIST");
    std::vector<ArduinoVariable> rows;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto fields = parse_arduino_line(read_line(deadline));
        if (!fields) continue;
        const std::string& kind = (*fields)[1];
        if (kind == "END") break;
        if (kind == "ERR") throw ProtocolError(arduino_join_fields(*fields, 2));
        if (kind == "VAR" && fields->size() >= 6) {
            ArduinoVariable v;
            v.name = (*fields)[2];
            v.type = normalize_arduino_type((*fields)[3]);
            v.writable = to_upper((*fields)[4]) == "RW";
            v.value = coerce_arduino_value((*fields)[5], v.type);
            rows.push_back(std::move(v));
        }
    }
    // The catalog is replaced only after the listing loop, so an error raised during it leaves the
    // previous one intact. If a name is listed twice, the catalog keeps the later row while the
    // returned rows keep both.
    last_catalog_.clear();
    for (const ArduinoVariable& v : rows) last_catalog_[v.name] = v;
    return rows;
}

// Board name, protocol version and catalog stay as they were, so connection_info() still shows the
// last known board after a disconnect.
void ArduinoNativeDriver::disconnect() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    close_port();
    connected_port_.clear();
}

bool ArduinoNativeDriver::is_connected() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The null test must come first. After a silent exchange this stays false, even with the port
    // open, until a byte is read or connect() succeeds.
    return serial_ && !silent_ && serial_->healthy();
}

DriverValue ArduinoNativeDriver::do_read(const std::string& address, const std::string& data_type,
                                         const Json&) {
    const std::string name = trimmed(address);
    if (!is_arduino_variable_name(name))
        return DriverValue::failure("Nombre de variable Arduino inválido: " + literal_text(name));
    // Time-outs, board errors and conversion failures all come back as a failure value naming the
    // variable, so nothing derived from std::exception leaves this method.
    try {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        const Answer answer = request_single("ORVA|GET|" + name, name);
        return DriverValue(coerce_arduino_value(answer.value, data_type), "GOOD");
    } catch (const std::exception& e) {
        return DriverValue::failure("ARDUINO READ " + name + ": " + e.what());
    }
}

DriverValue ArduinoNativeDriver::do_write(const std::string& address, const Json& value,
                                          const std::string& data_type, const Json&) {
    const std::string name = trimmed(address);
    if (!is_arduino_variable_name(name))
        return DriverValue::failure("Nombre de variable Arduino inválido: " + literal_text(name));
    try {
        const std::string wire = arduino_wire_value(value, data_type);
        // Commands are framed by line, so a line break inside the value would end this one early
        // and send the rest as a line of its own. The exception is caught below and becomes the
        // tag's failure.
        if (has_line_break(wire)) throw ValueError(kLineBreak);
        std::lock_guard<std::recursive_mutex> guard(lock_);
        const Answer answer = request_single("ORVA|SET|" + name + "|" + wire, name);
        // What the board now holds becomes the tag's value.
        return DriverValue(coerce_arduino_value(answer.value, data_type), "GOOD");
    } catch (const std::exception& e) {
        return DriverValue::failure("ARDUINO WRITE " + name + ": " + e.what());
    }
}

// Fetches all variables with one command and picks the requested ones out of the answer, which
// saves an exchange per tag. The result has one entry per request, in the same order, and an empty
// request sends nothing.
std::vector<DriverValue> ArduinoNativeDriver::do_read_many(const std::vector<ReadRequest>& tags) {
    if (tags.empty()) return {};
    std::map<std::string, Json> values;
    bool batch_ok = true;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        try {
            const Deadline deadline = deadline_after(std::max(0.5, settings_.request_timeout_s));
            write_line("ORVA|GETALL");
            while (std::chrono::steady_clock::now() < deadline) {
                const auto fields = parse_arduino_line(read_line(deadline));
                if (!fields) continue;
                const std::string& kind = (*fields)[1];
                if (kind == "END") break;
                if (kind == "ERR") {
                    const std::string message = arduino_join_fields(*fields, 2);
                    throw ProtocolError(message.empty() ? std::string(kBoardError) : message);
                }
                if (kind == "VAL" && fields->size() >= 5) {
                    values[(*fields)[2]] =
                        coerce_arduino_value((*fields)[4], normalize_arduino_type((*fields)[3]));
                }
            }
        } catch (const std::exception&) {
            // Values gathered before the error are not used; the tags are read one by one instead.
            // This also serves a sketch that answers GETALL with an error but handles single
            // reads.
            batch_ok = false;
        }
    }
    std::vector<DriverValue> out;
    out.reserve(tags.size());
    if (!batch_ok) {
        // One exchange per tag; each read takes the lock again.
        for (const ReadRequest& t : tags) out.push_back(read(t.address, t.data_type, t.meta_or_null()));
        return out;
    }
    for (const ReadRequest& t : tags) {
        const std::string name = trimmed(t.address);
        auto it = values.find(name);
        if (it == values.end()) {
            // The batch itself worked, so a name the board did not send fails only its own entry
            // and no further request is made for it.
            out.push_back(DriverValue::failure("Variable Arduino no recibida: " + name));
            continue;
        }
        // Conversion is guarded per tag, so one value that does not fit its tag's type leaves the
        // others good.
        try {
            out.push_back(DriverValue(coerce_arduino_value(it->second, t.data_type), "GOOD"));
        } catch (const std::exception& e) {
            out.push_back(DriverValue::failure("ARDUINO READ " + name + ": " + e.what()));
        }
    }
    return out;
}

// The starting node and the cancel flag play no part: the board has one flat list, fetched in a
// single exchange.
std::vector<BrowseItem> ArduinoNativeDriver::browse(const std::string&, int max_nodes,
                                                    const std::atomic<bool>*) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const std::vector<ArduinoVariable> rows = list_variables();
    Json meta = Json::object();
    meta["port"] = connected_port_;
    meta["protocol"] = protocol_version_;
    BrowseItem board(board_name_.empty() ? kDefaultBoard : board_name_, "", "OBJECT", false,
                     "Arduino", {}, std::move(meta));
    // Raised to 1 before the cast, since a negative number would turn into a huge unsigned limit.
    // The limit trims only the returned children; the catalog still holds the full list.
    const std::size_t limit = static_cast<std::size_t>(std::max(1, max_nodes));
    for (std::size_t i = 0; i < rows.size() && i < limit; ++i) {
        const ArduinoVariable& v = rows[i];
        Json vmeta = Json::object();
        vmeta["value"] = v.value;
        vmeta["declared_in_sketch"] = true;
        board.children.emplace_back(v.name, v.name, v.type, v.writable, "Arduino/" + v.name,
                                    std::vector<BrowseItem>{}, std::move(vmeta));
    }
    return {board};
}

Json ArduinoNativeDriver::connection_info() {
    Json info = Json::object();
    info["Puerto"] = connected_port_;
    // Taken from the current configuration and not from settings_, so after an edit it can differ
    // from the rate the open port uses until the next connect.
    info["Baudrate"] = ArduinoSettings::from_config(config).baudrate;
    info["Placa"] = board_name_.empty() ? std::string(kDefaultBoard) : board_name_;
    info["Protocolo"] = protocol_version_.empty() ? std::string(ARDUINO_PROTOCOL) : protocol_version_;
    // Counts the catalog of the last listing that succeeded, so it is 0 until the board has been
    // browsed once.
    info["Variables"] = last_catalog_.size();
    return info;
}

}  // namespace orva
