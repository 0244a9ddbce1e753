/*
 * Runs two unattended diagnostics and leaves their verdicts in a JSON report plus an exit code.
 * The GUI smoke test makes sure a Qt application exists, moves user settings to a temporary
 * folder, builds the window and the gallery, counts the gallery entries and tears both down. The
 * release self-test fills one JSON object from independent checks, which turn their own failures
 * into a FAIL entry and a short code in a shared error list, so a broken part does not hide the
 * results after it. In both, an unwritable report outranks the verdict.
 */
#include "studio_release_diagnostics.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QDirIterator>
#include <QFileInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/component_registry.h"
#include "core/base/digest.h"
#include "core/base/errors.h"
#include "core/base/resource_paths.h"
#include "core/base/strings.h"
#include "designer/dialogs/auto_accept_prompts.h"
#include "designer/studio/galleries/component_gallery_dialog.h"
#include "designer/studio/studio_window.h"
#include "gallery/image_library.h"
#include "gallery/library_check.h"
#include "runtime/selftest/self_test_application.h"
#include "runtime/selftest/selftest_report.h"
#include "stage4/connector_model.h"
#include "stage5/model/dynamics_model.h"
#include "stage7/package_integrity.h"

namespace orva {

namespace {

// Depth passed on when the smoke test records an exception; a failed component probe uses a
// shorter trace of 4.
constexpr int TRACE_FRAMES = 12;

// Returned by reference so that set_gallery_opener can assign through it. The static starts with
// the default opener and the setter replaces an empty one, so the stored function can be called
// without a test.
GalleryOpener& gallery_opener() {
    static GalleryOpener opener = open_component_gallery;
    return opener;
}

// No boxes, choosers cancelled, questions answered No, the unsaved-changes box "No guardar".
class SmokePrompts final : public AutoAcceptPrompts {
public:
    bool question(QWidget*, const QString&, const QString&) override { return false; }
    // The button is looked up by its text, because its position depends on the box. For
    // {"Guardar", "No guardar", "Cancelar"} indexOf gives 1; a box without that text gives -1 and
    // gets its own default button.
    int choice(QWidget*, const QString&, const QString&, const QStringList& buttons, int default_button) override {
        const int keep = static_cast<int>(buttons.indexOf(QStringLiteral("No guardar")));
        return keep >= 0 ? keep : default_button;
    }
};

// An application that already exists is kept as it is, so a caller that made its own keeps its
// platform choice.
void ensure_application() {
    if (QCoreApplication::instance()) return;
    // Without a window system Qt would end the process before any report is written.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Empty variables count as unset. With all three unset or empty the offscreen platform is
    // chosen; DISPLAY=":0" leaves the choice to Qt. This has to happen before the application is
    // built, since Qt reads the variable at that moment.
    if ((!platform || !*platform) && (!display || !*display) && (!wayland || !*wayland))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ensure_self_test_application("ORVA_HMI_Zazovazir");
}

// User settings in a temporary folder for the life of the object.
class TemporarySettingsScope {
public:
    // QSettings::setPath affects only QSettings objects created afterwards, so this scope must
    // exist before the window is built. Both formats are redirected because code may open either
    // one.
    TemporarySettingsScope() {
        // Thrown before a path is changed, so nothing needs restoring although the destructor will
        // not run.
        if (!folder_.isValid()) throw IoError("No se pudo crear la carpeta temporal de configuración");
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, folder_.path());
    }
    // QSettings has no way to read back the earlier path, so the standard configuration folder is
    // set again. The body runs before folder_ is destroyed, so the settings path never points at a
    // deleted folder.
    ~TemporarySettingsScope() {
        const QString standard = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, standard);
    }
    TemporarySettingsScope(const TemporarySettingsScope&) = delete;
    TemporarySettingsScope& operator=(const TemporarySettingsScope&) = delete;

private:
    // Deletes the folder and whatever settings were written in it when the scope ends.
    QTemporaryDir folder_;
};

// The gallery goes first because it is a child of the window: deleting the window first would
// delete the dialog too and leave the gallery pointer dangling. Either pointer may be null, as
// when the window could not be built.
void close_all(std::unique_ptr<QDialog>& gallery, std::unique_ptr<QWidget>& window) {
    if (gallery) gallery->close();
    if (window) window->close();
    gallery.reset();
    window.reset();
    // Objects handed to deleteLater wait for an event loop, which never runs here, and
    // processEvents alone does not delete them. They are flushed by name while the application and
    // the temporary settings still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace

OpenedGallery open_component_gallery(QWidget* parent) {
    auto* dialog = new ComponentGalleryDialog(parent);
    // The list is counted after this call, so the number reflects the rebuilt contents.
    dialog->rebuild();
    return {dialog, dialog->list->count()};
}

void set_gallery_opener(GalleryOpener opener) {
    // An empty function would throw when called, so the default takes its place.
    gallery_opener() = opener ? std::move(opener) : GalleryOpener(open_component_gallery);
}

std::string default_studio_gui_smoke_path() {
    return QDir(QDir::tempPath()).filePath(QStringLiteral("orva_hmi_gui_smoke.json")).toStdString();
}

int run_release_gui_smoke(const std::optional<std::string>& output, const StudioSmokeWindowFactory& make_window) {
    SelfTestReport report(STUDIO_SMOKE_PRODUCT);
    // Locals are destroyed in reverse order, so the settings scope would end before these two
    // pointers. That is why close_all empties them explicitly, and why the failure path releases
    // them if closing throws.
    std::unique_ptr<QWidget> window;
    std::unique_ptr<QDialog> gallery;
    SmokePrompts prompts;
    // Declared after prompts, so it is gone before the object it points to.
    ScopedUiPrompts unattended(&prompts);
    std::optional<TemporarySettingsScope> settings;  // outlives the window's close
    try {
        // Kept inside the try so that a failure to start ends up in the report. The order matters:
        // widgets need the application, and the window must find the settings already redirected.
        ensure_application();
        settings.emplace();
        window = make_window ? make_window() : std::make_unique<StudioWindow>();
        if (!window) throw Error("La fábrica de ventanas no devolvió ninguna ventana");
        report.checks()["studio_window"] = "PASS";
        const OpenedGallery opened = gallery_opener()(window.get());
        // Ownership is taken at once, so a later exception still reaches close_all with the dialog
        // in hand.
        gallery.reset(opened.dialog);
        // The limit is inclusive: with GALLERY_MIN_ITEMS at 100, 100 entries pass and 99 fail.
        const bool enough = opened.items >= GALLERY_MIN_ITEMS;
        report.checks()["gallery_open"] = Json{{"status", enough ? "PASS" : "FAIL"}, {"items", opened.items}};
        if (!enough) report.add_error("gallery_open:too_few_items");
        // Closing is part of the test: an exception here adds an error even though both checks
        // were already recorded.
        close_all(gallery, window);
    } catch (...) {
        report.add_error("gui_smoke:exception");
        report.record_current_exception(TRACE_FRAMES);
        try {
            close_all(gallery, window);
        } catch (...) {
            (void)gallery.release();  // left to the process end
            (void)window.release();
        }
    }
    report.finish();
    // A failed write gives 3 whatever the checks found, because there is no report to back up a 0
    // or a 2.
    if (!report.write(output.value_or(default_studio_gui_smoke_path()), PLATFORM_CRLF)) return 3;
    return report.passed() ? 0 : 2;
}

// ---- release self-test -------------------------------------------------------------------------

namespace {

// These names serve both as the filter for manifest rows and as the folders below the application
// root where their paths start. Rows of another category are skipped.
const char* const MANIFEST_CATEGORIES[] = {"assets", "plugins", "help", "examples"};

struct RequiredResource {
    // Key of the entry in the report and tail of its error code, as in "resource:splash".
    const char* name;
    std::vector<std::string> parts;
    bool simulator;  // also in the "simulator" profile
};

const std::vector<RequiredResource>& required_resources() {
    static const std::vector<RequiredResource> table = {
        {"app_icon", {"assets", "icons", "app.ico"}, true},
        {"splash", {"assets", "splash", "ORVA_HMI_SPLASH.png"}, true},
        {"help_manual", {"help", "orva_hmi_zazovazir_manual.html"}, false},
        {"arduino_header", {"examples", "arduino_native", "ORVA_HMI_Arduino.h"}, false},
        {"plugins_dir", {"plugins", "widgets"}, false},
        {"industrial_pro_manifest", {"assets", "industrial_library_pro", "builtin_gallery.json"}, true},
        {"industrial_pro_attribution", {"assets", "licenses", "INDUSTRIAL_LIBRARY_PRO_ATTRIBUTION.md"}, true},
        {"package_integrity_config", {"assets", "integrity", "package_integrity.json"}, true},
    };
    return table;
}

// {"assets", "icons", "app.ico"} becomes "<root>/assets/icons/app.ico". Parts are joined
// unchecked, so paths read from the manifest go through safe_relative first.
std::string below_root(const std::vector<std::string>& parts) {
    std::string path = application_root();
    for (const std::string& part : parts) path += "/" + part;
    return path;
}

// "Kind: message" of the exception being handled.
std::string failure_text() { return describe_current_exception(); }

// Runs the probes in registry order, each inside its own try, so one that throws costs its own
// entry and the rest are still tried. Component names are the keys, so a repeated name would
// overwrite the earlier entry.
Json import_entries(Json& errors) {
    Json imports = Json::object();
    for (const Component& component : registered_components()) {
        Json entry = Json::object();
        try {
            // A component without a probe throws here and is reported as a failure, just like one
            // whose probe throws.
            const std::string file = component.probe ? component.probe() : throw Error("sin prueba");
            entry["status"] = "PASS";
            entry["purpose"] = component.purpose;
            entry["file"] = file;
        } catch (...) {
            // Starts afresh so that fields set before the exception do not mix with the failure
            // fields.
            entry = Json::object();
            entry["status"] = "FAIL";
            entry["purpose"] = component.purpose;
            entry["error"] = failure_text();
            entry["traceback"] = call_trace(4);
            errors.push_back("import:" + component.name);
        }
        imports[component.name] = entry;
    }
    return imports;
}

Json resource_entries(bool simulator, Json& errors) {
    Json resources = Json::object();
    for (const RequiredResource& resource : required_resources()) {
        // Skipped resources are absent from the report, neither passed nor failed.
        if (simulator && !resource.simulator) continue;
        const std::string path = below_root(resource.parts);
        Json entry = Json::object();
        try {
            const QFileInfo info(qs(path));
            const bool exists = info.exists();
            entry["status"] = exists ? "PASS" : "FAIL";
            entry["path"] = path;
            entry["is_dir"] = exists && info.isDir();
            // A folder or a missing path gets null, which keeps it apart from an empty file with
            // size 0.
            entry["size"] = exists && info.isFile() ? Json(static_cast<std::int64_t>(info.size())) : Json(nullptr);
            if (!exists) errors.push_back(std::string("resource:") + resource.name);
        } catch (...) {
            entry = Json{{"status", "FAIL"}, {"path", path}, {"error", failure_text()}};
            errors.push_back(std::string("resource:") + resource.name);
        }
        resources[resource.name] = entry;
    }
    return resources;
}

// A manifest row's path: relative, "/" between parts, no empty, "." or ".." part.
bool safe_relative(const std::string& path) {
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos || path.find(':') != std::string::npos)
        return false;
    std::size_t start = 0;
    // "<=" lets the loop see the empty part after a trailing slash. "a/b" yields "a" and "b", then
    // start is 4 and the loop ends; "a/" yields "a", then an empty part at start 2, and is
    // refused.
    while (start <= path.size()) {
        // On the last part find returns npos, which min cuts down to the path length.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Has three separate error codes: "missing" when there is no manifest file, "invalid" when reading
// or parsing throws or a row is malformed, and "mismatch" when installed files differ from a valid
// manifest.
Json manifest_check(Json& errors) {
    const std::string path = below_root({"assets", "release_expected.json"});
    if (!QFileInfo(qs(path)).isFile()) {
        errors.push_back("resource_manifest:missing");
        return Json{{"status", "FAIL"}, {"path", path}};
    }
    try {
        const Json manifest = parse_json(read_file_checked(path));
        if (!manifest.is_object()) throw TypeError("el manifiesto no es un objeto");
        const Json files = manifest.value("files", Json::array());
        if (!files.is_array()) throw TypeError("files no es una lista");
        // Every row is walked before anything is hashed: a bad row hashes nothing.
        for (const Json& row : files) {
            if (!row.is_object()) throw TypeError("una fila de files no es un objeto");
            if (!row.value("size", Json()).is_number()) throw TypeError("size no es un número");
            if (!row.value("path", Json()).is_string() || !safe_relative(row["path"].get<std::string>()))
                throw ValueError("ruta no válida en el manifiesto: " + write_json(row.value("path", Json()), JsonWriteOptions{-1}));
        }
        Json missing = Json::array();
        Json changed = Json::array();
        // Counts the rows whose path exists. Of three eligible files, one absent and one altered,
        // checked is 2, missing and changed hold one each, and the status is FAIL.
        int checked = 0;
        for (const Json& row : files) {
            const std::string category = row.value("category", Json("")).is_string() ? row["category"].get<std::string>() : "";
            if (std::find(std::begin(MANIFEST_CATEGORIES), std::end(MANIFEST_CATEGORIES), category) ==
                std::end(MANIFEST_CATEGORIES))
                continue;
            const std::string rel = row["path"].get<std::string>();
            const std::string file = below_root({category, rel});
            const QFileInfo info(qs(file));
            if (!info.exists()) {
                missing.push_back(category + "/" + rel);
                continue;
            }
            ++checked;
            if (!info.isFile()) continue;
            const Json& size = row["size"];
            // Whole numbers are compared exactly; a size written as 1024.0 is compared as a double
            // instead.
            const bool same_size = size.is_number_integer() ? size.get<std::int64_t>() == info.size()
                                                            : size.get<double>() == static_cast<double>(info.size());
            const Json digest = row.value("sha256", Json(""));
            // A different size settles the matter without hashing the file. Digests are compared
            // as text, so letter case counts, and a row without a digest string ends up in
            // changed.
            if (!same_size || sha256_file(file) != (digest.is_string() ? digest.get<std::string>() : std::string()))
                changed.push_back(category + "/" + rel);
        }
        // Copied to the report for the reader; the counts play no part in the status.
        const Json counts = manifest.value("counts", Json::object());
        Json out = Json::object();
        out["status"] = missing.empty() && changed.empty() ? "PASS" : "FAIL";
        out["checked"] = checked;
        out["missing"] = missing;
        out["changed"] = changed;
        out["expected_counts"] = counts.is_object() ? counts : Json::object();
        if (out["status"] != "PASS") errors.push_back("resource_manifest:mismatch");
        return out;
    } catch (...) {
        errors.push_back("resource_manifest:invalid");
        return Json{{"status", "FAIL"}, {"error", failure_text()}};
    }
}

// Files of plugins/widgets the manifest does not list (native code loaded at every start).
void unlisted_plugins(Json& warnings) {
    // Findings go to the warnings, not to the errors. If the manifest cannot be read, listed stays
    // empty or partial and the files not in it are named here.
    const std::string folder = below_root({"plugins", "widgets"});
    if (!QFileInfo(qs(folder)).isDir()) return;
    std::set<std::string> listed;
    try {
        const Json manifest = parse_json(read_file_checked(below_root({"assets", "release_expected.json"})));
        for (const Json& row : manifest.value("files", Json::array()))
            if (row.is_object() && row.value("category", Json("")) == "plugins" && row.value("path", Json()).is_string())
                listed.insert(row["path"].get<std::string>());
    } catch (const std::exception&) {
        // an unreadable manifest is reported by its own check
    }
    std::vector<std::string> found;
    // Hidden files and subfolders are included, so a plugin cannot go unnoticed by its name or
    // depth.
    QDirIterator it(qs(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // The prefix gives the form used by manifest rows of category "plugins". A file gauge/a.so
        // in the folder becomes "widgets/gauge/a.so" and, if unlisted, the warning
        // "unlisted:plugins/widgets/gauge/a.so".
        const std::string rel = "widgets/" + u8(QDir(qs(folder)).relativeFilePath(it.next()));
        if (!listed.count(rel)) found.push_back(rel);
    }
    // Directory iteration has no guaranteed order; sorting makes reports comparable between runs.
    std::sort(found.begin(), found.end());
    for (const std::string& rel : found) warnings.push_back("unlisted:plugins/" + rel);
}

Json integrity_check(Json& errors) {
    Json out = Json::object();
    try {
        // The shipped file itself: the environment's overrides are not consulted here.
        const Json config = parse_json(read_file_checked(below_root({"assets", "integrity", "package_integrity.json"})));
        if (!config.is_object()) throw TypeError("la configuración no es un objeto");
        const std::string key = trimmed(config.value("public_key_b64", Json("")).is_string()
                                            ? config["public_key_b64"].get<std::string>() : std::string());
        bool valid_key = false;
        try {
            // An Ed25519 public key has 32 bytes. A decoding error is turned into false here, so
            // the remaining flags are still evaluated and reported.
            valid_key = unb64(key).size() == 32;
        } catch (const std::exception&) {
            valid_key = false;
        }
        // The defaults decide what may be left out: an absent verify or require flag still meets
        // the condition below, while an absent offline_use counts as false and fails it.
        const bool verify = truthy(config.value("verify_signature_when_present", Json(true)));
        const bool require = truthy(config.value("require_signed_packages", Json(false)));
        const bool offline = truthy(config.value("offline_use", Json(false)));
        // Requiring signed packages is a failure here: the expected configuration verifies a
        // signature when there is one but also accepts unsigned packages.
        out["status"] = valid_key && verify && !require && offline ? "PASS" : "FAIL";
        out["valid_ed25519_public_key"] = valid_key;
        out["verify_signature_when_present"] = verify;
        out["require_signed_packages"] = require;
        out["offline_use"] = offline;
    } catch (...) {
        out = Json{{"status", "FAIL"}, {"error", failure_text()}};
    }
    if (out["status"] != "PASS") errors.push_back("package_integrity_config:invalid");
    return out;
}

// Passes small samples through the real model functions and checks that the key fields survive.
// Each sample has its own try, so an exception marks that check false, keeps its text and lets the
// others run.
Json invariants_check(Json& errors) {
    Json checks = Json::object();
    Json out = Json::object();
    out["status"] = "FAIL";
    try {
        const Json dynamics = normalize_dynamics(Json{{"level", {{"enabled", true}, {"tag", "L"}, {"source_min", 0},
                                                                  {"source_max", 100}, {"direction", "bottom_to_top"}}}});
        const Json level = dynamics.value("level", Json::object());
        checks["dynamic_level_persistence_shape"] = level.value("enabled", Json(false)) == true && level.value("tag", Json("")) == "L";
    } catch (...) {
        checks["dynamic_level_persistence_shape"] = false;
        out["level_error"] = failure_text();
    }
    try {
        const Json connector = normalize_connector(
            Json{{"kind", "MYSQL"}, {"source", "TAG_CHANGES"}, {"table", "estados_motores"}, {"enabled", true}});
        checks["mysql_cloud_routing_shape"] = connector.value("kind", Json("")) == "MYSQL" &&
                                              connector.value("source", Json("")) == "TAG_CHANGES" &&
                                              connector.value("table", Json("")) == "estados_motores";
    } catch (...) {
        checks["mysql_cloud_routing_shape"] = false;
        out["mysql_error"] = failure_text();
    }
    try {
        checks["gallery_static_2state_multistate"] = gallery_static_2state_multistate(load_gallery_index());
    } catch (...) {
        checks["gallery_static_2state_multistate"] = false;
        out["gallery_error"] = failure_text();
    }
    bool all = true;
    for (const auto& item : checks.items()) all = all && item.value() == true;
    // Built anew so that status and checks come first and the error texts follow; out serves only
    // to collect those texts.
    Json ordered = Json::object();
    ordered["status"] = all ? "PASS" : "FAIL";
    ordered["checks"] = checks;
    for (const char* key : {"level_error", "mysql_error", "gallery_error"})
        if (out.contains(key)) ordered[key] = out[key];
    if (!all) errors.push_back("functional_invariants:failed");
    return ordered;
}

std::string running_executable() {
    // Resolves the kernel's link to the running program, which does not depend on the working
    // directory or on argv. The result is empty if the link cannot be resolved.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return u8(exe);
}

}  // namespace

std::string default_release_selftest_path() { return u8(QDir::tempPath()) + "/orva_hmi_release_selftest.json"; }

int run_release_selftest(const std::optional<std::string>& output_path, const std::string& profile) {
    // Any other profile text gets the full set of checks. The report keeps the spelling as given.
    const bool simulator = to_lower(profile) == "simulator";
    SelfTestReport report(STUDIO_SMOKE_PRODUCT);
    Json& data = report.data();
    // Removed so that errors can be added again further down, in its documented place; checks is
    // not added again, as this report has its own sections.
    data.erase("checks");
    data.erase("errors");
    data["qt_version"] = qVersion();
    data["platform"] = u8(QSysInfo::kernelType() + " " + QSysInfo::kernelVersion() + " " + QSysInfo::prettyProductName());
    data["executable"] = running_executable();
    data["cwd"] = u8(QDir::currentPath());
    data["profile"] = profile;
    // These placeholders fix the key order of the report. The later assignments fill them in
    // place, while sections such as resource_manifest are added after errors.
    data["imports"] = Json::object();
    data["resources"] = Json::object();
    data["warnings"] = Json::array();
    data["errors"] = Json::array();

    // Shared by the checks below and copied into the report once they have all run, before
    // finish() and passed() are called.
    Json errors = Json::array();
    data["imports"] = import_entries(errors);
    data["resources"] = resource_entries(simulator, errors);
    if (!simulator) {
        data["resource_manifest"] = manifest_check(errors);
        unlisted_plugins(data["warnings"]);
    }
    Json library = check_industrial_library();
    // A result without a status also counts as a failure.
    if (library.value("status", Json("")) != "PASS") errors.push_back("industrial_library:invalid");
    data["industrial_library"] = library;
    data["package_integrity_config"] = integrity_check(errors);
    data["functional_invariants"] = invariants_check(errors);
    data["errors"] = errors;
    report.finish();
    return report.write(output_path.value_or(default_release_selftest_path()), PLATFORM_CRLF) ? (report.passed() ? 0 : 2) : 3;
}

}  // namespace orva
