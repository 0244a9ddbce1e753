// Kepware Configuration API, as read here (every request a GET relative to base_url):
//   project/channels                                              channel objects
//   project/channels/{ch}/devices                                 device objects
//   project/channels/{ch}/devices/{dev}/tags                      tag objects
//   project/channels/{ch}/devices/{dev}/tag_groups                tag group objects
//   project/channels/{ch}/devices/{dev}/tag_groups/{grp}/tags     tag objects
//   doc/drivers, doc/drivers/{driver}/{channels|devices|models}   driver documents
// Names in paths are percent-encoded as one segment each (quote). Headers: Accept
// application/json, the User-Agent, and "Authorization: Basic base64(user:password)" when
// a user name is set. A collection answer is an array, or an object holding the array
// under one of the keys in kListKeys, or a single object. Object properties read:
// common.ALLTYPES_NAME, servermain.MULTIPLE_TYPES_DEVICE_DRIVER, servermain.DEVICE_ID_STRING,
// servermain.DEVICE_MODEL, servermain.TAG_ADDRESS, servermain.TAG_DATA_TYPE,
// servermain.TAG_READ_WRITE_ACCESS, servermain.TAG_SCAN_RATE_MILLISECONDS,
// common.ALLTYPES_DESCRIPTION (and name/Name/driver/Driver/driver_name as fallbacks).
#include "comm/kepware_config_client.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <optional>

#include "core/base/coerce.h"
#include "core/base/number_text.h"
#include "core/base/strings.h"

namespace orva {
namespace {

constexpr const char* kNameKeys[] = {"common.ALLTYPES_NAME", "name", "Name"};
constexpr const char* kDriverKeys[] = {"servermain.MULTIPLE_TYPES_DEVICE_DRIVER", "driver", "Driver"};
constexpr const char* kListKeys[] = {"items",    "Items",    "results",    "Results", "data",
                                     "Data",     "drivers",  "Drivers",    "channels", "Channels",
                                     "devices",  "Devices",  "tags",       "Tags",    "tag_groups",
                                     "TagGroups"};
constexpr const char* kSingleRowKeys[] = {"common.ALLTYPES_NAME",
                                          "servermain.MULTIPLE_TYPES_DEVICE_DRIVER", "symbolic_name"};

const char* const kConnectFailed = "No se pudo conectar a Kepware Config API: ";
const char* const kNotJson = "Kepware respondió contenido no JSON.";

std::string first_text(const Json& obj, std::initializer_list<const char*> keys) {
    if (!obj.is_object()) return {};
    for (const char* key : keys) {
        auto it = obj.find(key);
        if (it != obj.end() && truthy(*it)) return to_text(*it);
    }
    return {};
}

Json value_or(const Json& obj, const char* key, const Json& fallback) {
    auto it = obj.find(key);
    return it != obj.end() ? *it : fallback;
}

std::vector<Json> object_rows(const Json& payload) {
    std::vector<Json> out;
    for (auto& row : kepware_as_list(payload)) {
        if (row.is_object()) out.push_back(std::move(row));
    }
    return out;
}

std::string normalise_base_url(std::string url) {
    url = trimmed(url);
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (url.empty()) return KepwareConfigClient::DEFAULT_BASE_URL;
    if (url.find("://") == std::string::npos) url = "http://" + url;
    const std::string tail = "/config";
    if (url.size() >= tail.size() && url.compare(url.size() - tail.size(), tail.size(), tail) == 0) {
        url += "/v1";
    }
    return url;
}

bool starts_with(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

QUrl parse_url(const std::string& text) {
    return QUrl(qs(text), QUrl::TolerantMode);
}

// scheme://host:port, lower case, with the scheme's default port filled in.
std::string origin_of(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == "https" ? 443 : 80);
    return u8(scheme) + "://" + u8(url.host().toLower()) + ":" + std::to_string(port);
}

// The first `count` code points of `text`.
QString left_code_points(const QString& text, int count) {
    int units = 0;
    for (int points = 0; units < text.size() && points < count; ++points) {
        units += (text.at(units).isHighSurrogate() && units + 1 < text.size()) ? 2 : 1;
    }
    return text.left(units);
}

std::string channels_path() { return "project/channels"; }
std::string devices_path(const std::string& channel) {
    return "project/channels/" + KepwareConfigClient::quote(channel) + "/devices";
}
std::string device_path(const std::string& channel, const std::string& device) {
    return devices_path(channel) + "/" + KepwareConfigClient::quote(device);
}
std::string group_tags_path(const std::string& channel, const std::string& device,
                            const std::string& group) {
    return device_path(channel, device) + "/tag_groups/" + KepwareConfigClient::quote(group) + "/tags";
}

}  // namespace

const std::map<int, const char*>& kepware_data_type_map() {
    static const std::map<int, const char*> map = [] {
        const char* const base[] = {"STRING", "BOOL",   "SINT",  "BYTE",   "INT",
                                    "WORD",   "DINT",   "DWORD", "REAL",   "DOUBLE",
                                    "WORD",   "DWORD",  "STRING", "LINT",  "ULINT"};
        std::map<int, const char*> m{{-1, "REAL"}};
        for (int code = 0; code < 15; ++code) {
            m[code] = base[code];
            m[code + 20] = base[code];  // array forms map like their scalar
        }
        return m;
    }();
    return map;
}

std::string kepware_name(const Json& obj, const std::string& fallback) {
    std::string name = first_text(obj, {kNameKeys[0], kNameKeys[1], kNameKeys[2]});
    return name.empty() ? fallback : name;
}

std::string kepware_driver_name(const Json& obj) {
    return first_text(obj, {kDriverKeys[0], kDriverKeys[1], kDriverKeys[2]});
}

std::vector<Json> kepware_as_list(const Json& payload) {
    if (payload.is_array()) return std::vector<Json>(payload.begin(), payload.end());
    if (!payload.is_object()) return {};
    for (const char* key : kListKeys) {
        auto it = payload.find(key);
        if (it != payload.end() && it->is_array()) return std::vector<Json>(it->begin(), it->end());
    }
    for (const char* key : kSingleRowKeys) {
        if (payload.contains(key)) return {payload};
    }
    return {};
}

KepwareConfigClient::KepwareConfigClient(std::string base_url, std::string username,
                                         std::string password, bool verify_ssl, double timeout)
    : base_url_(normalise_base_url(std::move(base_url))),
      username_(std::move(username)),
      password_(std::move(password)),
      verify_ssl_(verify_ssl),
      timeout_(std::isfinite(timeout) && timeout > 0 ? timeout : DEFAULT_TIMEOUT_S) {}

bool KepwareConfigClient::basic_auth_in_clear() const {
    const QUrl url = parse_url(base_url_);
    // Credentials written into the URL (http://user:pass@host) travel the same way.
    if (username_.empty() && url.userInfo().isEmpty()) return false;
    if (url.scheme().toLower() != "http") return false;
    const QString host = url.host().toLower();
    if (host == "localhost") return false;
    QHostAddress address;
    return !(address.setAddress(host) && address.isLoopback());
}

std::string KepwareConfigClient::security_warning() const {
    if (!basic_auth_in_clear()) return {};
    return "La autenticación Basic de Kepware Config API viaja sin cifrar por HTTP; use HTTPS.";
}

std::string KepwareConfigClient::quote(const std::string& value) {
    return QUrl::toPercentEncoding(qs(value)).toStdString();
}

// The network access of one operation.
class KepwareConfigClient::Session {
public:
    Session() { manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy); }
    QNetworkAccessManager manager;
};

Json KepwareConfigClient::get(const std::string& path) const {
    Session session;
    return fetch(session, path);
}

std::vector<Json> KepwareConfigClient::rows(Session& session, const std::string& path) const {
    return object_rows(fetch(session, path));
}

std::vector<Json> KepwareConfigClient::optional_rows(Session& session,
                                                     const std::string& path) const {
    try {
        return rows(session, path);
    } catch (const std::exception&) {
        return {};
    }
}

Json KepwareConfigClient::fetch(Session& session, const std::string& path) const {
    const QUrl base = parse_url(base_url_);
    QUrl url;
    if (starts_with(path, "http://") || starts_with(path, "https://")) {
        url = parse_url(path);
        // The credentials belong to the configured server only.
        if (!url.isValid() || origin_of(url) != origin_of(base)) {
            throw PermissionError("Kepware Config API: la URL " + origin_of(url) +
                                  " no pertenece al servidor configurado.");
        }
        url.setUserInfo({});
    } else {
        std::size_t skip = 0;
        while (skip < path.size() && path[skip] == '/') ++skip;
        url = parse_url(base_url_ + "/" + path.substr(skip));
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", USER_AGENT);
    if (!username_.empty()) {
        const QByteArray pair = QByteArray::fromStdString(username_ + ":" + password_);
        request.setRawHeader("Authorization", "Basic " + pair.toBase64());
    }
    if (url.scheme().toLower() == "https" && !verify_ssl_) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyNone);
        request.setSslConfiguration(tls);
    }

    QNetworkReply* reply = session.manager.get(request);
    std::unique_ptr<QNetworkReply> owner(reply);
    bool sent = false;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::requestSent, &loop, [&sent] { sent = true; });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(static_cast<int>(std::ceil(std::min(timeout_, 86400.0) * 1000.0)));
    if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);

    if (!reply->isFinished()) {
        reply->abort();
        const std::string seconds = py_repr(timeout_);
        if (!sent) throw ConnectionError(kConnectFailed + ("timeout de conexión (" + seconds + " s)"));
        throw ConnectionError("Kepware Config API: timeout leyendo la respuesta (" + seconds + " s).");
    }

    const QVariant status_attr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray body = reply->readAll();
    if (!status_attr.isValid()) {
        const std::string reason = u8(reply->errorString());
        if (!sent) throw ConnectionError(kConnectFailed + reason);
        throw ConnectionError(reason);
    }
    const int status = status_attr.toInt();
    if (status < 200 || status >= 300) {
        // Redirects are not followed: a 3xx answer is reported like an error status.
        QString detail = left_code_points(QString::fromUtf8(body), ERROR_DETAIL_CHARS);
        if (body.isEmpty()) {
            detail = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        }
        throw ProtocolError("Kepware Config API HTTP " + std::to_string(status) + ": " + u8(detail));
    }
    if (reply->error() != QNetworkReply::NoError) throw ConnectionError(u8(reply->errorString()));
    if (body.isEmpty()) return nullptr;
    try {
        return parse_json(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
    } catch (const std::exception&) {
        throw ProtocolError(kNotJson);
    }
}

std::pair<bool, std::int64_t> KepwareConfigClient::ping() const {
    return {true, static_cast<std::int64_t>(kepware_as_list(get("project/channels")).size())};
}

Json KepwareConfigClient::driver_catalog() const {
    struct Entry {
        std::string name;
        std::string key;
        Json raw;
    };
    std::vector<Entry> entries;
    for (const Json& row : kepware_as_list(get("doc/drivers"))) {
        Entry e;
        if (row.is_string()) {
            e.name = row.get<std::string>();
            e.raw = Json::object({{"name", e.name}});
        } else if (row.is_object()) {
            e.raw = row;
            e.name = first_text(row, {"common.ALLTYPES_NAME", "name", "Name", "driver_name"});
            if (e.name.empty() && row.size() == 1) e.name = row.begin().key();
        }
        if (e.name.empty()) continue;
        e.key = to_lower(e.name);
        entries.push_back(std::move(e));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    Json out = Json::array();
    const std::string* previous = nullptr;
    for (const Entry& e : entries) {
        if (previous && *previous == e.key) continue;
        previous = &e.key;
        out.push_back(Json::object({{"name", e.name}, {"raw", e.raw}}));
    }
    return out;
}

Json KepwareConfigClient::driver_definitions(const std::string& driver_name) const {
    Json out = Json::object(
        {{"driver", driver_name}, {"channels", nullptr}, {"devices", nullptr}, {"models", nullptr}});
    Session session;
    for (const char* kind : {"channels", "devices", "models"}) {
        try {
            out[kind] = fetch(session, "doc/drivers/" + quote(driver_name) + "/" + kind);
        } catch (const std::exception& e) {
            out[kind] = Json::object({{"_orva_error", e.what()}});
        }
    }
    return out;
}

std::vector<Json> KepwareConfigClient::channels() const {
    Session session;
    return rows(session, channels_path());
}

std::vector<Json> KepwareConfigClient::devices(const std::string& channel_name) const {
    Session session;
    return rows(session, devices_path(channel_name));
}

std::vector<Json> KepwareConfigClient::tags(const std::string& channel_name,
                                            const std::string& device_name) const {
    Session session;
    return rows(session, device_path(channel_name, device_name) + "/tags");
}

std::vector<Json> KepwareConfigClient::tag_groups(const std::string& channel_name,
                                                  const std::string& device_name) const {
    Session session;
    return optional_rows(session, device_path(channel_name, device_name) + "/tag_groups");
}

std::vector<Json> KepwareConfigClient::group_tags(const std::string& channel_name,
                                                  const std::string& device_name,
                                                  const std::string& group_name) const {
    Session session;
    return optional_rows(session, group_tags_path(channel_name, device_name, group_name));
}

std::vector<BrowseItem> KepwareConfigClient::project_tree(int max_nodes) const {
    std::vector<BrowseItem> out;
    int count = 0;
    auto labelled = [](const std::string& name, const std::string& driver) {
        return driver.empty() ? name : name + "  [" + driver + "]";
    };
    Session session;
    for (const Json& channel : rows(session, channels_path())) {
        if (count >= max_nodes) break;
        const std::string ch_name = kepware_name(channel, "Channel");
        const std::string ch_driver = kepware_driver_name(channel);
        ++count;
        BrowseItem ch_item(labelled(ch_name, ch_driver), "", "KEPWARE_CHANNEL", false, ch_name, {},
                           Json::object({{"kepware_kind", "channel"},
                                         {"channel", ch_name},
                                         {"driver_name", ch_driver},
                                         {"raw", channel}}));
        for (const Json& device : rows(session, devices_path(ch_name))) {
            if (count >= max_nodes) break;
            const std::string dev_name = kepware_name(device, "Device");
            std::string driver = kepware_driver_name(device);
            if (driver.empty()) driver = ch_driver;
            ++count;
            BrowseItem dev_item(
                labelled(dev_name, driver), "", "KEPWARE_DEVICE", false, ch_name + "/" + dev_name, {},
                Json::object({{"kepware_kind", "device"},
                              {"channel", ch_name},
                              {"device", dev_name},
                              {"driver_name", driver},
                              {"device_id", value_or(device, "servermain.DEVICE_ID_STRING", "")},
                              {"model", value_or(device, "servermain.DEVICE_MODEL", "")},
                              {"raw", device}}));
            for (const Json& tag : rows(session, device_path(ch_name, dev_name) + "/tags")) {
                if (count >= max_nodes) break;
                ++count;
                dev_item.children.push_back(tag_item(ch_name, dev_name, "", tag, driver));
            }
            for (const Json& group :
                 optional_rows(session, device_path(ch_name, dev_name) + "/tag_groups")) {
                if (count >= max_nodes) break;
                const std::string grp_name = kepware_name(group, "Group");
                ++count;
                BrowseItem grp_item(grp_name, "", "KEPWARE_GROUP", false,
                                    ch_name + "/" + dev_name + "/" + grp_name, {},
                                    Json::object({{"kepware_kind", "tag_group"},
                                                  {"channel", ch_name},
                                                  {"device", dev_name},
                                                  {"group", grp_name},
                                                  {"driver_name", driver},
                                                  {"raw", group}}));
                for (const Json& tag :
                     optional_rows(session, group_tags_path(ch_name, dev_name, grp_name))) {
                    if (count >= max_nodes) break;
                    ++count;
                    grp_item.children.push_back(tag_item(ch_name, dev_name, grp_name, tag, driver));
                }
                dev_item.children.push_back(std::move(grp_item));
            }
            ch_item.children.push_back(std::move(dev_item));
        }
        out.push_back(std::move(ch_item));
    }
    return out;
}

BrowseItem KepwareConfigClient::tag_item(const std::string& channel_name,
                                         const std::string& device_name,
                                         const std::string& group_name, const Json& tag,
                                         const std::string& driver_name) {
    const std::string name = kepware_name(tag, "Tag");
    std::vector<std::string> parts{channel_name, device_name};
    if (!group_name.empty()) parts.push_back(group_name);
    parts.push_back(name);
    std::string item_id, path;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        item_id += (i ? "." : "") + parts[i];
        path += (i ? "/" : "") + parts[i];
    }

    const Json raw_type = value_or(tag, "servermain.TAG_DATA_TYPE", -1);
    std::string data_type;
    std::optional<std::int64_t> code;
    if (raw_type.is_number() || raw_type.is_boolean()) {
        try {
            code = whole_strict(raw_type);
        } catch (const std::exception&) {
        }
    } else if (raw_type.is_string()) {
        code = parse_whole_text(raw_type.get<std::string>());
    }
    if (code) {
        const auto& map = kepware_data_type_map();
        auto it = (*code >= -1 && *code <= 34) ? map.find(static_cast<int>(*code)) : map.end();
        data_type = it != map.end() ? it->second : "REAL";
    } else {
        data_type = upper_text(raw_type);
        if (data_type.empty()) data_type = "REAL";
    }

    bool writable = true;
    auto access = tag.find("servermain.TAG_READ_WRITE_ACCESS");
    if (access != tag.end()) {
        const std::string word = trimmed(lower_text(*access));
        if (word == "0" || word == "read only" || word == "readonly" || word == "read_only") {
            writable = false;
        }
    }

    Json metadata = Json::object({{"kepware_kind", "tag"},
                                  {"item_id", item_id},
                                  {"channel", channel_name},
                                  {"device", device_name},
                                  {"group", group_name},
                                  {"driver_name", driver_name},
                                  {"device_address", value_or(tag, "servermain.TAG_ADDRESS", "")},
                                  {"kepware_data_type", raw_type},
                                  {"kepware_access", access != tag.end() ? *access : Json(nullptr)},
                                  {"scan_ms", value_or(tag, "servermain.TAG_SCAN_RATE_MILLISECONDS", "")},
                                  {"description", value_or(tag, "common.ALLTYPES_DESCRIPTION", "")},
                                  {"raw", tag}});
    return BrowseItem(name, item_id, data_type, writable, path, {}, std::move(metadata));
}

KepwareConfigClient make_config_client(const DeviceConfig& config) {
    const Json& params = config.params_map();
    auto text = [&params](const char* key) {
        auto it = params.find(key);
        return it != params.end() ? to_text(*it) : std::string();
    };
    // Absent, null or empty keeps verification on; any other value counts by its truth.
    auto verify = params.find("verify_ssl");
    const bool verify_ssl = verify == params.end() || verify->is_null() ||
                            (verify->is_string() && verify->get<std::string>().empty()) ||
                            truthy(*verify);
    return KepwareConfigClient(text("config_api"), text("config_username"), text("config_password"),
                               verify_ssl, config.timeout_s_real(0.0));
}

}  // namespace orva
