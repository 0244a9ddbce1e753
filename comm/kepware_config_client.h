// Read-only client of a Kepware server's Configuration API (REST over HTTP(S), JSON).
// It lists the server's Kepware drivers and turns channels, devices, tag groups and tags
// into a tree of BrowseItems whose tag leaves carry the item id "Channel.Device.Tag".
//
// Blocking: each operation makes a QNetworkAccessManager on the calling thread and waits
// for every request in a local QEventLoop for at most `timeout` seconds, so the client
// works the same on the main thread (user input is held back meanwhile) and on a plain
// worker thread without an event loop of its own. One operation reuses its HTTP
// connection (the tree walk makes hundreds of requests); nothing is kept between
// operations, and the client has no state of its own, so it needs no lock.
//
// Safety: only GET; redirects are never followed; a full URL given to get() must have the
// origin (scheme, host, port) of base_url; Basic credentials go only into the
// Authorization header, never into a URL, message or log.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "comm/model/device_config.h"
#include "core/base/errors.h"
#include "core/base/json.h"

namespace orva {

// "servermain.TAG_DATA_TYPE" code -> HMI data type name (31 entries).
const std::map<int, const char*>& kepware_data_type_map();

// The text of the first non-empty of the name keys, else `fallback`.
std::string kepware_name(const Json& obj, const std::string& fallback = {});
// The text of the first non-empty of the driver keys, else "".
std::string kepware_driver_name(const Json& obj);
// The rows of a collection answer (see the .cpp for the keys looked at).
std::vector<Json> kepware_as_list(const Json& payload);

class KepwareConfigClient {
public:
    static constexpr const char* DEFAULT_BASE_URL = "http://127.0.0.1:57412/config/v1";
    static constexpr const char* USER_AGENT = "ORVA-HMI-Studio/2.0-KepwareNative";
    static constexpr double DEFAULT_TIMEOUT_S = 5.0;
    static constexpr int DEFAULT_MAX_NODES = 20000;
    // Characters of an error answer's body kept in the message.
    static constexpr int ERROR_DETAIL_CHARS = 500;

    // base_url is normalised (see the .cpp); a timeout of 0 (or less) gives 5 s.
    explicit KepwareConfigClient(std::string base_url = {}, std::string username = {},
                                 std::string password = {}, bool verify_ssl = true,
                                 double timeout = DEFAULT_TIMEOUT_S);

    const std::string& base_url() const { return base_url_; }
    const std::string& username() const { return username_; }
    bool verify_ssl() const { return verify_ssl_; }
    double timeout() const { return timeout_; }
    // True when a user name is set (or base_url carries user:password@) and base_url is
    // plain http to a host other than the loopback address: credentials then travel
    // unencrypted.
    bool basic_auth_in_clear() const;
    // The warning shown for that case, or "".
    std::string security_warning() const;

    // GET of base_url + "/" + path (or of a full URL of the same origin); the parsed JSON,
    // null for an empty body. Raises ConnectionError ("No se pudo conectar a Kepware Config
    // API: …", time-outs), ProtocolError ("Kepware Config API HTTP …", "Kepware respondió
    // contenido no JSON.") or PermissionError (a URL of another origin, nothing sent).
    Json get(const std::string& path = {}) const;
    // Percent-encoding of every UTF-8 byte outside A-Z a-z 0-9 - . _ ~ (upper-case hex).
    static std::string quote(const std::string& value);

    // (true, number of channels).
    std::pair<bool, std::int64_t> ping() const;
    // [{"name", "raw"}] sorted by lower-case name, later repeats dropped.
    Json driver_catalog() const;
    // {"driver", "channels", "devices", "models"}; a failed request stores
    // {"_orva_error": text}. Never raises.
    Json driver_definitions(const std::string& driver_name) const;
    std::vector<Json> channels() const;
    std::vector<Json> devices(const std::string& channel_name) const;
    std::vector<Json> tags(const std::string& channel_name, const std::string& device_name) const;
    // Empty on any failure.
    std::vector<Json> tag_groups(const std::string& channel_name,
                                 const std::string& device_name) const;
    std::vector<Json> group_tags(const std::string& channel_name, const std::string& device_name,
                                 const std::string& group_name) const;
    // Channels > devices > (tags, then one level of tag groups > tags), at most max_nodes
    // items in all. Any failure but those of the group requests discards the tree.
    std::vector<BrowseItem> project_tree(int max_nodes = DEFAULT_MAX_NODES) const;
    static BrowseItem tag_item(const std::string& channel_name, const std::string& device_name,
                               const std::string& group_name, const Json& tag,
                               const std::string& driver_name);

private:
    class Session;
    Json fetch(Session& session, const std::string& path) const;
    std::vector<Json> rows(Session& session, const std::string& path) const;
    std::vector<Json> optional_rows(Session& session, const std::string& path) const;

    std::string base_url_;
    std::string username_;
    std::string password_;
    bool verify_ssl_ = true;
    double timeout_ = DEFAULT_TIMEOUT_S;
};

// A client for a device's params: config_api, config_username, config_password,
// verify_ssl, and the device's timeout_s (0 or empty: 5 s).
KepwareConfigClient make_config_client(const DeviceConfig& config);

}  // namespace orva
