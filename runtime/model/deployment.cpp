// Deployment record, service token and the JSON state files of the runtime side.
//
// "deployment.json" (UTF-8, pretty JSON, no final line feed, mode 0600), keys in order:
//   format "ORVA-RUNTIME-DEPLOYMENT", version 2,
//   package_path  absolute path of a ".orvarun" package (any case), else "",
//   project_path  absolute path of a project document, else "",
//   runtime_settings  the normalised runtime block (no screen list),
//   service_token.
// Absolute paths: made absolute against the current folder, links resolved, "." and ".."
// removed (weakly_canonical, so a missing file still gets a path).
//
// "service_token.txt" in the runtime folder: the token alone, no line end, mode 0600.
// Token: URL-safe Base64 without padding of 32 secure random bytes (43 characters); any
// stored text of at least 32 characters after trimming is accepted. Readers and creators
// hold the lock file "service_token.lock" beside it and re-read under the lock, so two
// processes that find no token at once still end with one. The token is written through a
// temporary file and rename, so even a reader without the lock never sees half a token.
//
// State files (atomic_json_write): written to "<path>.<random>.tmp" beside the target and
// renamed over it; the temporary file never outlives the call.
//
// Project copy: the source's bytes written with the atomic writer over "active_project.ruzi"
// (or ".orvarun"), then given the source's modification time and permissions.
//
// Launcher "EJECUTAR_ORVA_RUNTIME.bat" (UTF-8, CRLF): sets the application root, checks
// that the supervisor executable is there (else prints the install hint, waits for a key
// and exits with 1), and starts it detached with "--deployment <target_dir>/deployment.json".
// Every path is double-quoted with "%" doubled; paths holding '"', CR or LF are refused,
// since no quoting makes them safe in a command script.
#include "runtime/model/deployment.h"

#include <QList>
#include <QLockFile>
#include <QString>
#include <QStringDecoder>

#include <filesystem>

#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/ids.h"
#include "core/base/strings.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/runtime_settings.h"

namespace orva {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTokenBytes = 32;
constexpr qsizetype kMinTokenLength = 32;
constexpr int kTokenLockWaitMs = 10000;

std::string join(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).string();
}

std::string absolute_path(const std::string& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) throw IoError("No se pudo resolver la ruta '" + path + "': " + ec.message());
    fs::path resolved = fs::weakly_canonical(absolute, ec);
    if (ec) return absolute.lexically_normal().string();
    return resolved.string();
}

bool is_package(const std::string& path) {
    return to_lower(fs::path(path).extension().string()) == ".orvarun";
}

// The stored token when the file reads as UTF-8 text of at least 32 characters (trimmed).
std::optional<std::string> read_stored_token(const std::string& file) {
    const auto bytes = read_file_bytes(file);
    if (!bytes) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(QByteArray::fromStdString(*bytes));
    if (decoder.hasError()) return std::nullopt;
    text = text.trimmed();
    if (text.toUcs4().size() < kMinTokenLength) return std::nullopt;
    return u8(text);
}

std::string create_token(const std::string& file) {
    const std::string token = urlsafe_b64(secure_random_bytes(kTokenBytes));
    AtomicWriteOptions options;
    options.naming = TempNaming::Unique;
    options.owner_only = true;
    atomic_write_file(file, token, options);
    return token;
}

std::string quoted_for_script(const std::string& path, const char* what) {
    if (path.find_first_of("\"\r\n") != std::string::npos)
        throw ValueError(std::string("La ruta ") + what +
                         " contiene comillas o saltos de línea y no se puede usar en el lanzador.");
    std::string out;
    for (char c : path) {
        if (c == '%') out += "%%";
        else out += c;
    }
    return out;
}

}  // namespace

void atomic_json_write(const std::string& path, const Json& payload, bool owner_only) {
    const std::string text = pretty_json(payload, false);  // encode first: a failure leaves no file
    AtomicWriteOptions options;
    options.naming = TempNaming::Unique;
    options.owner_only = owner_only;
    options.create_parents = true;
    atomic_write_file(path, text, options);
}

Json load_json(const std::string& path, const Json& default_value) {
    try {
        if (const auto bytes = read_file_bytes(path)) return parse_json(*bytes);
    } catch (...) {
    }
    return default_value;
}

std::string load_or_create_service_token() {
    const std::string file = service_token_file();
    QLockFile lock(qs(join(fs::path(file).parent_path().string(), "service_token.lock")));
    const bool locked = lock.tryLock(kTokenLockWaitMs);
    if (auto token = read_stored_token(file)) return *token;
    if (!locked)
        throw IoError("No se pudo bloquear el token de servicio en '" +
                      fs::path(file).parent_path().string() + "'");
    return create_token(file);
}

Json build_deployment(const std::string& project_path, const Json& runtime_settings) {
    const std::string absolute = absolute_path(project_path);
    Json settings = normalize_runtime_settings(runtime_settings);
    const bool package = is_package(absolute);
    Json record = Json::object();
    record["format"] = DEPLOYMENT_FORMAT;
    record["version"] = DEPLOYMENT_VERSION;
    record["package_path"] = package ? absolute : std::string();
    record["project_path"] = package ? std::string() : absolute;
    record["runtime_settings"] = std::move(settings);
    record["service_token"] = load_or_create_service_token();
    return record;
}

std::string save_deployment(const std::string& project_path, const Json& runtime_settings,
                            const std::optional<std::string>& destination) {
    const Json record = build_deployment(project_path, runtime_settings);
    const std::string target = destination ? *destination : deployment_file();
    atomic_json_write(target, record, true);
    return target;
}

Json load_deployment(const std::optional<std::string>& path) {
    try {
        // An empty path means the default file, as for the supervisor's empty argument.
        const std::string file = (path && !path->empty()) ? *path : deployment_file();
        Json record = load_json(file, Json::object());
        if (record.is_object()) return record;
    } catch (...) {
    }
    return Json::object();
}

std::pair<std::string, std::string> deploy_project_copy(const std::string& project_path,
                                                        const std::optional<std::string>& target_dir,
                                                        const Json& runtime_settings) {
    const std::string folder = target_dir ? *target_dir : runtime_dir();
    make_dirs(folder);
    // A package stays a package: the runtime opens the copy by its extension.
    const std::string copy =
        join(folder, is_package(project_path) ? "active_project.orvarun" : "active_project.ruzi");
    // The copy replaces the earlier one in one step: a runtime reading it never sees half a file.
    const auto bytes = read_file_bytes(project_path);
    if (!bytes) throw IoError("No se pudo copiar el proyecto '" + project_path + "': no se pudo leer");
    std::error_code ec;
    const auto modified = fs::last_write_time(project_path, ec);
    const auto perms = ec ? fs::perms::unknown : fs::status(project_path, ec).permissions();
    if (ec) throw IoError("No se pudo copiar el proyecto '" + project_path + "': " + ec.message());
    // Created owner-only, then given the source's permissions: never wider than the source.
    AtomicWriteOptions options;
    options.owner_only = true;
    atomic_write_file(copy, *bytes, options);
    fs::last_write_time(copy, modified, ec);
    if (!ec) fs::permissions(copy, perms, ec);
    if (ec) throw IoError("No se pudo copiar el proyecto '" + project_path + "': " + ec.message());
    const std::string record = save_deployment(copy, runtime_settings, join(folder, "deployment.json"));
    return {copy, record};
}

std::string write_deployment_launcher(const std::string& target_dir, const std::string& app_root) {
    const std::string root = absolute_path(app_root);
    const std::string root_text = quoted_for_script(root, "de la aplicación");
    const std::string supervisor_text = quoted_for_script(join(root, SUPERVISOR_EXECUTABLE), "de la aplicación");
    // The deployment file keeps the given (possibly relative) folder.
    const std::string deployment_text =
        quoted_for_script(join(target_dir, "deployment.json"), "de la carpeta de despliegue");
    make_dirs(target_dir);

    std::string script;
    const auto line = [&script](const std::string& text) { script += text + "\r\n"; };
    line("@echo off");
    line("setlocal EnableExtensions DisableDelayedExpansion");
    line("set \"ORVA_APP_ROOT=" + root_text + "\"");
    line("set \"ORVA_SUPERVISOR=" + supervisor_text + "\"");
    line("set \"ORVA_DEPLOYMENT=" + deployment_text + "\"");
    line("if not exist \"%ORVA_SUPERVISOR%\" (");
    line("  echo Falta el entorno ORVA HMI. Ejecuta INSTALAR_Y_EJECUTAR.bat en la carpeta del Studio.");
    line("  pause");
    line("  exit /b 1");
    line(")");
    line("start \"\" \"%ORVA_SUPERVISOR%\" --deployment \"%ORVA_DEPLOYMENT%\"");
    line("endlocal");

    const std::string path = join(target_dir, LAUNCHER_FILE_NAME);
    atomic_write_file(path, script);
    return path;
}

}  // namespace orva
