/*
 * Turns tag operations into requests on one OPC UA client: node text is parsed to a node id, the
 * client is called, and from_data_value shapes answers and notifications alike into quality,
 * timestamp and error. connect builds the client from the device params and must succeed before
 * reads, writes, subscriptions or browsing reach a server. A write is a chain of steps around that
 * client: type choice, coercion, a first read, an access check, the send and two read-backs. The
 * client and the subscription state are shared by these operations, and the subscription is torn
 * down before the client it belongs to.
 */
#include "comm/drivers/opcua_driver.h"

#include <cfloat>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "comm/transport_errors.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "platform/opcua/client.h"
#include "runtime/model/data_folders.h"

namespace orva {

using opcua::BuiltinType;
using opcua::Client;
using opcua::DataValue;
using opcua::NodeId;

namespace {

constexpr const char* kGood = "GOOD";
constexpr const char* kBad = "BAD";
constexpr const char* kNotConnected = "OPC UA no conectado.";
// An absolute difference, not a relative one: 20.0 and 20.0000005 count as equal, and so do 0 and
// 0.0000005.
constexpr double kRealTolerance = 1e-06;
constexpr double kDefaultTimeoutS = 3.0;
constexpr std::int64_t kDefaultVerifyDelayMs = 40;
constexpr std::int64_t kDefaultStableDelayMs = 250;

// UA node classes without a DataType attribute (Part 3, NodeClass enumeration).
constexpr std::int32_t kObject = 1, kMethod = 4, kObjectType = 8, kReferenceType = 32,
                       kDataType = 64, kView = 128;

struct TypeName {
    const char* name;
    BuiltinType type;
};
// Looked up by exact upper-case name. Widths follow PLC usage, not C: INT is 16 bits, DINT 32 and
// LINT 64. A name not listed gives no type, and do_write then asks the server for the node's own.
constexpr TypeName kTypeNames[] = {
    {"BOOL", BuiltinType::Boolean},   {"BOOLEAN", BuiltinType::Boolean},
    {"BYTE", BuiltinType::Byte},      {"USINT", BuiltinType::Byte},
    {"SBYTE", BuiltinType::SByte},    {"SINT", BuiltinType::SByte},
    {"INT", BuiltinType::Int16},      {"INT16", BuiltinType::Int16},
    {"UINT", BuiltinType::UInt16},    {"UINT16", BuiltinType::UInt16},
    {"WORD", BuiltinType::UInt16},    {"DINT", BuiltinType::Int32},
    {"INT32", BuiltinType::Int32},    {"UDINT", BuiltinType::UInt32},
    {"UINT32", BuiltinType::UInt32},  {"DWORD", BuiltinType::UInt32},
    {"LINT", BuiltinType::Int64},     {"INT64", BuiltinType::Int64},
    {"ULINT", BuiltinType::UInt64},   {"UINT64", BuiltinType::UInt64},
    {"REAL", BuiltinType::Float},     {"FLOAT", BuiltinType::Float},
    {"FLOAT32", BuiltinType::Float},  {"DOUBLE", BuiltinType::Double},
    {"LREAL", BuiltinType::Double},   {"FLOAT64", BuiltinType::Double},
    {"STRING", BuiltinType::String},
};

// Picks the types that coerce_ua_value sends through the whole-number rule. It says nothing about
// range, which is checked when the variant is built.
bool is_integer_type(BuiltinType t) {
    switch (t) {
        case BuiltinType::SByte: case BuiltinType::Byte: case BuiltinType::Int16:
        case BuiltinType::UInt16: case BuiltinType::Int32: case BuiltinType::UInt32:
        case BuiltinType::Int64: case BuiltinType::UInt64:
            return true;
        default:
            return false;
    }
}

// The Boolean words of a write; unlike the tag table's rule, "high" is false here.
bool ua_bool(const Json& value) {
    return listed_true_word(value, {"1", "true", "on", "yes", "si", "sí", "set"});
}

// Quality, timestamp and error of a data value, the same for reads and notifications.
DriverValue from_data_value(const DataValue& data) {
    // A value that came with a bad status is kept beside the status text; only a data value
    // without any content becomes null.
    const Json value = data.has_value ? data.value.to_json() : Json(nullptr);
    if (data.good()) return DriverValue(value, kGood, data.timestamp_iso(), "");
    return DriverValue(value, kBad, data.timestamp_iso(), opcua::status_text(data.status_code()));
}

// A null pointer means the caller offers no way to cancel. The acquire load lets a flag set with
// release on another thread also show what that thread wrote before it.
bool is_cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_acquire);
}

void sleep_ms(std::int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// Hands data changes to the callback of every tag on the notified node; runs on the
// client's I/O thread. The map is complete before the subscription exists and never
// changes afterwards.
class OpcUaDriver::Handler : public opcua::SubscriptionHandler {
public:
    explicit Handler(SubscriptionCallback callback) : callback_(std::move(callback)) {}

    // The multimap keeps equal keys, so two tags on one node are both stored and both called.
    void add(const std::string& node_text, const std::string& tag_name) { tags_.emplace(node_text, tag_name); }

    // Nothing may be thrown into the client's I/O thread, hence the outer catch. The inner one is
    // per tag, so a callback that throws for one tag does not keep the others on the same node
    // from their update.
    void datachange_notification(const NodeId& node, const opcua::Variant&, const DataValue& data) override {
        try {
            const auto range = tags_.equal_range(node.to_string());
            if (range.first == range.second) return;
            const DriverValue v = from_data_value(data);
            const std::string timestamp = data.timestamp_iso();  // empty when the server gave none
            for (auto it = range.first; it != range.second; ++it) {
                try {
                    callback_(it->second, v.value, v.quality, timestamp, v.error);
                } catch (...) {
                }
            }
        } catch (...) {
        }
    }

private:
    SubscriptionCallback callback_;
    std::multimap<std::string, std::string> tags_;  // node text -> tag name
};

DependencyStatus OpcUaDriver::dependency_status() {
    if (Client::available()) return {true, ""};
    return {false, "orva_opcua no disponible: cliente OPC UA no incluido en esta compilación."};
}

OpcUaDriver::OpcUaDriver(DeviceConfig config_in) : BaseDriver(std::move(config_in)) {}

// Inside a destructor the call resolves to this class's own disconnect, so an override in a
// derived class would not run here.
OpcUaDriver::~OpcUaDriver() { disconnect(); }

// Params that are not strings, such as a numeric password, are turned into text, not dropped.
// Trimming is left to the caller because spaces at the ends of a password count.
std::string OpcUaDriver::text_param(const char* key, bool trim) const {
    const Json& params = config.params_map();
    auto it = params.find(key);
    if (it == params.end() || it->is_null()) return {};
    const std::string text = it->is_string() ? it->get<std::string>() : to_text(*it);
    return trim ? trimmed(text) : text;
}

// Missing, null, blank and 0 all give the fallback, while a negative number passes through, as the
// callers take it for "no wait". For the verify delay, 0 gives 40 and -1 stays -1.
std::int64_t OpcUaDriver::delay_param(const char* key, std::int64_t fallback) const {
    const Json& params = config.params_map();
    auto it = params.find(key);
    if (it == params.end() || it->is_null()) return fallback;
    if (it->is_string() && trimmed(it->get<std::string>()).empty()) return fallback;
    const std::int64_t v = safe_int(*it, fallback);
    return v == 0 ? fallback : v;
}

std::string OpcUaDriver::endpoint() const {
    const std::string e = text_param("endpoint", true);
    return e.empty() ? DEFAULT_ENDPOINT : e;
}

double OpcUaDriver::timeout_s() const {
    const double t = config.timeout_s_real(kDefaultTimeoutS);
    // Zero, negative, NaN and infinite settings all end at 3 seconds, so the client gets a finite,
    // positive time-out.
    return t > 0 && std::isfinite(t) ? t : kDefaultTimeoutS;
}

std::int64_t OpcUaDriver::verify_delay_ms() const {
    return delay_param("write_verify_delay_ms", kDefaultVerifyDelayMs);
}

std::int64_t OpcUaDriver::stable_delay_ms() const {
    return delay_param("write_stable_delay_ms", kDefaultStableDelayMs);
}

// Drops the old client and its subscription first, so a second call starts afresh. It answers true
// or throws, never false.
bool OpcUaDriver::connect() {
    disconnect();
    opcua::ClientOptions options;
    options.endpoint = endpoint();
    options.timeout_s = timeout_s();
    const std::string user = text_param("username", true);
    // Without a user name the password param is not even read, and both options keep their
    // defaults.
    if (!user.empty()) {
        options.username = user;
        options.password = text_param("password", false);
    }
    options.security = text_param("security_string", true);
    // Our application certificate and the trusted server certificates live under the data root.
    if (!options.security.empty()) options.pki_dir = program_data_root() + "/pki";
    // Held in a local until the connection stands. If connect throws, client_ stays null and the
    // other operations see an unconnected driver, not a half-open client.
    auto client = std::make_unique<Client>(std::move(options));
    client->connect();  // raises the client's text
    client_ = std::move(client);
    return true;
}

void OpcUaDriver::disconnect() {
    // Must come before the client is released, because deleting the subscription goes through it.
    // Each part is skipped when there is nothing to release, so repeated calls do no harm.
    stop_subscription();
    if (client_) {
        try {
            client_->disconnect();
        } catch (...) {
        }
        client_.reset();
    }
}

// The dead-subscription test comes first because the probe could still succeed while updates have
// stopped. For the probe only a throw counts as failure; the status of the value it returns is not
// looked at.
bool OpcUaDriver::is_connected() {
    if (!client_) return false;
    if (subscription_ && !client_->subscription_alive(*subscription_)) return false;
    try {
        client_->read_value(NodeId::parse(PROBE_NODE));
        return true;
    } catch (...) {
        return false;
    }
}

// The tag's data type and meta play no part: the value comes back in the type the server sent.
DriverValue OpcUaDriver::do_read(const std::string& address, const std::string&, const Json&) {
    if (!client_) return DriverValue::failure(kNotConnected);
    return from_data_value(client_->read_value(NodeId::parse(address)));
}

// Answers stand in the order of the requests, one for each. The base class's per-tag path takes
// over when there is no client, when the number of answers differs from the number of tags, or
// when the batch fails for a reason other than transport.
std::vector<DriverValue> OpcUaDriver::do_read_many(const std::vector<ReadRequest>& tags) {
    if (tags.empty()) return {};
    if (client_) {
        try {
            std::vector<NodeId> nodes;
            nodes.reserve(tags.size());
            // One address that does not parse throws before anything is sent. Reading per tag then
            // confines the failure to that tag.
            for (const ReadRequest& t : tags) nodes.push_back(NodeId::parse(t.address));
            const std::vector<DataValue> values = client_->read_values(nodes);
            if (values.size() == tags.size()) {
                // Each item keeps its own status: a node the server cannot read is BAD.
                std::vector<DriverValue> out;
                out.reserve(values.size());
                for (const DataValue& v : values) out.push_back(from_data_value(v));
                return out;
            }
        } catch (const std::exception& e) {
            // A lost link (time-out, socket, channel) answers the whole cycle at once, so the
            // worker reconnects; only a batch the server refused as such is read per tag.
            if (dynamic_cast<const ConnectionError*>(&e) || is_transport_error(e.what()))
                return std::vector<DriverValue>(tags.size(), DriverValue::failure(e.what()));
        }
    }
    return BaseDriver::do_read_many(tags);
}

Json OpcUaDriver::coerce_ua_value(const Json& value, BuiltinType type) {
    if (type == BuiltinType::Boolean) return ua_bool(value);
    if (is_integer_type(type)) {
        // An unsigned number skips the whole-number rule, so a value above the signed 64-bit
        // maximum, such as 18446744073709551615, reaches a UInt64 node unchanged.
        if (value.is_number_unsigned()) return value;
        // Reals truncate toward zero; text must spell a whole number.
        return whole_strict(value);
    }
    // Example for Float: 123456.789 becomes 123456.7890625, the nearest single-precision value.
    // The two differ by about 0.00006, more than the read-back tolerance, so comparing with the
    // unrounded number would report a good write as failed.
    if (type == BuiltinType::Float || type == BuiltinType::Double) {
        const double d = real_strict(value);
        if (type == BuiltinType::Double) return d;
        // Tested before the cast, since converting a finite double beyond the float range is
        // undefined in C++. Infinity and NaN have float forms and pass.
        if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX))
            throw ValueError("valor fuera de rango para Float: " + py_repr(d));
        // What a single-precision node keeps, so that the read-back compares equal.
        return static_cast<double>(static_cast<float>(d));
    }
    if (type == BuiltinType::String) return value.is_string() ? value : Json(to_text(value));
    return value;
}

std::optional<BuiltinType> OpcUaDriver::variant_type(const std::string& data_type) {
    const std::string name = to_upper(data_type);
    for (const TypeName& t : kTypeNames) {
        if (name == t.name) return t.type;
    }
    return std::nullopt;
}

bool OpcUaDriver::same_value(const Json& a, const Json& b, const std::string& data_type) {
    // By truth, so that a server answering 1 matches a requested true.
    if (to_upper(data_type) == "BOOL") return truthy(a) == truthy(b);
    // One real operand is enough to compare by difference, so 5 matches 5.0. If either side does
    // not read as a number, plain equality decides.
    if (a.is_number_float() || b.is_number_float()) {
        double x = 0, y = 0;
        if (reads_as_real(a, &x) && reads_as_real(b, &y)) return std::fabs(x - y) <= kRealTolerance;
        return a == b;
    }
    return a == b;
}

// Reads the node once more so that the answer to a failed write still shows the current value. The
// quality then describes that read and may be GOOD: callers must judge the write by the error
// text. If the read is not GOOD either, its own error is dropped in favour of the write's.
DriverValue OpcUaDriver::write_error(const std::string& address, const std::string& failure,
                                     const std::string& data_type, const Json& meta) {
    const std::string error = "WRITE ERROR: " + failure + " | NodeId=" + address;
    const DriverValue now = read(address, data_type, meta);
    if (now.quality == kGood) return DriverValue(now.value, kGood, now.timestamp, error);
    return DriverValue(nullptr, kBad, {}, error);
}

// Each stage returns its own failure with the last value read, and anything thrown ends in
// write_error. The type comes from the tag's data type name, else from the server, else from the
// value itself.
DriverValue OpcUaDriver::do_write(const std::string& address, const Json& value,
                                  const std::string& data_type, const Json& meta) {
    try {
        const NodeId node = NodeId::parse(address);
        std::optional<BuiltinType> type = variant_type(data_type);
        if (!type && client_) {
            try {
                const BuiltinType server_type = client_->read_data_type(node);
                // An abstract type (BaseDataType) leaves the choice to the value.
                if (server_type != BuiltinType::Variant && server_type != BuiltinType::Null) type = server_type;
            } catch (const std::exception&) {
            }
        }
        // Holds the value after coercion, and both read-backs are compared with it. The caller's
        // original, for example the text "on" for a Boolean, would not match what the server
        // returns.
        Json requested;
        opcua::Variant variant;
        if (type) {
            requested = coerce_ua_value(value, *type);
            variant = opcua::Variant::from_json(requested, *type);  // range-checked
        } else {
            requested = value;
            variant = opcua::Variant::from_json_auto(value);
        }

        // The node must read GOOD before anything is sent. This value is also what the blocked
        // answer below returns.
        const DriverValue before = read(address, data_type, meta);
        if (before.quality != kGood) {
            return DriverValue(before.value, before.quality, before.timestamp,
                               "WRITE BLOCKED: no se pudo verificar el valor actual del nodo " + address +
                                   ". " + before.error);
        }
        if (!client_) throw ConnectionError("OPC UA: not connected");
        // Stays empty when the server does not give the access level. The write then goes ahead
        // and the server decides; only a level that was read and lacks the write bit blocks it.
        std::optional<std::uint8_t> access;
        try {
            access = client_->read_user_access_level(node);
        } catch (const std::exception&) {
        }
        if (access && !(*access & opcua::access::CurrentWrite)) {
            return DriverValue(before.value, kGood, before.timestamp,
                               "WRITE BLOCKED: el servidor OPC UA no publica CurrentWrite para " + address + ".");
        }

        // Nothing before this point changes the server. A throw here, such as a time-out, does not
        // prove that the value never arrived; the read in write_error shows what the node holds.
        client_->write_value(node, variant);

        const std::int64_t verify_ms = verify_delay_ms();
        // Gives the server time to take up the new value before the first read-back. A setting of
        // 9000 waits 2000 ms.
        if (verify_ms >= 1) sleep_ms(std::min(verify_ms, MAX_VERIFY_DELAY_MS));
        const DriverValue first = read(address, data_type, meta);
        if (first.quality != kGood) {
            return DriverValue(first.value, first.quality, first.timestamp,
                               "WRITE VERIFY FAILED: la escritura fue enviada, pero el read-back inmediato no fue "
                               "GOOD. " + first.error);
        }
        if (!same_value(first.value, requested, data_type)) {
            return DriverValue(first.value, kGood, first.timestamp,
                               "WRITE VERIFY FAILED: Kepware/servidor devolvió " + literal_text(first.value) +
                                   " después de solicitar " + literal_text(requested) + ". NodeId=" + address);
        }

        // This wait comes on top of the verify delay, so with the defaults a good write takes at
        // least 290 ms, and the calling thread is blocked throughout. It catches a value that was
        // accepted and then overwritten, for example by PLC logic.
        const std::int64_t stable_ms = stable_delay_ms();
        if (stable_ms >= 0) sleep_ms(std::min(stable_ms, MAX_STABLE_DELAY_MS));
        const DriverValue stable = read(address, data_type, meta);
        if (stable.quality != kGood) {
            return DriverValue(stable.value, stable.quality, stable.timestamp,
                               "WRITE VERIFY FAILED: el valor fue aceptado, pero se perdió comunicación durante la "
                               "verificación de estabilidad. " + stable.error);
        }
        if (!same_value(stable.value, requested, data_type)) {
            return DriverValue(stable.value, kGood, stable.timestamp,
                               "WRITE REVERTED: la escritura llegó al servidor, pero el valor volvió de " +
                                   literal_text(requested) + " a " + literal_text(stable.value) + " en " + int_text(stable_ms) +
                                   " ms. Esto normalmente significa que la lógica del PLC u otra fuente está "
                                   "sobrescribiendo el TAG. NodeId=" + address);
        }
        return DriverValue(stable.value, kGood, stable.timestamp, "");
    } catch (const std::exception& e) {
        return write_error(address, e.what(), data_type, meta);
    }
}

bool OpcUaDriver::start_subscription(const std::vector<SubscriptionItem>& tags, SubscriptionCallback callback,
                                     int publishing_ms) {
    // Tested before the old subscription is stopped, so a call refused here leaves a running one
    // in place.
    if (!client_ || tags.empty() || !callback) return false;
    stop_subscription();
    // Swallows what the callback throws, so one failing report does not end the set-up of the
    // remaining tags.
    auto report = [&](const std::string& tag_name, const std::string& error) {
        try {
            callback(tag_name, nullptr, kBad, "", error);
        } catch (...) {
        }
    };
    try {
        // The handler gets a copy of the callback, because report still uses the original below.
        auto handler = std::make_shared<Handler>(callback);
        // Keyed by the node's standard text, which is how notifications name it.
        for (const SubscriptionItem& t : tags) {
            // An address that does not parse is passed over silently here. It throws again in the
            // second loop, where it is reported as rejected.
            try {
                handler->add(NodeId::parse(t.address).to_string(), t.tag_name);
            } catch (const std::exception&) {
            }
        }
        subscription_ = client_->create_subscription(publishing_ms, handler);
        subscription_handler_ = handler;
        for (const SubscriptionItem& t : tags) {
            try {
                subscription_handles_.push_back(client_->subscribe_data_change(*subscription_, NodeId::parse(t.address)));
            } catch (const std::exception& e) {
                report(t.tag_name, "SUBSCRIPTION REJECTED: " + std::string(e.what()) + " | NodeId=" + t.address);
            }
        }
        // A subscription without a single accepted item would deliver nothing, so it is removed
        // and the caller is told false.
        if (subscription_handles_.empty()) {
            stop_subscription();
            return false;
        }
        return true;
    } catch (const std::exception&) {
        // May run with the subscription created but not all items added; stop_subscription clears
        // whatever exists.
        stop_subscription();
        return false;
    }
}

void OpcUaDriver::stop_subscription() {
    // The server side goes first, while the handler is still held; the handler is released only
    // after the delete has returned.
    if (subscription_ && client_) client_->delete_subscription(*subscription_);  // never raises
    subscription_.reset();
    subscription_handles_.clear();
    subscription_handler_.reset();
}

// Appends the children of one node to `out` and calls itself for each. `counter` and `visited` are
// shared by the whole walk, so the node limit covers all branches together.
void OpcUaDriver::browse_walk(const std::string& node_text, int depth, const std::string& path, int max_nodes,
                              const std::atomic<bool>* cancel, int& counter,
                              std::unordered_set<std::string>& visited, std::vector<BrowseItem>& out) {
    if (counter >= max_nodes || depth > MAX_BROWSE_DEPTH || is_cancelled(cancel)) return;
    // OPC UA nodes form a graph that may hold loops. A node met again is still listed under its
    // second parent, but without children, which ends the loop.
    if (!visited.insert(node_text).second) return;
    std::vector<opcua::ReferenceDescription> refs;
    try {
        // Asks only for what the limit still allows: with 2000 allowed and 1500 counted, 500. The
        // check at the top keeps the difference positive.
        refs = client_->browse_children(NodeId::parse(node_text), static_cast<std::size_t>(max_nodes - counter));
    } catch (const std::exception&) {
        // A node that cannot be browsed simply has no children in the result; the walk goes on
        // with its siblings.
        return;
    }
    for (const opcua::ReferenceDescription& ref : refs) {
        if (counter >= max_nodes || is_cancelled(cancel)) break;
        // Counted before going deeper, so early branches use up the limit first. With a limit of 3
        // and A holding A1 and A2, a sibling B after A is left out.
        ++counter;
        const NodeId& child = ref.node_id.node;
        const std::string address = child.to_string();
        std::string name = ref.browse_name.name;
        // An empty name in the reference is looked up on the node itself, and the address stands
        // in if that gives nothing, so each item has something to show.
        if (name.empty()) {
            try {
                name = client_->read_browse_name(child).name;
            } catch (const std::exception&) {
            }
            if (name.empty()) name = address;
        }
        std::string data_type = "OBJECT";
        bool writable = false;
        const std::int32_t cls = ref.node_class;
        // Works by exclusion: Variables pass, and so does any class value not listed, in which
        // case a failed read puts the type back to OBJECT.
        const bool has_data_type = cls != kObject && cls != kMethod && cls != kObjectType &&
                                   cls != kReferenceType && cls != kDataType && cls != kView;
        if (has_data_type) {
            try {
                data_type = to_upper(opcua::builtin_type_name(client_->read_data_type(child)));
                // Has its own catch so that a missing access level only leaves the item marked as
                // not writable and does not lose the type just read.
                try {
                    writable = (client_->read_user_access_level(child) & opcua::access::CurrentWrite) != 0;
                } catch (const std::exception&) {
                }
            } catch (const std::exception&) {
                data_type = "OBJECT";
            }
        }
        const std::string item_path = path.empty() ? name : path + "/" + name;
        BrowseItem item(name, address, data_type, writable, item_path);
        // Fills the children while the item is still a local; it is moved into `out` only once its
        // subtree is complete.
        browse_walk(address, depth + 1, item_path, max_nodes, cancel, counter, visited, item.children);
        out.push_back(std::move(item));
    }
}

std::vector<BrowseItem> OpcUaDriver::browse(const std::string& root, int max_nodes, const std::atomic<bool>* cancel) {
    if (!client_) throw Error(kNotConnected);
    // Parsing and printing the root again gives it the same text form as the children's addresses,
    // which the visited set needs to recognise it. Root text that does not parse throws to the
    // caller.
    const std::string start = trimmed(root).empty() ? Client::objects_folder().to_string()
                                                    : NodeId::parse(trimmed(root)).to_string();
    std::vector<BrowseItem> out;
    int counter = 0;
    std::unordered_set<std::string> visited;
    // The start node itself is not in the result. A cancelled walk, or one that hits the limit,
    // returns what it has gathered so far, with no sign that it is partial; a limit of 0 or less
    // gives an empty list.
    browse_walk(start, 0, "", max_nodes, cancel, counter, visited, out);
    return out;
}

Json OpcUaDriver::connection_info() {
    Json info = Json::object();
    // The param as stored, untrimmed; the default endpoint that connect would use is not filled
    // in.
    info["endpoint"] = text_param("endpoint", false);
    info["mode"] = "OPC UA";
    return info;
}

}  // namespace orva
