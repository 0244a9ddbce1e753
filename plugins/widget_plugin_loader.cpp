/*
 * Finds the shared libraries in one folder, loads them into the process and lets them add widget
 * kinds to a registry. load_widget_plugins filters names, checks the file, logs its hash, loads it
 * and calls its exported "register". During that call the plug-in calls back into
 * host_register_spec, which turns its JSON into a WidgetSpec for the registry. A plug-in that
 * fails becomes an entry in the returned list, and the loop goes on to the next.
 */
#include "plugins/widget_plugin_loader.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>

#include "core/base/coerce.h"
#include "core/base/digest.h"
#include "core/base/errors.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/base/strings.h"
#include "plugins/widget_plugin_api.h"

namespace orva {
namespace {

constexpr std::size_t kErrorBytes = 1024;

Logger& log() { return named_logger("Plugins"); }

// Cuts the text to fit and terminates it: with size 1024, a 2000-byte text leaves 1023 bytes and
// the NUL. A null err or size 0 writes nothing, as size - 1 would wrap around.
void copy_error(const std::string& text, char* err, std::size_t size) {
    if (!err || size == 0) return;
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(err, text.data(), n);
    err[n] = '\0';
}

// A missing or null field takes the fallback; other values that are not text, such as 5, go
// through to_text instead of being refused.
std::string text_field(const Json& object, const char* name, const std::string& fallback) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return fallback;
    return it->is_string() ? it->get<std::string>() : to_text(*it);
}

// Stricter than text_field: a missing size, or one given as text such as "80", raises instead of
// taking a default.
std::int64_t size_field(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number())
        throw ValueError(std::string("Tamaño no numérico en '") + name + "'.");
    return whole_strict(*it, name);  // non-finite or out of range raises
}

// The host side of register_spec: never lets an exception reach the plug-in.
int host_register_spec(void* ctx, const char* spec_json, char* err, std::size_t err_size) noexcept {
    try {
        if (!ctx || !spec_json) throw ValueError("Especificación vacía.");
        static_cast<WidgetRegistry*>(ctx)->register_spec(widget_spec_from_json(spec_json));
        return 0;
    } catch (const std::exception& e) {
        copy_error(e.what(), err, err_size);
    } catch (...) {
        copy_error("Error desconocido.", err, err_size);
    }
    // Both handlers end here, so the plug-in gets a plain non-zero code and decides itself whether
    // to go on with its next kind.
    return 1;
}

bool has_plugin_suffix(const QString& name) {
#ifdef _WIN32
    return name.endsWith(QLatin1String(widget_plugin_suffix()), Qt::CaseInsensitive);
#else
    return name.endsWith(QLatin1String(widget_plugin_suffix()));
#endif
}

// The file to load, or a refusal: a symlink must stay in the folder and end at a regular
// file; a device, pipe or folder is refused.
std::string check_file(const QFileInfo& entry, const QString& folder, QString* target) {
    namespace fs = std::filesystem;
    const QString path = entry.absoluteFilePath();
    if (entry.isSymLink()) {
        const QString resolved = entry.canonicalFilePath();
        if (resolved.isEmpty()) return "enlace roto";
        // Needs folder in canonical form, as resolved is. The parent must match exactly: with
        // folder /opt/w, a link ending at /opt/w/sub/a.so is refused too.
        if (QFileInfo(resolved).absolutePath() != folder) return "enlace fuera de la carpeta de plug-ins";
        *target = resolved;
    } else {
        *target = path;
    }
    std::error_code ec;
    // With ec a failed lookup gives false instead of throwing, so it ends as a refusal.
    if (!fs::is_regular_file(fs::path(target->toStdString()), ec)) return "no es un archivo regular";
    return {};
}

}  // namespace

const char* widget_plugin_suffix() {
#if defined(_WIN32)
    return ".dll";
#elif defined(__APPLE__)
    return ".dylib";
#else
    return ".so";
#endif
}

WidgetSpec widget_spec_from_json(const std::string& spec_json) {
    Json object;
    try {
        object = parse_json(spec_json);
    } catch (const std::exception& e) {
        throw ValueError(std::string("JSON inválido: ") + e.what());
    }
    if (!object.is_object()) throw ValueError("La especificación no es un objeto JSON.");
    const auto kind = object.find("kind");
    if (kind == object.end() || !kind->is_string() || kind->get<std::string>().empty())
        throw ValueError("La especificación no tiene 'kind'.");
    WidgetSpec spec;
    spec.kind = kind->get<std::string>();
    spec.width = size_field(object, "width");
    spec.height = size_field(object, "height");
    spec.category = text_field(object, "category", "");
    spec.label = text_field(object, "label", "");
    spec.color = text_field(object, "color", "");
    spec.text = text_field(object, "text", "");
    spec.description = text_field(object, "description", "");
    spec.appearance = text_field(object, "appearance", "default");
    return spec;
}

std::vector<std::string> load_widget_plugins(WidgetRegistry& registry, const std::string& plugins_dir) {
    std::vector<std::string> loaded;
    const QDir dir(qs(plugins_dir));
    // An empty path must stop here: QDir would take it as the current working folder and libraries
    // would be loaded from there.
    if (plugins_dir.empty() || !dir.exists()) return loaded;
    // Resolved so that check_file can compare it with canonical link targets even when the folder
    // is itself reached through a link.
    const QString folder = QFileInfo(dir.absolutePath()).canonicalFilePath();
    // System: broken symlinks are listed too (and refused below).
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.startsWith(QLatin1Char('_')) || !has_plugin_suffix(name)) continue;
        const std::string file = u8(name);
        const auto fail = [&](const std::string& text) {
            log().warning("plug-in " + file + " rechazado: " + text);
            loaded.push_back(file + " (ERROR: " + text + ")");
        };
        QString target;
        if (const std::string refusal = check_file(entry, folder, &target); !refusal.empty()) {
            fail(refusal);
            continue;
        }
        try {
            // Hashed before load(), which can already run the library's initialisers, so an
            // exception here keeps the file from being loaded.
            log().info("plug-in " + file + " (orva_plugin_" + u8(entry.completeBaseName()) +
                       ") sha256 " + sha256_file(u8(target)));
        } catch (const std::exception& e) {
            fail(e.what());
            continue;
        }
        // Never deleted nor unloaded: registered WidgetSpecs and code may point into the library.
        auto* library = new QLibrary(target);
        // Makes unresolved symbols fail in load(), where they are reported, not later in the
        // middle of a call.
        library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (!library->load()) {
            fail(u8(library->errorString()));
            continue;
        }
        auto entry_point = reinterpret_cast<OrvaWidgetPluginRegister>(library->resolve("register"));
        if (!entry_point) {
            log().info("plug-in " + file + " sin 'register'");
            continue;
        }
        // Lives for this iteration only, so a plug-in must not keep the host pointer after
        // register returns. ctx carries the registry that host_register_spec casts back.
        const OrvaWidgetHost host{ORVA_WIDGET_PLUGIN_ABI_VERSION, &registry, &host_register_spec};
        char err[kErrorBytes] = {};
        int rc = 0;
        try {
            rc = entry_point(&host, err, sizeof err);
        } catch (...) {
            // Against the interface's rules; kept from ending the studio where the
            // platform lets it through.
            copy_error("excepción dentro de register", err, sizeof err);
            rc = -1;
        }
        // The plug-in may have filled the whole buffer, and the text is read as a C string below.
        err[sizeof err - 1] = '\0';
        if (rc == 0) {
            loaded.push_back(file);
        } else {
            fail(err[0] ? std::string(err) : "register devolvió " + std::to_string(rc));
        }
    }
    return loaded;
}

}  // namespace orva
