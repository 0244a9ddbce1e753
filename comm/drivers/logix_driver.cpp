/*
 * Reads, writes and lists controller tags through a cip::LogixClient and turns its status texts
 * and exceptions into DriverValue results. connect() builds the client settings from the device
 * params and keeps the client only after the device has answered an identity query, so client_ is
 * either null or a client that passed that test. is_connected() repeats the query and refreshes
 * last_device_, which connection_info() shows. In single reads and writes, a status other than
 * success is returned as it came, while a ConnectionError goes through mark_transport first.
 */
#include "comm/drivers/logix_driver.h"

#include <cmath>

#include "comm/transport_errors.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "platform/cip/logix_client.h"

namespace orva {

namespace {

// Upper case, because _coerce_ab_value folds the type name before looking it up. The list decides
// only that a value must be whole; the width of each type plays no part.
const char* const kIntegerTypes[] = {"SINT",  "USINT", "BYTE",   "INT",    "UINT",  "INT16",
                                     "UINT16", "WORD", "DINT",   "UDINT",  "INT32", "UINT32",
                                     "DWORD", "LINT",  "ULINT",  "INT64",  "UINT64"};
const char* const kRealTypes[] = {"REAL", "FLOAT", "FLOAT32", "LREAL", "DOUBLE", "FLOAT64"};

// A template because the two lists differ in length. The comparison is between std::string and
// text, so contents are compared and not pointers.
template <typename List>
bool in(const List& list, const std::string& s) {
    for (const char* item : list)
        if (s == item) return true;
    return false;
}

// Absent and null take the fallback, but an empty text is returned as it is.
std::string param_text(const Json& params, const char* key, const std::string& fallback) {
    if (!params.is_object() || !params.contains(key) || params[key].is_null()) return fallback;
    return to_text(params[key]);
}

}  // namespace

AllenBradleyDriver::AllenBradleyDriver(DeviceConfig config_in) : BaseDriver(std::move(config_in)) {}

AllenBradleyDriver::~AllenBradleyDriver() { disconnect(); }

// Case and surrounding blanks do not count, so " Success " passes.
bool AllenBradleyDriver::is_success(const std::string& status) {
    return to_lower(trimmed(status)) == "success";
}

// Reads "port,link" pairs separated by ";". "1,3;2,plc" gives slot 3 on port 1, then address "plc"
// on port 2. Empty pairs are skipped, so a trailing ";" does no harm.
std::vector<cip::RouteHop> AllenBradleyDriver::parse_route(const std::string& text) {
    std::vector<cip::RouteHop> hops;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        // With no further ";", start becomes size + 1 below, which ends the loop after this last
        // pair.
        if (end == std::string::npos) end = text.size();
        const std::string pair = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (pair.empty()) continue;
        const std::size_t comma = pair.find(',');
        if (comma == std::string::npos)
            throw InvalidValueError("Ruta Allen-Bradley inválida: '" + pair + "' (se espera puerto,enlace).");
        const std::string port_text = trimmed(pair.substr(0, comma));
        const std::string link = trimmed(pair.substr(comma + 1));
        const auto port = parse_whole_text(port_text);
        if (!port || *port < 1 || *port > 0xFFFF)
            throw InvalidValueError("Puerto de ruta Allen-Bradley inválido: '" + port_text + "'.");
        // A link that reads as a whole number is a slot and must be 0 to 255; other text is passed
        // on as an address.
        if (const auto slot = parse_whole_text(link)) {
            if (*slot < 0 || *slot > 0xFF)
                throw InvalidValueError("Slot de ruta Allen-Bradley inválido: '" + link + "'.");
            hops.push_back(cip::RouteHop::to_slot(static_cast<int>(*port), static_cast<std::uint32_t>(*slot)));
        } else {
            hops.push_back(cip::RouteHop::to_address(static_cast<int>(*port), link));
        }
    }
    return hops;
}

// Shapes a value for writing by its type name, trimmed and in upper case. Types outside the known
// groups get the value unchanged.
Json AllenBradleyDriver::_coerce_ab_value(const Json& value, const std::string& data_type) {
    const std::string type = to_upper(trimmed(data_type));
    if (type == "BOOL" || type == "BOOLEAN") {
        return listed_true_word(value, {"1", "true", "on", "yes", "si", "sí", "set"});
    }
    if (in(kIntegerTypes, type)) {
        // Must come before the signed test, which is also true for unsigned numbers; reading a
        // value above the signed 64-bit maximum as int64 would change it.
        if (value.is_number_unsigned()) return value;
        if (value.is_number_integer()) return value.get<std::int64_t>();
        if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
        if (value.is_number_float()) {
            const double d = value.get<double>();
            if (!std::isfinite(d))
                throw ValueError("Valor entero inválido para " + type + ": " + to_text(value));
            // Drops the fraction toward zero: 3.9 becomes 3 and -3.9 becomes -3.
            const double t = std::trunc(d);
            // The bounds are -2^63 and 2^63, both exact doubles. The upper one is excluded because
            // casting it to int64 is undefined.
            if (t >= -9223372036854775808.0 && t < 9223372036854775808.0)
                return static_cast<std::int64_t>(t);
            // Takes what lies from 2^63 to below 2^64, so 1e19 is still sent, as an unsigned
            // number.
            if (t >= 0 && t < 18446744073709551616.0) return static_cast<std::uint64_t>(t);
            throw ValueError("Valor fuera de rango para " + type + ": " + to_text(value));
        }
        if (value.is_string()) {
            if (const auto whole = parse_whole_text(value.get<std::string>())) return *whole;
            // Whole numbers above the signed range (ULINT).
            const std::string t = trimmed(value.get<std::string>());
            // The digits-only test matters because stoull would accept "-1" and wrap it. Twenty
            // digits is the length of 18446744073709551615; a larger number of that length makes
            // stoull throw and ends in the ValueError below.
            if (!t.empty() && t.find_first_not_of("0123456789") == std::string::npos && t.size() <= 20) {
                try {
                    return static_cast<std::uint64_t>(std::stoull(t));
                } catch (const std::exception&) {
                }
            }
        }
        throw ValueError("Valor entero inválido para " + type + ": '" + to_text(value) + "'");
    }
    if (in(kRealTypes, type)) {
        double d = 0;
        if (reads_as_real(value, &d)) return d;
        throw ValueError("Valor real inválido para " + type + ": '" + to_text(value) + "'");
    }
    // A prefix match, so names such as "STRING20" are treated as text too.
    if (type.rfind("STRING", 0) == 0) return to_text(value);
    return value;
}

// The old client is closed first, so a failed attempt leaves the driver disconnected. Bad settings
// are raised before the new client is opened.
bool AllenBradleyDriver::connect() {
    disconnect();
    const Json& params = config.params_map();
    cip::ClientSettings s;
    s.host = trimmed(param_text(params, "host", DEFAULT_HOST));
    const Json slot = params.contains("slot") ? params["slot"] : Json(0);
    // Null or blank text means slot 0; other values must be whole and from 0 to 255.
    if (slot.is_null() || (slot.is_string() && trimmed(slot.get<std::string>()).empty())) {
        s.slot = 0;
    } else {
        const std::int64_t n = whole_strict(slot, "slot");
        if (n < 0 || n > 0xFF) throw InvalidValueError("Slot inválido: " + to_text(slot));
        s.slot = static_cast<std::uint32_t>(n);
    }
    s.micro800 = params.contains("micro800") && truthy(params["micro800"]);
    double timeout = config.timeout_s_real(3.0);
    // Written as !(timeout > 0) so that NaN is caught as well as zero and negative values.
    if (!(timeout > 0) || !std::isfinite(timeout)) timeout = 3.0;
    s.timeout_s = timeout;
    const std::string route = param_text(params, "route", "");
    if (!trimmed(route).empty()) s.route = parse_route(route);
    // Check the whole route once, before anything is sent.
    {
        // A copy, so that s.route keeps only the configured hops. The controller's slot is added
        // as the last hop on port 1: route "2,plc" with slot 3 is checked as two hops.
        auto hops = s.route;
        hops.push_back(cip::RouteHop::to_slot(1, s.slot));
        cip::encode_route_path(hops);
    }

    // Held in a local until the identity query succeeds; if a step throws, client_ stays null and
    // the local is destroyed.
    auto client = std::make_unique<cip::LogixClient>(s);
    client->open();
    const cip::CipResponse id = client->get_device_properties();
    if (!is_success(id.status)) {
        client->close();
        throw ConnectionError(trimmed(id.status).empty() ? logix_text::CONNECT_FAILED : id.status);
    }
    last_device_ = id.value;
    client_ = std::move(client);
    connected_ = true;
    return true;
}

void AllenBradleyDriver::disconnect() {
    if (client_) {
        // Nothing may escape, since the destructor runs this too. last_device_ is kept, so
        // connection_info() can still show the last device.
        try {
            client_->close();
        } catch (...) {
        }
        client_.reset();
    }
    connected_ = false;
}

bool AllenBradleyDriver::is_connected() {
    // Once a query has failed, this answers false without sending anything until connect() runs
    // again. client_ stays set meanwhile, and reads and writes test only client_, so they still go
    // out.
    if (!client_ || !connected_) return false;
    try {
        const cip::CipResponse id = client_->get_device_properties();
        if (is_success(id.status)) {
            last_device_ = id.value;
            connected_ = true;
            return true;
        }
    } catch (const std::exception&) {
    }
    connected_ = false;
    return false;
}

DriverValue AllenBradleyDriver::do_read(const std::string& address, const std::string&,
                                        const Json&) {
    if (!client_) return DriverValue::failure(logix_text::NOT_CONNECTED);
    try {
        const cip::CipResponse r = client_->read(address);
        if (is_success(r.status)) return DriverValue(r.value, "GOOD");
        return DriverValue::failure(r.status);
    } catch (const ConnectionError& e) {
        return DriverValue::failure(mark_transport(e.what()));
    }
}

// The value is coerced before anything is sent. After an accepted write the tag is read back, so
// the result is what the controller now reports; a failure can therefore come from that read with
// the value already written.
DriverValue AllenBradleyDriver::do_write(const std::string& address, const Json& value,
                                         const std::string& data_type, const Json& meta) {
    if (!client_) return DriverValue::failure(logix_text::NOT_CONNECTED);
    Json coerced;
    try {
        coerced = _coerce_ab_value(value, data_type);
    } catch (const Error& e) {
        return DriverValue::failure(e.what());
    }
    try {
        const cip::CipResponse r = client_->write(address, coerced);
        if (!is_success(r.status)) return DriverValue::failure(r.status);
    } catch (const ConnectionError& e) {
        return DriverValue::failure(mark_transport(e.what()));
    }
    return do_read(address, data_type, meta);
}

std::vector<DriverValue> AllenBradleyDriver::do_read_many(const std::vector<ReadRequest>& tags) {
    std::vector<DriverValue> out;
    if (tags.empty()) return out;
    if (!client_) return std::vector<DriverValue>(tags.size(), DriverValue::failure(logix_text::NOT_CONNECTED));
    std::vector<std::string> addresses;
    addresses.reserve(tags.size());
    for (const auto& t : tags) addresses.push_back(t.address);
    std::vector<cip::CipResponse> results;
    try {
        results = client_->read_many(addresses);
    } catch (const std::exception& e) {
        // The session is gone: every tag carries the failure, without one exchange per tag
        // that could only fail the same way. Otherwise tag by tag.
        if (!client_->is_open())
            return std::vector<DriverValue>(tags.size(), DriverValue::failure(mark_transport(e.what())));
        out.reserve(tags.size());
        // One read per tag lets the readable tags succeed when the batch as a whole did not.
        for (const auto& t : tags) out.push_back(read(t.address, t.data_type, t.meta_or_null()));
        return out;
    }
    out.reserve(tags.size());
    // Results are matched to tags by position. If 5 tags bring back 3 results, the last 2 become
    // INCOMPLETE failures, and surplus results are ignored.
    for (std::size_t i = 0; i < results.size() && i < tags.size(); ++i) {
        const auto& r = results[i];
        out.push_back(is_success(r.status) ? DriverValue(r.value, "GOOD") : DriverValue::failure(r.status));
    }
    while (out.size() < tags.size()) out.push_back(DriverValue::failure(logix_text::INCOMPLETE));
    return out;
}

// Raises errors instead of returning failed values. The whole tag list is fetched first, so cancel
// takes effect only while the list is being filtered.
std::vector<BrowseItem> AllenBradleyDriver::browse(const std::string& root, int max_nodes,
                                                   const std::atomic<bool>* cancel) {
    if (!client_) throw ConnectionError(logix_text::NOT_CONNECTED);
    const cip::CipResponse list = client_->get_tag_list();
    if (!is_success(list.status)) throw Error(list.status);
    std::vector<BrowseItem> items;
    // root is not a path but a piece of text sought anywhere in the name, ignoring case: "mot"
    // finds "MainMotor".
    const std::string needle = to_lower(root);
    if (!list.value.is_array()) return items;
    for (const Json& tag : list.value) {
        // Counts accepted items, not scanned tags. Reaching the limit or being cancelled returns
        // the items gathered so far.
        if (static_cast<int>(items.size()) >= max_nodes) break;
        if (cancel && cancel->load()) break;
        const std::string name = tag.is_object() ? to_text(tag.value("tag_name", Json(""))) : "";
        if (name.empty()) continue;
        if (!root.empty() && to_lower(name).find(needle) == std::string::npos) continue;
        std::string type = tag.is_object() ? to_upper(to_text(tag.value("data_type", Json("")))) : "";
        // An entry without a type name is listed as "STRUCT".
        if (type.empty()) type = "STRUCT";
        items.emplace_back(name, name, type, true, name);
    }
    return items;
}

Json AllenBradleyDriver::connection_info() {
    const Json& params = config.params_map();
    Json info = Json::object();
    info["host"] = param_text(params, "host", "");
    // Shown as configured, not as the number connect() derived from it.
    info["slot"] = params.contains("slot") ? params["slot"] : Json(0);
    info["micro800"] = params.contains("micro800") && truthy(params["micro800"]);
    // Holds the last successful identity answer; before the first one these keys are missing from
    // the result.
    if (last_device_.is_object()) {
        for (const char* key : {"ProductName", "Revision", "SerialNumber", "VendorID", "DeviceType"})
            if (last_device_.contains(key)) info[key] = last_device_[key];
    }
    return info;
}

}  // namespace orva
