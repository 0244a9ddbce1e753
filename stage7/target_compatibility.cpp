/*
 * Judges which drivers and features of a project document run on Windows and which on Android. Two
 * passes feed one list of items: collect_driver_names walks the tree for names under the driver
 * keys and classify looks each one up in a fixed table, then the document's compact text is
 * searched for feature markers. The status of each item decides where it is counted and whether it
 * is also listed as an Android blocker or as limited. validate_publish_target checks the target
 * first, then adds it and the verdict to that report.
 */
#include "stage7/target_compatibility.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "core/base/coerce.h"
#include "core/base/errors.h"

namespace orva {

namespace {

// Driver names that share one verdict. They are compared whole with the output of normalize_name,
// so a new name must be in lower case with "_" for "-" and blanks, or it never matches.
struct DriverClass {
    std::vector<std::string> names;
    const char* status;
    const char* reason;
    const char* alternative;
};

// Tested in this order; the first class that lists a name wins.
const std::vector<DriverClass>& driver_classes() {
    static const std::vector<DriverClass> classes = {
        {{"twincat", "excel_com", "php_local", "mysql_local", "beckhoff_ads"}, WINDOWS_ONLY,
         "Depende de integración nativa de Windows.",
         "Use un servicio HTTP/API o un formato portable cuando corresponda."},
        {{"serial", "arduino", "modbus_rtu", "usb_serial"}, LIMITED_ANDROID,
         "Android requiere USB Host, permiso y adaptador compatible.",
         "Validar VID/PID y conexión en dispositivo Android."},
        {{"cip", "opcua", "opc_ua", "ethernet_ip"}, UNVERIFIED_ANDROID,
         "La librería y el efecto observable aún no pasaron el gate Android.",
         "Publicar para Windows o completar QA en emulador/dispositivo."},
        {{"http", "https", "rest", "mqtt", "slmp", "fins_udp", "omron_fins", "modbus_tcp",
          "siemens_s7", "mitsubishi_mc"},
         WINDOWS_ANDROID, "Protocolo de red portable sin dependencia de COM/DLL Windows.", ""},
    };
    return classes;
}

struct Marker {
    const char* marker;
    const char* status;
    const char* reason;
};

// Searched as plain substrings of the folded text. A marker longer than "mysql_remote" (12
// characters) needs a larger kTailKept, or it can be missed when split between two pieces.
const Marker kMarkers[] = {
    {"excel_com", WINDOWS_ONLY, "Automatización Excel COM sólo existe en Windows."},
    {"php_local", WINDOWS_ONLY, "El servidor PHP local depende del host Windows."},
    {"mysql_local", WINDOWS_ONLY, "Servidor MySQL local no está demostrado en Android."},
    {"xlsx", WINDOWS_ANDROID, "XLSX portable no requiere Excel COM."},
    {"csv", WINDOWS_ANDROID, "CSV usa almacenamiento portable."},
    {"http", WINDOWS_ANDROID, "HTTP/REST es portable."},
    {"mysql_remote", WINDOWS_ANDROID, "Cliente MySQL remoto no exige servidor local."},
};

// Characters of one piece kept in front of the next: the longest marker less one.
constexpr std::size_t kTailKept = 11;

const char* const kDriverKeys[] = {"driver", "driver_id", "driver_type", "protocol", "kind"};

// Trimming comes before the replacements so that outer blanks do not become "_": " Modbus-TCP "
// gives "modbus_tcp".
std::string normalize_name(const std::string& text) {
    std::string name = to_lower(trimmed(text));
    std::replace(name.begin(), name.end(), '-', '_');
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

// Depth first through objects and arrays. A driver key that holds an object or an array adds no
// name itself, but the loop below still descends into it; the set drops duplicates and sorts.
void visit(const Json& value, std::set<std::string>& names) {
    if (value.is_object()) {
        for (const char* key : kDriverKeys) {
            const auto it = value.find(key);
            if (it == value.end() || !it->is_string()) continue;
            const std::string name = normalize_name(it->get_ref<const std::string&>());
            if (!name.empty()) names.insert(name);
        }
        for (const auto& entry : value.items()) visit(entry.value(), names);
    } else if (value.is_array()) {
        for (const Json& item : value) visit(item, names);
    }
}

// "modbus_tcp" is found as portable, while plain "modbus" is in no class and falls to
// UNVERIFIED_ANDROID, which blocks Android until a class lists the name.
CompatibilityItem classify(const std::string& name) {
    for (const DriverClass& cls : driver_classes()) {
        if (std::find(cls.names.begin(), cls.names.end(), name) != cls.names.end())
            return {name, cls.status, cls.reason, cls.alternative};
    }
    return {name, UNVERIFIED_ANDROID, "Driver no clasificado todavía para Android.",
            "Revisar implementación, librerías nativas y QA de efecto observable."};
}

// LIMITED_ANDROID does not block; such items are reported apart, in android_limited.
bool blocks_android(const std::string& status) {
    return status == WINDOWS_ONLY || status == UNVERIFIED_ANDROID;
}

}  // namespace

Json CompatibilityItem::to_dict() const {
    Json out = Json::object();
    out["feature"] = feature;
    out["status"] = status;
    out["reason"] = reason;
    out["alternative"] = alternative;
    return out;
}

std::vector<std::string> collect_driver_names(const Json& document) {
    std::set<std::string> names;
    visit(document, names);
    return {names.begin(), names.end()};
}

Json analyze_target_compatibility(const Json& document) {
    std::vector<CompatibilityItem> items;
    for (const std::string& name : collect_driver_names(document)) items.push_back(classify(name));
    const std::size_t driver_items = items.size();

    // The compact text of the whole document is scanned piece by piece (a piece keeps the
    // tail of the one before, so a marker across two pieces is found). ASCII case folding
    // is enough: the markers are ASCII and hold neither "i" nor "k", the only ASCII letters
    // that non-ASCII characters lower-case into (U+0130, U+212A).
    std::vector<bool> present(std::size(kMarkers), false);
    // Exactly kTailKept characters stand before each piece, blanks at first, so folding can start
    // at that index and the erase below cannot underflow. Pieces ending in "mysql_re" and starting
    // with "mote" meet as "mysql_remote" in the second window.
    std::string window(kTailKept, ' ');  // the folded tail of the previous piece, then the piece
    JsonWriteOptions compact;
    compact.indent = -1;
    write_json_chunked(document, compact, [&](std::string_view piece) {
        window.append(piece);
        for (std::size_t i = kTailKept; i < window.size(); ++i) {
            char& c = window[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        for (std::size_t m = 0; m < present.size(); ++m) {
            if (!present[m] && window.find(kMarkers[m].marker) != std::string::npos) present[m] = true;
        }
        window.erase(0, window.size() - kTailKept);
    });
    for (std::size_t m = 0; m < present.size(); ++m) {
        const Marker& marker = kMarkers[m];
        if (!present[m]) continue;
        // A marker counts wherever its letters occur, and is dropped only when a driver item has
        // the same name and status. Driver "http" covers the marker "http"; driver "https"
        // contains it but does not cover it, so both are listed and WINDOWS+ANDROID counts 2.
        const bool covered = std::any_of(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(driver_items),
                                         [&](const CompatibilityItem& item) {
                                             return item.feature == marker.marker && item.status == marker.status;
                                         });
        if (!covered) items.push_back({marker.marker, marker.status, marker.reason, ""});
    }

    std::map<std::string, std::int64_t> counts;
    Json all = Json::array(), blockers = Json::array(), limited = Json::array();
    for (const CompatibilityItem& item : items) {
        ++counts[item.status];
        all.push_back(item.to_dict());
        if (blocks_android(item.status)) blockers.push_back(item.to_dict());
        if (item.status == LIMITED_ANDROID) limited.push_back(item.to_dict());
    }
    Json count_record = Json::object();
    // The map hands over the statuses in sorted order; a status without items gets no key.
    for (const auto& [status, n] : counts) count_record[status] = n;

    Json report = Json::object();
    report["schema"] = COMPATIBILITY_SCHEMA;
    report["items"] = std::move(all);
    report["counts"] = std::move(count_record);
    report["android_blockers"] = std::move(blockers);
    report["android_limited"] = std::move(limited);
    return report;
}

std::string normalize_publish_target(const std::string& target) {
    const std::string t = to_lower(trimmed(target));
    if (t != "windows" && t != "android" && t != "universal")
        throw ValueError("Target debe ser windows, android o universal");
    return t;
}

Json validate_publish_target(const Json& document, const std::string& target) {
    const std::string t = normalize_publish_target(target);
    Json report = analyze_target_compatibility(document);
    report["target"] = t;
    // Windows passes whatever the blockers; Android and universal need an empty list. With
    // "serial" as the sole finding all three targets can publish, with "opcua" only Windows can.
    report["can_publish"] = t == "windows" || report["android_blockers"].empty();
    return report;
}

}  // namespace orva
