// S7 driver on the native Snap7 client.
//
// Session: ISO-on-TCP (RFC 1006, TCP port 102 by default). The COTP connection request
// carries exactly the local and remote TSAP of the profile (Cli_SetConnectionParams), then
// S7 setup negotiates the PDU. Profiles:
//   RACK_SLOT     local rack_slot_local_tsap (0x0100), remote 0x02 | 32*(rack&7)+(slot&31),
//                 connection type 2 (OP), role HMI_OP
//   S7_200_OP     local local_tsap (0x1000), remote remote_tsap (0x0200; 0x2000 becomes
//                 0x0200 in the modes AUTO, AMX200, AMX_200, S7_200_OP, S7_200_TSAP),
//                 type 2, role HMI_OP, shown as S7_200_TSAP while active
//   S7_200_BASIC  local and remote 0x1000, type 16, role S7_BASIC
// Data: Cli_DBRead/Cli_MBRead/Cli_ReadArea per area (DB, MK, PE, PA), big-endian values
// (see s7_address.cpp). Writes are verified by reading the address back.
#include "comm/drivers/s7_driver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <snap7.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "comm/drivers/s7_read_plan.h"
#include "comm/transport_errors.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/version.h"

namespace orva {

namespace {

// Smallest PDU that carries data in a read answer (real controllers negotiate 240 or more).
constexpr int kMinPduLength = 64;

// Used when the "port" setting is missing, and as the fallback handed to safe_int.
constexpr int kDefaultPort = 102;   // ISO-on-TCP, RFC 1006
constexpr int kTypeOp = 2;          // S7 connection type OP
constexpr int kTypeBasic = 0x10;    // S7-200 basic connection
constexpr int kTsapRackSlotLocal = 0x0100;
constexpr int kTsapS7200Local = 0x1000;
constexpr int kTsapS7200Remote = 0x0200;
constexpr int kTsapBasic = 0x1000;
constexpr const char* kDefaultHost = "192.168.0.1";

// A read or write while no session is open; carries no connection-loss words, so the
// resilient read does not reconnect once more for every piece.
constexpr const char* kNoSession = "S7 desconectado: no hay sesión abierta.";

// An exchange under way when another thread closed the client.
constexpr const char* kClosedDuringExchange =
    "S7 desconectado: la conexión se cerró durante el intercambio.";

// Must be lower case, because s7_is_connection_loss lowers the text before it searches. Adding a
// word widens what makes the scanner reconnect and halve its reads.
constexpr const char* kLossWords[] = {
    "connection closed by peer", "connection reset", "broken pipe", "socket not initialized",
    "not connected",             "connection lost",  "receive error", "connection aborted",
};

constexpr const char* kAmxHint =
    " El puerto S7 respondió pero rechazó/cerró la sesión. En AMX-200/224/226 Ethernet sólo hay "
    "2 conexiones S7; si MicroWIN, Kepware, otro Runtime/HMI o un servicio ORVA ya ocupan esas "
    "sesiones, cierre uno y vuelva a probar.";

// Keeps the lowest `width` digits and pads with zeros: 0x200 with width 4 gives "0200".
std::string hex_digits(unsigned value, int width) {
    static const char* digits = "0123456789ABCDEF";
    std::string out(static_cast<std::size_t>(width), '0');
    for (int i = width - 1; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = digits[value & 0xF];
        value >>= 4;
    }
    return out;
}

std::string tsap_text(int tsap) { return "0x" + hex_digits(static_cast<unsigned>(tsap) & 0xFFFF, 4); }

// Snap7's text for a code. TCP failures that mean the link is gone but whose text says
// nothing of it (EPIPE, ECONNABORTED, ESHUTDOWN) get a loss word added.
std::string snap7_text(int code) {
    char buf[256] = {};
    Cli_ErrorText(code, buf, sizeof buf - 1);
    std::string text = trimmed(buf);
    if (text.empty()) text = "Snap7 error 0x" + hex_digits(static_cast<unsigned>(code), 8);
    // Snap7 keeps the TCP error of a code in its low 16 bits, which is what the errno values are
    // compared with. The suffix is added only when the text has no loss word yet, so that
    // s7_is_connection_loss recognises the failure from its text alone.
    const int tcp = code & 0xFFFF;
    if ((tcp == EPIPE || tcp == ECONNABORTED || tcp == ESHUTDOWN || tcp == ECONNRESET ||
         tcp == ENOTCONN) &&
        !s7_is_connection_loss(text))
        text += " (connection lost)";
    return text;
}

// Translates the area letters of a parsed address to Snap7's area codes. The -1 for anything else
// is what read_raw tests to refuse the area before it touches the session.
int area_code(const std::string& area) {
    if (area == "I") return S7AreaPE;
    if (area == "Q") return S7AreaPA;
    if (area == "M") return S7AreaMK;
    if (area == "DB") return S7AreaDB;
    return -1;
}

std::string upper_setting(const Json* value) {
    return value ? to_upper(trimmed(value->is_string() ? value->get<std::string>() : to_text(*value)))
                 : std::string();
}

}  // namespace

// ---- free helpers ----

int parse_s7_tsap(const Json* value, int fallback) {
    if (!value || value->is_null() || (value->is_string() && value->get<std::string>().empty()))
        return fallback & 0xFFFF;
    if (value->is_number_integer() || value->is_boolean()) {
        const std::int64_t v = value->is_boolean() ? (value->get<bool>() ? 1 : 0) : value->get<std::int64_t>();
        return static_cast<int>(static_cast<std::uint64_t>(v) & 0xFFFF);
    }
    const std::string raw = to_text(*value);
    const std::string t = to_lower(trimmed(raw));
    // Takes lower-case digits only, which is enough because the text was lowered before. The limit
    // of 8 digits keeps the sum well inside a long long.
    auto hex_value = [](std::string_view s, long long& out) {
        if (s.empty() || s.size() > 8) return false;
        out = 0;
        for (char c : s) {
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (d < 0) return false;
            out = out * 16 + d;
        }
        return true;
    };
    long long v = 0;
    if (t.size() > 2 && t[0] == '0' && t[1] == 'x' && hex_value(std::string_view(t).substr(2), v))
        return static_cast<int>(v & 0xFFFF);
    // The dotted form has one or two hexadecimal digits on each side, high byte first: "10.00"
    // gives 0x10 and 0x00, thus 0x1000, and "2.1" gives 0x0201. Other shapes fall through to the
    // whole-number parser.
    const auto dot = t.find('.');
    if (dot != std::string::npos && t.find('.', dot + 1) == std::string::npos && dot >= 1 && dot <= 2 &&
        t.size() - dot - 1 >= 1 && t.size() - dot - 1 <= 2) {
        long long hi = 0, lo = 0;
        if (hex_value(std::string_view(t).substr(0, dot), hi) &&
            hex_value(std::string_view(t).substr(dot + 1), lo))
            return static_cast<int>(((hi << 8) | lo) & 0xFFFF);
    }
    if (auto whole = parse_whole_text(t)) return static_cast<int>(static_cast<std::uint64_t>(*whole) & 0xFFFF);
    throw InvalidValueError("TSAP S7 inválido: '" + raw + "'.");
}

// The mode gives the base list, where an unknown or empty mode means trying all three. A valid
// learned profile then moves to the front, so AMX200 with S7_200_BASIC learned tries BASIC first
// and OP second.
std::vector<std::string> s7_profile_order(const std::string& connection_mode,
                                          const std::string& learned_profile) {
    std::string mode = to_upper(trimmed(connection_mode));
    std::vector<std::string> order;
    if (mode == "RACK_SLOT") {
        order = {S7_PROFILE_RACK_SLOT};
    } else if (mode == "S7_200_TSAP" || mode == "TSAP" || mode == "S7_200_OP") {
        order = {S7_PROFILE_S7_200_OP};
    } else if (mode == "AMX200" || mode == "AMX_200") {
        order = {S7_PROFILE_S7_200_OP, S7_PROFILE_S7_200_BASIC};
    } else if (mode == "S7_200_BASIC") {
        order = {S7_PROFILE_S7_200_BASIC};
    } else {
        order = {S7_PROFILE_RACK_SLOT, S7_PROFILE_S7_200_OP, S7_PROFILE_S7_200_BASIC};
    }
    std::string learned = to_upper(trimmed(learned_profile));
    // The active profile is displayed under the TSAP name, while the list works with the OP name;
    // both mean the same profile.
    if (learned == S7_PROFILE_S7_200_TSAP) learned = S7_PROFILE_S7_200_OP;
    if (learned == S7_PROFILE_RACK_SLOT || learned == S7_PROFILE_S7_200_OP ||
        learned == S7_PROFILE_S7_200_BASIC) {
        // Removing the entry before inserting it keeps each profile in the list once. A learned
        // profile that the mode does not list is tried as well, ahead of the others.
        order.erase(std::remove(order.begin(), order.end(), learned), order.end());
        order.insert(order.begin(), learned);
    }
    return order;
}

// Decides from the text alone, since errors travel as exceptions with a message. The wording of
// messages thrown in this driver therefore matters: one that contains a loss word will trigger
// reconnects in the scanner.
bool s7_is_connection_loss(const std::string& error_text) {
    const std::string t = to_lower(trimmed(error_text));
    for (const char* word : kLossWords) {
        if (t.find(word) != std::string::npos) return true;
    }
    return false;
}

// Joins the reasons of the profiles tried with "; ". The hint about occupied sessions is added
// once, when at least one of the failures looks like a lost link.
std::string s7_session_failure_text(const std::vector<std::string>& failures) {
    std::string text = "No se pudo establecer la sesión S7. ";
    bool loss = false;
    for (std::size_t i = 0; i < failures.size(); ++i) {
        text += (i ? "; " : "") + failures[i];
        loss = loss || s7_is_connection_loss(failures[i]);
    }
    if (loss) text += kAmxHint;
    return text;
}

// Returns dotted IPv4 text for Snap7. An address is recognised first and needs no name lookup; for
// a name the first IPv4 answer is used, and the lookup may block the calling thread.
std::string resolve_s7_host(const std::string& host) {
    const std::string h = trimmed(host);
    const std::string invalid =
        "Host S7 inválido: '" + h + "'. Usa una dirección IPv4 o un nombre que resuelva a IPv4.";
    // The functions below read the name as a C string, so an embedded zero would silently cut it
    // short. 253 characters is the longest DNS name.
    if (h.empty() || h.size() > 253 || h.find('\0') != std::string::npos) throw InvalidValueError(invalid);
    for (char c : h) {
        if (static_cast<unsigned char>(c) <= ' ') throw InvalidValueError(invalid);
    }
    char text[INET_ADDRSTRLEN] = {};
    in_addr addr{};
    if (inet_pton(AF_INET, h.c_str(), &addr) == 1) {
        inet_ntop(AF_INET, &addr, text, sizeof text);
        return text;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(h.c_str(), nullptr, &hints, &found) != 0 || !found) {
        if (found) freeaddrinfo(found);
        throw InvalidValueError(invalid);
    }
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    return text;
}

// ---- the Snap7 client ----

class SiemensS7Driver::Client {
public:
    // Owns one Snap7 client. Cli_Create may yield a null handle, which is stored as it is;
    // open_session refuses it, connected() reports false and the destructor skips it.
    Client() : handle_(Cli_Create()) {}
    ~Client() {
        if (handle_) {
            Cli_Disconnect(handle_);
            Cli_Destroy(&handle_);
        }
    }
    // A copy would hold the same handle and destroy it a second time. Sharing goes through
    // shared_ptr instead.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    S7Object h() const { return handle_; }
    bool connected() const {
        int c = 0;
        return handle_ && Cli_GetConnected(handle_, &c) == 0 && c != 0;
    }

private:
    S7Object handle_;
};

// ---- driver ----

SiemensS7Driver::SiemensS7Driver(DeviceConfig config_in) : BaseDriver(std::move(config_in)) {}

// An exception that left a destructor would end the program, so anything disconnect() throws is
// dropped here.
SiemensS7Driver::~SiemensS7Driver() {
    try {
        disconnect();
    } catch (...) {
    }
}

// Returns a pointer into the configuration, null when the key is missing. It must not be kept
// across a change of the parameters, such as the one connect() makes when it stores the learned
// profile.
const Json* SiemensS7Driver::param(const char* key) const {
    const Json& p = config.params_map();
    auto it = p.find(key);
    return it == p.end() ? nullptr : &*it;
}

std::string SiemensS7Driver::host_setting() const {
    const Json* h = param("host");
    if (!h || h->is_null()) return {};
    return h->is_string() ? h->get<std::string>() : to_text(*h);
}

// Sleeps on the abort condition, so request_abort() ends the wait at once. It returns normally in
// that case, and the caller has to check the flag. The negated test also lets a NaN fall out here.
void SiemensS7Driver::pause(double seconds) {
    if (!(seconds > 0)) return;
    std::unique_lock<std::mutex> lock(abort_mutex_);
    abort_wake_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return abort_.load(); });
}

void SiemensS7Driver::request_abort() {
    {
        // The flag is set under the mutex of the waiters. Otherwise a thread that has just tested
        // the flag but is not yet asleep could miss the notification and sleep its full time.
        std::lock_guard<std::mutex> lock(abort_mutex_);
        abort_.store(true);
    }
    abort_wake_.notify_all();
}

void SiemensS7Driver::throw_if_aborted() const {
    // Uses the text without loss words, so an aborted scan does not look like a dropped link and
    // start a reconnect.
    if (abort_.load()) throw ConnectionError(kNoSession);
}

// Hands out shared ownership. If disconnect() drops client_ during an exchange, the handle lives
// on until the exchange has let go of its copy. Call it with exchange_mutex_ already held, as the
// reads and writes here do.
std::shared_ptr<SiemensS7Driver::Client> SiemensS7Driver::session() {
    std::lock_guard<std::mutex> lock(client_mutex_);
    throw_if_aborted();
    if (!client_) throw ConnectionError(kNoSession);
    return client_;
}

void SiemensS7Driver::check_exchange(int rc) const {
    // The abort goes first: after a close from another thread the return code may be a loss error
    // or even 0, and neither should be taken as the real outcome of the exchange.
    if (abort_.load()) throw ConnectionError(kClosedDuringExchange);
    if (rc != 0) throw Error(snap7_text(rc));
}

// Wait between two connection profiles. Missing, zero or unreadable settings mean 450 ms, and the
// result is held between 0.15 and 1.2 seconds: 100 ms becomes 0.15 s and 5000 ms becomes 1.2 s.
double SiemensS7Driver::profile_pause_s() const {
    const Json* v = param("connect_profile_settle_ms");
    double ms = v ? safe_float(*v, 0.0) : 0.0;
    if (ms == 0.0) ms = 450.0;
    return std::max(0.15, std::min(ms / 1000.0, 1.2));
}

// The same rule as profile_pause_s for the wait before a scanner reconnect, but with an upper
// bound of 1.5 seconds.
double SiemensS7Driver::reconnect_pause_s() const {
    const Json* v = param("scan_reconnect_settle_ms");
    double ms = v ? safe_float(*v, 0.0) : 0.0;
    if (ms == 0.0) ms = 450.0;
    return std::max(0.15, std::min(ms / 1000.0, 1.5));
}

// Missing, null and empty settings all mean latin-1. The name is not checked here; an unsupported
// one shows up when a STRING is read or written.
std::string SiemensS7Driver::encoding() const {
    const Json* v = param("encoding");
    std::string e = v && !v->is_null() ? (v->is_string() ? v->get<std::string>() : to_text(*v)) : "";
    return e.empty() ? std::string("latin-1") : e;
}

// Tries the profiles in order until one opens a session, and returns true or throws with all the
// reasons. It never returns false. An instance that has been aborted is refused at the start.
bool SiemensS7Driver::connect() {
    throw_if_aborted();
    const std::string host_text = host_setting().empty() ? std::string(kDefaultHost) : host_setting();
    std::string ip;
    try {
        // The name is resolved once for all profiles. A bad host is reported as a connection
        // failure, as no profile could succeed with it.
        ip = resolve_s7_host(host_text);
    } catch (const std::exception& e) {
        throw ConnectionError(std::string("No se pudo establecer la sesión S7. ") + e.what());
    }
    const Json* learned = param(S7_LEARNED_PROFILE_KEY);
    const std::vector<std::string> order =
        s7_profile_order(upper_setting(param("connection_mode")), upper_setting(learned));
    const double between = profile_pause_s();

    std::vector<std::string> failures;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string& profile = order[i];
        // An abort during one profile ends the attempt: no further profile is tried.
        if (i > 0 && abort_.load()) break;
        try {
            open_profile(profile, ip);
        } catch (const std::exception& e) {
            failures.push_back(profile + ": " + e.what());
            // Clears what the failed attempt left before the next one. The pause follows only if
            // another profile remains, so the last failure is reported without delay.
            disconnect();
            if (i + 1 < order.size()) pause(between);
            continue;
        }
        if (!config.params.is_object()) config.params = Json::object();
        // Compared before the store below, because `learned` can point at the very entry that is
        // overwritten. params_changed() is called only for a real change, not on each reconnect
        // with the same profile.
        const bool changed = !learned || !learned->is_string() || learned->get<std::string>() != profile;
        config.params[S7_LEARNED_PROFILE_KEY] = profile;
        if (changed) params_changed();
        // Comes after open_profile, since the beacon takes a fixed copy of the profile and role
        // set there.
        start_identity_beacon();
        return true;
    }
    throw ConnectionError(s7_session_failure_text(failures));
}

// Works on a local client and puts it in client_ only once the session stands, so other threads
// never get a half-open one. The role and profile names are set after the connection check of
// their branch.
void SiemensS7Driver::open_profile(const std::string& profile, const std::string& ip) {
    const Json* port_value = param("port");
    const std::int64_t port = port_value ? safe_int(*port_value, kDefaultPort) : kDefaultPort;
    if (port < 1 || port > 65535)
        throw InvalidValueError("Puerto S7 fuera de rango: " + std::to_string(port) + ".");
    auto client = std::make_shared<Client>();
    if (profile == S7_PROFILE_RACK_SLOT) {
        const std::int64_t rack = param("rack") ? safe_int(*param("rack"), 0) : 0;
        const std::int64_t slot = param("slot") ? safe_int(*param("slot"), 1) : 1;
        const int local = parse_s7_tsap(param("rack_slot_local_tsap"), kTsapRackSlotLocal);
        // Packs rack and slot into the low byte, three bits and five bits: rack 0 slot 1 gives
        // 0x0201, rack 1 slot 3 gives 0x0223. Larger values are cut by the masks, not refused.
        const int remote = 0x0200 | static_cast<int>(((rack & 7) << 5) | (slot & 31));
        open_session(*client, ip, static_cast<int>(port), local, remote, kTypeOp);
        if (!client->connected()) throw ConnectionError("S7 no conectado como OP/HMI.");
        wire_role_ = "HMI_OP";
        active_profile_ = S7_PROFILE_RACK_SLOT;
    } else if (profile == S7_PROFILE_S7_200_OP) {
        const int local = parse_s7_tsap(param("local_tsap"), kTsapS7200Local);
        int remote = parse_s7_tsap(param("remote_tsap"), kTsapS7200Remote);
        std::string mode = upper_setting(param("connection_mode"));
        if (mode.empty()) mode = "AUTO";
        // The listed modes replace a remote TSAP of 0x2000 by 0x0200. The mode TSAP is not among
        // them and sends 0x2000 as configured.
        if (remote == 0x2000 && (mode == "AUTO" || mode == "AMX200" || mode == "AMX_200" ||
                                 mode == "S7_200_OP" || mode == "S7_200_TSAP"))
            remote = kTsapS7200Remote;
        open_session(*client, ip, static_cast<int>(port), local, remote, kTypeOp);
        if (!client->connected()) throw ConnectionError("S7-200 TSAP no conectado.");
        wire_role_ = "HMI_OP";
        active_profile_ = S7_PROFILE_S7_200_TSAP;
    } else {
        // The basic profile uses fixed TSAPs on both sides and ignores the local_tsap and
        // remote_tsap settings.
        open_session(*client, ip, static_cast<int>(port), kTsapBasic, kTsapBasic, kTypeBasic);
        if (!client->connected()) throw ConnectionError("S7-200 BASIC TSAP no conectado.");
        wire_role_ = "S7_BASIC";
        active_profile_ = S7_PROFILE_S7_200_BASIC;
    }
    std::lock_guard<std::mutex> lock(client_mutex_);
    // Closed from another thread meanwhile: the new session is not kept.
    if (abort_.load()) throw ConnectionError(kClosedDuringExchange);
    client_ = std::move(client);
}

// Type, TSAPs and port have to be set before Cli_Connect, which uses them for the handshake. The
// TSAPs are given directly because they do not always follow from a rack and slot.
void SiemensS7Driver::open_session(Client& client, const std::string& ip, int port, int local_tsap,
                                   int remote_tsap, int connection_type) {
    local_tsap &= 0xFFFF;
    remote_tsap &= 0xFFFF;
    if (!client.h()) throw ConnectionError("Snap7 no pudo crear el cliente.");
    Cli_SetConnectionType(client.h(), static_cast<word>(connection_type));
    Cli_SetConnectionParams(client.h(), ip.c_str(), static_cast<word>(local_tsap),
                            static_cast<word>(remote_tsap));
    word remote_port = static_cast<word>(port);
    Cli_SetParam(client.h(), p_u16_RemotePort, &remote_port);
    // Recorded before the attempt, so after a failure they describe the last try.
    // connection_info() shows them only while a session is connected.
    wire_local_tsap_ = local_tsap;
    wire_remote_tsap_ = remote_tsap;
    // Holding the exchange lock through the handshake lets a disconnect() from another thread
    // notice it: its try_lock fails and it raises the abort flag instead of waiting.
    std::lock_guard<std::mutex> exchange(exchange_mutex_);
    throw_if_aborted();
    const int rc = Cli_Connect(client.h());
    if (rc != 0) throw ConnectionError(snap7_text(rc));
}

// Must not be called by a thread that already holds exchange_mutex_. When no exchange is running
// the instance can connect again afterwards; when one is, the abort flag stays set and connect()
// refuses from then on.
void SiemensS7Driver::disconnect() {
    // Another thread inside an exchange: that exchange fails (and every later one of this
    // instance, as after request_abort); nothing here waits for it.
    std::unique_lock<std::mutex> exchange(exchange_mutex_, std::try_to_lock);
    if (!exchange.owns_lock()) request_abort();
    stop_identity_beacon();
    std::shared_ptr<Client> old;
    {
        std::lock_guard<std::mutex> lock(client_mutex_);
        // The client is moved out under the lock but destroyed after it is released. Closing the
        // session can take time on the network, and client_mutex_ should not block session() and
        // is_connected() meanwhile.
        old = std::move(client_);
        client_.reset();
    }
    // The client closes its session when the last holder (here, or the exchange under way)
    // lets go.
}

bool SiemensS7Driver::is_connected() {
    try {
        std::lock_guard<std::mutex> lock(client_mutex_);
        return client_ && client_->connected();
    } catch (...) {
        return false;
    }
}

IdentityState SiemensS7Driver::identity_state() const {
    IdentityState s;
    s.peer = host_setting();
    s.profile = active_profile_;
    // Before the first session no role is set, and HMI_OP stands in for it.
    s.role = wire_role_.empty() ? std::string("HMI_OP") : wire_role_;
    s.device = config.name_text();
    return s;
}

void SiemensS7Driver::start_identity_beacon() {
    stop_identity_beacon();
    const Json* on = param("orva_identity_beacon");
    // A missing setting counts as enabled; only a value that is present and false turns the beacon
    // off. An old beacon has been stopped by then in either case.
    if (on && !truthy(*on)) return;
    OrvaHmiIdentityBeacon::Options o;
    o.enabled = true;
    const Json* port = param("orva_identity_port");
    // The clamp keeps a huge configured number from wrapping when it is narrowed to int. It is not
    // a check for a valid port, as -1 and values above 65535 pass through.
    o.port = static_cast<int>(clamp_int(port ? safe_int(*port, 0) : 0, -1, 1000000));
    const Json* interval = param("orva_identity_interval_s");
    o.interval_s = interval ? safe_float(*interval, 0.0) : 0.0;
    o.version = PRODUCT_VERSION;
    // The identity is fixed for one session: the beacon gets a copy.
    const IdentityState state = identity_state();
    o.state_provider = [state] { return state; };
    o.destination = beacon_destination();
    auto beacon = std::make_unique<OrvaHmiIdentityBeacon>(std::move(o));
    beacon->start();
    std::lock_guard<std::mutex> lock(beacon_mutex_);
    identity_beacon_ = std::move(beacon);
}

void SiemensS7Driver::stop_identity_beacon() {
    std::unique_ptr<OrvaHmiIdentityBeacon> beacon;
    {
        std::lock_guard<std::mutex> lock(beacon_mutex_);
        // Taken out under the lock and stopped outside it, so beacon_running() does not wait for
        // the stop.
        beacon = std::move(identity_beacon_);
    }
    if (beacon) {
        try {
            beacon->stop();
        } catch (...) {
        }
    }
}

bool SiemensS7Driver::beacon_running() const {
    std::lock_guard<std::mutex> lock(beacon_mutex_);
    return identity_beacon_ && identity_beacon_->running();
}

// Collects the configured values first and adds the live ones only while a session is connected. A
// failure in the live part is swallowed, so the caller still gets the entries filled in up to
// then. The call waits for an exchange under way, since it sends requests of its own.
Json SiemensS7Driver::connection_info() {
    Json info = Json::object();
    auto setting = [&](const char* key, Json fallback) {
        const Json* v = param(key);
        return v && !v->is_null() ? *v : fallback;
    };
    info["host"] = setting("host", "");
    info["rack"] = setting("rack", 0);
    info["slot"] = setting("slot", 1);
    info["port"] = setting("port", kDefaultPort);
    info["s7_200_v_mapping"] = "V → DB1";
    info["numeric_codec"] = "ORVA raw big-endian";
    info["connection_profile"] = active_profile_;
    info["wire_role"] = wire_role_;
    info["identity"] = ORVA_HMI_IDENTITY_MAGIC;
    const Json* beacon = param("orva_identity_beacon");
    info["identity_beacon"] = beacon ? truthy(*beacon) : true;
    const Json* port = param("orva_identity_port");
    std::int64_t identity_port = port ? safe_int(*port, 0) : 0;
    // Zero and a missing setting both report the default identity port.
    info["identity_port"] = identity_port == 0 ? DEFAULT_IDENTITY_PORT : identity_port;
    info["scan_reconnects"] = scan_reconnects_;
    info["scan_safe_chunk_bytes"] = scan_safe_chunk_bytes_ ? Json(*scan_safe_chunk_bytes_) : Json(nullptr);
    try {
        std::lock_guard<std::mutex> exchange(exchange_mutex_);
        std::shared_ptr<Client> client;
        {
            std::lock_guard<std::mutex> lock(client_mutex_);
            client = client_;
        }
        if (client && client->connected() && !abort_.load()) {
            if (wire_local_tsap_ >= 0) info["wire_local_tsap"] = tsap_text(wire_local_tsap_);
            if (wire_remote_tsap_ >= 0) info["wire_remote_tsap"] = tsap_text(wire_remote_tsap_);
            TS7CpuInfo cpu{};
            // The module data and the order code are asked for separately, and each is simply left
            // out if the CPU refuses it.
            if (Cli_GetCpuInfo(client->h(), &cpu) == 0) {
                std::string text = trimmed(std::string(cpu.ModuleTypeName, strnlen(cpu.ModuleTypeName, 32)));
                // The length is bounded by the field size, so a field without a terminating zero
                // is not read beyond its end. Empty fields add neither label nor separator.
                auto add = [&](const char* label, const char* field, std::size_t n) {
                    std::string v = trimmed(std::string(field, strnlen(field, n)));
                    if (!v.empty()) text += std::string(text.empty() ? "" : "; ") + label + v;
                };
                add("serie ", cpu.SerialNumber, 24);
                add("AS ", cpu.ASName, 24);
                add("módulo ", cpu.ModuleName, 24);
                info["cpu"] = text;
            }
            TS7OrderCode order{};
            if (Cli_GetOrderCode(client->h(), &order) == 0) {
                info["order_code"] = trimmed(std::string(order.Code, strnlen(order.Code, 20))) + " V" +
                                     std::to_string(order.V1) + "." + std::to_string(order.V2) + "." +
                                     std::to_string(order.V3);
            }
        }
    } catch (...) {
    }
    return info;
}

// ---- block list ----

std::vector<int> SiemensS7Driver::list_data_blocks(int max_count) {
    // Snap7 fills the list up to 0x8000 numbers whatever count it is given, so the buffer
    // holds that many; the answer keeps the first max_count. A CPU with more blocks than
    // asked for answers "partial data read" with the first max_count: that is the answer.
    constexpr std::size_t kListCapacity = 0x8000 + 64;
    std::vector<word> numbers(kListCapacity);
    // Snap7 is asked for at least one entry. A max_count of 0 or less still yields an empty list,
    // because the count is clamped again after the call.
    int count = std::max(1, max_count);
    std::lock_guard<std::mutex> exchange(exchange_mutex_);
    const auto client = session();
    const int rc = Cli_ListBlocksOfType(client->h(), Block_DB,
                                        reinterpret_cast<TS7BlocksOfType*>(numbers.data()), &count);
    // Snap7 defines its error constants as unsigned, hence the cast before comparing. Mapping the
    // partial answer to 0 still leaves the abort check in force.
    check_exchange(static_cast<longword>(rc) == errCliPartialDataRead ? 0 : rc);
    count = std::max(0, std::min(count, max_count));
    return std::vector<int>(numbers.begin(), numbers.begin() + count);
}

// ---- raw block access ----

S7Bytes SiemensS7Driver::read_raw(const S7Address& a, std::optional<int> start_in,
                                  std::optional<int> size_in) {
    // The batch reader and the scanner pass their own start and size; from the address they then
    // need only the area and the DB number. Without them the address's own offset and type size
    // apply.
    const int start = start_in.value_or(a.byte_offset);
    const int size = size_in ? *size_in : a.size();
    if (size <= 0) return {};
    const int code = area_code(a.area);
    if (code < 0) throw InvalidValueError("Área S7 no soportada: " + a.area + ".");
    std::lock_guard<std::mutex> exchange(exchange_mutex_);
    const auto client = session();
    const S7Object h = client->h();
    // Snap7 copies each answer piece by the length the peer states (up to 65535 bytes) and
    // splits the request by the negotiated PDU; a peer that answers more than asked must land
    // in spare room of our own buffer, and a PDU too small to carry data would never finish.
    int pdu_requested = 0;
    int pdu = 0;
    // `pdu` starts at 0, so a call that fails to fill it in is refused by the check below as well.
    // That check also keeps the divisor pdu - 18 positive.
    Cli_GetPduLength(h, &pdu_requested, &pdu);
    if (pdu < kMinPduLength)
        throw ConnectionError("S7: tamaño de PDU negociado inválido (" + std::to_string(pdu) +
                              " bytes; connection rejected).");
    // One spare block of 64 KiB for each piece the request may be split into. With a PDU of 240
    // and 500 bytes asked, 500 / 222 + 1 gives 3 pieces and a buffer of 500 + 3 * 65536 = 197108
    // bytes.
    const std::size_t pieces = static_cast<std::size_t>(size) / static_cast<std::size_t>(pdu - 18) + 1;
    S7Bytes buffer(static_cast<std::size_t>(size) + pieces * 65536u);
    int rc = 0;
    if (a.area == "DB") {
        rc = Cli_DBRead(h, a.db_number, start, size, buffer.data());
        // The area read is the same request; repeat it only for a refusal, never on a
        // link that has just failed (that would double the wait of a dead link).
        if (rc != 0 && !is_transport_error(snap7_text(rc)) &&
            Cli_ReadArea(h, S7AreaDB, a.db_number, start, size, S7WLByte, buffer.data()) == 0)
            rc = 0;
    } else if (a.area == "M") {
        // If the second attempt fails too, rc keeps the code of the first, and that is the error
        // the caller sees. The DB branch behaves the same way.
        rc = Cli_MBRead(h, start, size, buffer.data());
        if (rc != 0 && !is_transport_error(snap7_text(rc)) &&
            Cli_ReadArea(h, S7AreaMK, 0, start, size, S7WLByte, buffer.data()) == 0)
            rc = 0;
    } else {
        rc = Cli_ReadArea(h, code, 0, start, size, S7WLByte, buffer.data());
    }
    check_exchange(rc);
    // Cuts off the spare room, so a successful call returns exactly the bytes asked for.
    buffer.resize(static_cast<std::size_t>(size));
    return buffer;
}

void SiemensS7Driver::write_raw(const S7Address& a, const S7Bytes& data) {
    // Checked before the session is touched. The separate error type lets do_write report a
    // blocked write instead of a failed one.
    if (!a.writable) throw PermissionError("Área " + a.area + " es de sólo lectura.");
    if (a.area != "DB" && a.area != "M" && a.area != "Q")
        throw InvalidValueError("Escritura no soportada en área " + a.area + ".");
    if (data.empty()) return;
    // Snap7 takes a non-const pointer, so it gets a copy and the caller's data stays untouched.
    S7Bytes buffer = data;
    const int size = static_cast<int>(buffer.size());
    std::lock_guard<std::mutex> exchange(exchange_mutex_);
    const auto client = session();
    const S7Object h = client->h();
    int rc = 0;
    if (a.area == "DB") {
        rc = Cli_DBWrite(h, a.db_number, a.byte_offset, size, buffer.data());
        // The second form sends the same bytes to the same place, and only after a refusal. On a
        // transport error it is left out, as in read_raw.
        if (rc != 0 && !is_transport_error(snap7_text(rc)) &&
            Cli_WriteArea(h, S7AreaDB, a.db_number, a.byte_offset, size, S7WLByte, buffer.data()) == 0)
            rc = 0;
    } else if (a.area == "M") {
        rc = Cli_MBWrite(h, a.byte_offset, size, buffer.data());
        if (rc != 0 && !is_transport_error(snap7_text(rc)) &&
            Cli_WriteArea(h, S7AreaMK, 0, a.byte_offset, size, S7WLByte, buffer.data()) == 0)
            rc = 0;
    } else {
        rc = Cli_WriteArea(h, S7AreaPA, 0, a.byte_offset, size, S7WLByte, buffer.data());
    }
    check_exchange(rc);
}

// One bit written by itself (S7 transport size BIT), so the PLC's other bits of the byte
// are never written back from a stale copy.
void SiemensS7Driver::write_bit(const S7Address& a, bool on) {
    if (!a.writable) throw PermissionError("Área " + a.area + " es de sólo lectura.");
    if (a.area != "DB" && a.area != "M" && a.area != "Q")
        throw InvalidValueError("Escritura no soportada en área " + a.area + ".");
    if (!a.bit_offset) throw InvalidValueError("BOOL requiere bit_offset.");
    std::uint8_t value = on ? 1 : 0;
    std::lock_guard<std::mutex> exchange(exchange_mutex_);
    const auto client = session();
    // For the bit transport size the start counts bits, not bytes: byte 100, bit 3 is 100 * 8 + 3
    // = 803. The count is 1 and the value travels in a byte of 0 or 1.
    const int rc = Cli_WriteArea(client->h(), area_code(a.area), a.area == "DB" ? a.db_number : 0,
                                 a.byte_offset * 8 + *a.bit_offset, 1, S7WLBit, &value);
    check_exchange(rc);
}

// Caches successful parses, so a cyclic read does not parse each address again. The returned
// reference points into the cache and ends when a later call empties it, which is why the callers
// here copy the record. An address that fails to parse is not stored and throws each time.
const S7Address& SiemensS7Driver::parsed(const std::string& address, const std::string& data_type) {
    std::string key = address;
    // The separator keeps pairs apart that would join to the same text, such as "MW2" with "0INT"
    // and "MW20" with "INT".
    key.push_back('\x1f');
    key += data_type;
    auto it = parse_cache_.find(key);
    if (it != parse_cache_.end()) return it->second;
    S7Address a = parse_s7_address(address, data_type);
    if (parse_cache_.size() >= 8192) parse_cache_.clear();
    return parse_cache_.emplace(std::move(key), std::move(a)).first->second;
}

// ---- tag operations ----

DriverValue SiemensS7Driver::do_read(const std::string& address, const std::string& data_type,
                                     const Json&) {
    // Errors from parsing, reading and decoding all become a failure value with the address in its
    // text, so a bad tag does not interrupt the caller.
    try {
        const S7Address a = parsed(address, data_type);
        const S7Bytes bytes = read_raw(a);
        return DriverValue(decode_s7_value(bytes, a.data_type, a.bit_offset, encoding()), "GOOD");
    } catch (const std::exception& e) {
        return DriverValue::failure("S7 READ " + address + ": " + e.what());
    }
}

// Checks the value, writes it, waits, and reads the address back. Success is decided by the
// read-back, not by the PLC's acknowledgement of the write.
DriverValue SiemensS7Driver::do_write(const std::string& address, const Json& value,
                                      const std::string& data_type, const Json& meta) {
    S7Address a;
    Json expected;
    try {
        a = parsed(address, data_type);
        // Done before any exchange, so a value that does not fit the type is refused with nothing
        // sent.
        expected = s7_expected_value(value, a.data_type);
        if (!a.writable) throw PermissionError("Área " + a.area + " es de sólo lectura.");
        if (a.data_type == "BOOL") {
            write_bit(a, expected.get<bool>());
        } else if (const int n = s7_string_length(a.data_type)) {
            // The PLC string's header decides how far the write may go: never past its
            // declared maximum, and its maximum byte stays as the PLC has it.
            const S7Bytes current = read_raw(a, a.byte_offset, n + 2);
            S7Bytes out = encode_s7_value(value, a.data_type, &current, std::nullopt, encoding());
            // With STRING[30] and a PLC maximum of 20, declared is 20 and 22 bytes are written;
            // with a PLC maximum of 254 it is 30 and 32 bytes, with 254 left in the header. A
            // maximum of 0 gives no limit to follow, so the encoded bytes go out as they are.
            if (!current.empty() && current[0] != 0) {
                const int declared = std::min<int>(current[0], n);
                out[0] = current[0];
                out.resize(static_cast<std::size_t>(declared) + 2);
            }
            write_raw(a, out);
        } else {
            write_raw(a, encode_s7_value(value, a.data_type, nullptr, std::nullopt, encoding()));
        }
    } catch (const PermissionError& e) {
        return DriverValue(nullptr, "GOOD", {}, "WRITE BLOCKED: S7 " + address + ": " + e.what());
    } catch (const std::exception& e) {
        return DriverValue::failure("WRITE ERROR: S7 " + address + ": " + e.what());
    }

    const Json* delay_value = param("write_verify_delay_ms");
    double delay_ms = delay_value ? safe_float(*delay_value, 0.0) : 0.0;
    // Missing and zero both mean 30 ms, so zero does not switch the wait off; a negative value
    // does. The wait is capped at one second.
    if (delay_ms == 0.0) delay_ms = 30.0;
    if (delay_ms > 0) pause(std::min(delay_ms, 1000.0) / 1000.0);

    DriverValue back = read(address, data_type, meta);
    // A failed read-back is returned as it is. The write has already been sent by then, so such a
    // result does not mean the PLC kept its old value.
    if (back.quality != "GOOD") return back;
    // `expected` has the form a read returns, so a written "on" is compared as true. On a mismatch
    // the caller gets the value the PLC really holds.
    if (!s7_values_equal(expected, back.value, a.data_type)) {
        return DriverValue(back.value, "GOOD", back.timestamp,
                           "WRITE VERIFY FAILED: S7 se solicitó " + literal_text(expected) +
                               ", pero el PLC devolvió " + literal_text(back.value) +
                               ". Dirección=" + a.canonical());
    }
    return back;
}

// Answers in the order of the request: out[i] belongs to tags[i], however the plan groups the
// reads. Addresses that do not parse stay empty in `entries` and are handled at the end.
std::vector<DriverValue> SiemensS7Driver::do_read_many(const std::vector<ReadRequest>& tags) {
    const std::size_t n = tags.size();
    std::vector<DriverValue> out(n);
    if (n == 0) return out;
    std::vector<std::optional<S7Address>> entries(n);
    for (std::size_t i = 0; i < n; ++i) {
        try {
            entries[i] = parsed(tags[i].address, tags[i].data_type);
        } catch (const std::exception&) {
        }
    }
    const std::string enc = encoding();
    const std::vector<S7ReadBatch> plan = plan_s7_reads(entries, s7_batch_window(param("batch_window_bytes")));
    // Once the link fails in this cycle, the remaining entries carry that failure instead of
    // each waiting for the same time-out again.
    std::string link_failure;
    for (const S7ReadBatch& batch : plan) {
        if (!link_failure.empty()) {
            for (std::size_t i : batch.entries)
                out[i] = DriverValue::failure("S7 READ " + tags[i].address + ": " + link_failure);
            continue;
        }
        try {
            // The first entry only supplies the area and the DB number; start and size come from
            // the batch.
            const S7Bytes bytes = read_raw(*entries[batch.entries.front()], batch.start, batch.size);
            std::vector<Json> values;
            values.reserve(batch.entries.size());
            for (std::size_t i : batch.entries) {
                const S7Address& a = *entries[i];
                // Offset of the tag inside the block: a tag at byte 104 in a batch starting at 100
                // is decoded from index 4. The length is cut to the bytes present, so the decoder
                // is never given more than the block holds.
                const std::size_t rel = static_cast<std::size_t>(a.byte_offset - batch.start);
                const std::size_t avail = rel < bytes.size() ? bytes.size() - rel : 0;
                const std::size_t len = std::min<std::size_t>(avail, static_cast<std::size_t>(a.size()));
                values.push_back(decode_s7_value(bytes.data() + rel, len, a.data_type, a.bit_offset, enc));
            }
            // Results are stored only after the whole batch has been decoded. One value that fails
            // to decode therefore sends the complete batch to the single reads below.
            for (std::size_t k = 0; k < batch.entries.size(); ++k)
                out[batch.entries[k]] = DriverValue(std::move(values[k]), "GOOD");
        } catch (const std::exception& e) {
            if (is_transport_error(e.what())) {
                link_failure = e.what();
                for (std::size_t i : batch.entries)
                    out[i] = DriverValue::failure("S7 READ " + tags[i].address + ": " + link_failure);
            } else {
                // Any other error may come from just one of the addresses, for example one beyond
                // the end of a block. Single reads let the remaining tags still get their values.
                for (std::size_t i : batch.entries)
                    out[i] = read(tags[i].address, tags[i].data_type, tags[i].meta_or_null());
            }
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The single read parses the address again and so returns the parse error as this tag's
        // own failure text.
        if (!entries[i]) out[i] = read(tags[i].address, tags[i].data_type, tags[i].meta_or_null());
    }
    return out;
}

// ---- scanner support ----

bool SiemensS7Driver::reconnect_after_peer_close() {
    throw_if_aborted();
    disconnect();
    pause(reconnect_pause_s());
    ++scan_reconnects_;
    return connect();
}

// Reads a range for the scanner and narrows it on failure: a lost link is reopened, then the range
// is read in halves down to min_chunk. The result is complete or an exception. The size that
// worked is remembered in scan_safe_chunk_bytes_ across calls, so later reads start with it.
S7Bytes SiemensS7Driver::read_resilient(const S7Address& templ, int start, int size, int min_chunk,
                                        bool fallback_allowed) {
    throw_if_aborted();
    if (size <= 0) return {};
    // With a safe size of 32, a request for 100 bytes goes out as 32, 32, 32 and 4. If the safe
    // size shrinks during the loop, the nested call splits its piece further.
    if (scan_safe_chunk_bytes_ && size > *scan_safe_chunk_bytes_) {
        const int piece = *scan_safe_chunk_bytes_;
        S7Bytes joined;
        for (int at = start; at < start + size; at += piece) {
            const S7Bytes part = read_resilient(templ, at, std::min(piece, start + size - at), min_chunk,
                                                fallback_allowed);
            joined.insert(joined.end(), part.begin(), part.end());
        }
        return joined;
    }
    auto full_read = [&]() {
        S7Bytes bytes = read_raw(templ, start, size);
        if (static_cast<int>(bytes.size()) != size)
            throw Error("Lectura parcial " + std::to_string(bytes.size()) + "/" + std::to_string(size) +
                        " bytes.");
        return bytes;
    };
    std::exception_ptr first;
    std::string first_text;
    try {
        S7Bytes bytes = full_read();
        // The first success fixes the size for the following reads; after that it only goes down.
        // A first read of 64 bytes thus makes a later one of 256 go out as four.
        if (!scan_safe_chunk_bytes_) scan_safe_chunk_bytes_ = size;
        return bytes;
    } catch (const std::exception& e) {
        // Kept so that the original reason can be thrown later, rather than an error from the
        // reconnect.
        first = std::current_exception();
        first_text = e.what();
    }
    const bool lost = s7_is_connection_loss(first_text);
    const int floor = std::max(1, min_chunk);
    bool reconnected = false;
    if (lost) {
        // A loss at 64 bytes lowers the safe size to 32, a further one at 32 to 16, and so on. The
        // value changes before the reconnect, so it holds even if that fails.
        const int candidate = std::max(min_chunk, std::max(1, size / 2));
        if (!scan_safe_chunk_bytes_ || candidate < *scan_safe_chunk_bytes_) scan_safe_chunk_bytes_ = candidate;
        try {
            reconnected = reconnect_after_peer_close();
        } catch (...) {
            // Above the floor the failed reconnect is not the end: the halves follow. Without a
            // session they fail with a text that has no loss words, so they do not each reconnect
            // again.
            if (size <= floor) std::rethrow_exception(first);
        }
    }
    if (size <= floor) {
        // At the smallest size a second try is worthwhile only on a link that was lost and is open
        // again. A plain refusal would be repeated by the PLC.
        if (!(lost && reconnected && is_connected())) std::rethrow_exception(first);
        try {
            S7Bytes bytes = read_raw(templ, start, size);
            if (static_cast<int>(bytes.size()) == size) return bytes;
        } catch (const std::exception& f) {
            const Json* allowed = param("scan_tsap_fallback");
            if (fallback_allowed && templ.s7_200_v_memory && s7_is_connection_loss(f.what()) &&
                !scan_tsap_fallback_used_ && (!allowed || truthy(*allowed))) {
                // Set before the attempt, so an unsuccessful fallback uses up the one allowed as
                // well. connect() goes through the whole profile order again, beginning with the
                // learned profile.
                scan_tsap_fallback_used_ = true;
                disconnect();
                connect();
                S7Bytes bytes = read_raw(templ, start, size);
                if (static_cast<int>(bytes.size()) == size) return bytes;
            }
            throw;
        }
        std::rethrow_exception(first);
    }
    // The left half is read first, and its failure ends the call before the right half is sent. An
    // odd size gives the extra byte to the right: 5 splits into 2 and 3.
    const int left = std::max(1, size / 2);
    S7Bytes joined = read_resilient(templ, start, left, min_chunk, fallback_allowed);
    const S7Bytes right = read_resilient(templ, start + left, size - left, min_chunk, fallback_allowed);
    joined.insert(joined.end(), right.begin(), right.end());
    return joined;
}

}  // namespace orva
