/*
 * Translates tag addresses into OPC UA node ids and hands reads, writes and subscriptions to an
 * inner OpcUaDriver, while a configuration client answers browse and catalogue calls. connect()
 * asks the configuration client first and then builds a new inner driver from ua_config(). The
 * data calls test ua_ and then go through node_id(), whose exceptions they turn into failed values
 * or false. disconnect() drops only the inner driver, so config_ok_ and the counts keep what the
 * last connect() found.
 */
#include "comm/drivers/kepware_driver.h"

#include "comm/drivers/opcua_driver.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/strings.h"

#include <QUrl>

namespace orva {
namespace {

// Matched only at the start of the trimmed address and with exact case. An item id that happens to
// begin with one of these is therefore taken as a finished node id and skips the template.
const char* const kNodeIdPrefixes[] = {"ns=", "i=", "s=", "g=", "b="};

// A text param, "" when absent or null.
std::string text_param(const Json& params, const char* key) {
    auto it = params.find(key);
    return it != params.end() ? to_text(*it) : std::string();
}

// A whole-number param; absent, null, empty, 0 or unreadable give the fallback.
std::int64_t whole_param(const Json& params, const char* key, std::int64_t fallback) {
    auto it = params.find(key);
    if (it == params.end()) return fallback;
    const std::int64_t value = safe_int(*it, 0);
    // Zero means "not given", so a delay of 0 cannot be configured: write_verify_delay_ms = 0 ends
    // as 40.
    return value == 0 ? fallback : value;
}

// Fills "{namespace}" and "{item_id}"; "{{" and "}}" are literal braces.
std::string fill_template(const std::string& tmpl, const std::string& ns, const std::string& item) {
    std::string out;
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        const char c = tmpl[i];
        // Doubled braces must be tested before single ones, or "{{" would be read as the start of
        // a field. "{{x}}" comes out as "{x}".
        if (c == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
            out += '{';
            ++i;
        } else if (c == '}' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
            out += '}';
            ++i;
        } else if (c == '{') {
            const std::size_t close = tmpl.find('}', i + 1);
            if (close == std::string::npos) {
                throw ValueError("ua_node_template inválido: falta '}' en '" + tmpl + "'.");
            }
            const std::string field = tmpl.substr(i + 1, close - i - 1);
            if (field == "namespace") {
                // Inserted text is not scanned again, so braces inside an item id stay as they
                // are.
                out += ns;
            } else if (field == "item_id") {
                out += item;
            } else {
                throw ValueError("ua_node_template inválido: campo '" + field + "' desconocido en '" +
                                 tmpl + "'.");
            }
            // Leaves i on the closing brace; the loop's own ++i then steps past it.
            i = close;
        } else if (c == '}') {
            throw ValueError("ua_node_template inválido: '}' suelta en '" + tmpl + "'.");
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

DependencyStatus KepwareNativeDriver::dependency_status() {
    const DependencyStatus ua = OpcUaDriver::dependency_status();
    if (ua.ok) return {true, ""};
    return {false, "La lectura de la estructura Kepware funciona con Qt Network, pero el plano de "
                   "datos requiere orva_opcua: " + ua.detail};
}

// The parameter has already been moved into the base when config_client_ is built, so the client
// must read this->config and not the parameter of the same name.
KepwareNativeDriver::KepwareNativeDriver(DeviceConfig config)
    : BaseDriver(std::move(config)), config_client_(make_config_client(this->config)) {}

// Defined here because the unique_ptr needs the complete OpcUaDriver, which the header only
// forward-declares.
KepwareNativeDriver::~KepwareNativeDriver() { disconnect(); }

std::string KepwareNativeDriver::data_endpoint() const {
    const std::string endpoint = text_param(config.params_map(), "data_endpoint");
    return endpoint.empty() ? DEFAULT_DATA_ENDPOINT : endpoint;
}

// Copies the whole device record and then replaces params outright, so the inner driver gets these
// six keys and no others; the Configuration API credentials stay out of it.
DeviceConfig KepwareNativeDriver::ua_config() const {
    const Json& p = config.params_map();
    DeviceConfig inner = config;
    inner.name = config.name_text() + " / Data";
    inner.driver = "OPC_UA";
    inner.params = Json::object(
        {{"endpoint", data_endpoint()},
         {"username", text_param(p, "data_username")},
         {"password", text_param(p, "data_password")},
         {"security_string", text_param(p, "data_security_string")},
         {"write_verify_delay_ms", whole_param(p, "write_verify_delay_ms", 40)},
         {"write_stable_delay_ms", whole_param(p, "write_stable_delay_ms", 250)}});
    return inner;
}

std::string KepwareNativeDriver::node_id(const std::string& address) const {
    const std::string text = trimmed(address);
    for (const char* prefix : kNodeIdPrefixes) {
        if (text.rfind(prefix, 0) == 0) return text;
    }
    const Json& p = config.params_map();
    std::string tmpl = text_param(p, "ua_node_template");
    if (tmpl.empty()) tmpl = DEFAULT_NODE_TEMPLATE;
    std::int64_t ns = DEFAULT_NAMESPACE_INDEX;
    auto it = p.find("ua_namespace_index");
    if (it != p.end() && truthy(*it)) {
        try {
            // A failed conversion is raised again with the parameter's name, so the message tells
            // which setting to correct.
            ns = whole_strict(*it);
        } catch (const std::exception&) {
            throw ValueError("ua_namespace_index inválido: '" + to_text(*it) + "'.");
        }
        // Index 0 also ends as the default. An address in namespace 0 needs a complete node id, or
        // a template with "ns=0" written into it.
        if (ns == 0) ns = DEFAULT_NAMESPACE_INDEX;
    }
    return fill_template(tmpl, std::to_string(ns), text);
}

// If ping() throws, an earlier inner driver stays in place. If the OPC UA connect throws, ua_
// already holds the new driver, so later calls reach it instead of answering NOT_CONNECTED, until
// disconnect() is called.
bool KepwareNativeDriver::connect() {
    const auto [ok, channels] = config_client_.ping();
    config_ok_ = ok;
    channel_count_ = channels;
    try {
        driver_count_ = static_cast<std::int64_t>(config_client_.driver_catalog().size());
    } catch (const std::exception&) {
        driver_count_ = 0;
    }
    // The old session is closed before the new one is built, so the two never overlap.
    if (ua_) {
        ua_->disconnect();
        ua_.reset();
    }
    ua_ = std::make_unique<OpcUaDriver>(ua_config());
    ua_->connect();
    return true;
}

void KepwareNativeDriver::disconnect() {
    if (!ua_) return;
    // Nothing may escape here, because the destructor calls this method; ua_ is released even when
    // closing fails.
    try {
        ua_->disconnect();
    } catch (...) {
    }
    ua_.reset();
}

// config_ok_ is the answer from the last connect(); the Configuration API is not asked again, only
// the inner driver is.
bool KepwareNativeDriver::is_connected() {
    return config_ok_ && ua_ && ua_->is_connected();
}

DriverValue KepwareNativeDriver::do_read(const std::string& address, const std::string& data_type,
                                         const Json& meta) {
    if (!ua_) return DriverValue::failure(NOT_CONNECTED);
    std::string node;
    try {
        node = node_id(address);
    } catch (const std::exception& e) {
        return DriverValue::failure(e.what());
    }
    return ua_->read(node, data_type, meta);
}

DriverValue KepwareNativeDriver::do_write(const std::string& address, const Json& value,
                                          const std::string& data_type, const Json& meta) {
    if (!ua_) return DriverValue::failure(NOT_CONNECTED);
    std::string node;
    try {
        node = node_id(address);
    } catch (const std::exception& e) {
        return DriverValue::failure(e.what());
    }
    return ua_->write(node, value, data_type, meta);
}

std::vector<DriverValue> KepwareNativeDriver::do_read_many(const std::vector<ReadRequest>& tags) {
    // One failure per request keeps the answer as long as the list that was asked for.
    if (!ua_) return std::vector<DriverValue>(tags.size(), DriverValue::failure(NOT_CONNECTED));
    std::vector<ReadRequest> mapped = tags;
    try {
        // Works on a copy, as the caller's list is const. node_id() fails on the template or the
        // namespace index, which all tags share, so one failure is returned for the whole batch,
        // including tags that already carry node ids.
        for (auto& t : mapped) t.address = node_id(t.address);
    } catch (const std::exception& e) {
        return std::vector<DriverValue>(tags.size(), DriverValue::failure(e.what()));
    }
    return ua_->read_many(mapped);
}

bool KepwareNativeDriver::start_subscription(const std::vector<SubscriptionItem>& tags,
                                             SubscriptionCallback callback, int publishing_ms) {
    // False stands both for a missing inner driver and for an address that cannot be translated;
    // the reason is not passed on.
    if (!ua_) return false;
    std::vector<SubscriptionItem> mapped = tags;
    try {
        for (auto& t : mapped) t.address = node_id(t.address);
    } catch (const std::exception&) {
        return false;
    }
    return ua_->start_subscription(mapped, std::move(callback), publishing_ms);
}

void KepwareNativeDriver::stop_subscription() {
    if (ua_) ua_->stop_subscription();
}

// Does not touch ua_, so it needs no data-plane session.
std::vector<BrowseItem> KepwareNativeDriver::browse(const std::string&, int max_nodes,
                                                    const std::atomic<bool>*) {
    return config_client_.project_tree(max_nodes);
}

// Both counts date from the last connect() and are 0 before the first one.
Json KepwareNativeDriver::connection_info() {
    std::string config_api = text_param(config.params_map(), "config_api");
    if (config_api.empty()) config_api = KepwareConfigClient::DEFAULT_BASE_URL;
    // A user name or password written into the URL itself never reaches the panel.
    QUrl shown(qs(config_api));
    if (shown.isValid() && !shown.userInfo().isEmpty()) {
        shown.setUserInfo({});
        config_api = u8(shown.toString());
    }
    Json info = Json::object({{"mode", "Kepware Native"},
                              {"config_api", config_api},
                              {"data_endpoint", data_endpoint()},
                              {"kepware_drivers_detected", driver_count_},
                              {"kepware_channels_detected", channel_count_}});
    const std::string warning = config_client_.security_warning();
    if (!warning.empty()) info["config_api_warning"] = warning;
    return info;
}

Json KepwareNativeDriver::installed_drivers() const { return config_client_.driver_catalog(); }

Json KepwareNativeDriver::driver_definitions(const std::string& driver_name) const {
    return config_client_.driver_definitions(driver_name);
}

// Builds its own client from the device record, without a driver object. The ping goes first, so a
// server that does not answer fails before the catalogue and tree are requested. The client is
// returned as well, so the caller can go on using it.
KepwareCatalog read_kepware_catalog(const DeviceConfig& config) {
    KepwareCatalog out;
    out.client = std::make_shared<KepwareConfigClient>(make_config_client(config));
    out.channel_count = out.client->ping().second;
    out.drivers = out.client->driver_catalog();
    out.tree = out.client->project_tree(KepwareCatalog::CATALOG_MAX_NODES);
    out.ok = true;
    return out;
}

}  // namespace orva
