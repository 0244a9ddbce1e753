/*
 * Runs the communication service until a shared stop flag is raised, and manages its systemd unit
 * from the command line. The two halves meet in the unit text, whose ExecStart launches this same
 * executable with --service-host. Installing builds and checks that text first, then writes it
 * beside its final place and renames it. Errors raised on either path are caught here and become
 * exit code 1.
 */
#include "service/windows_service_host.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/base/errors.h"
#include "platform/winsvc/service_control.h"
#include "runtime/model/data_folders.h"

namespace orva::service {

namespace {

Logger& host_log() { return get_logger("WindowsService", std::string("windows_service.log")); }

// The name goes unescaped into the User= line, so only lowercase letters, digits, '_' and '-'
// pass, and a digit or '-' cannot come first: "orva" passes, "Orva" and "9a" do not.
bool plain_account(const std::string& user) {
    if (user.empty() || user.size() > 32 || user == "root") return false;
    if (!(std::islower(static_cast<unsigned char>(user[0])) || user[0] == '_')) return false;
    for (const char c : user)
        if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_' || c == '-'))
            return false;
    return true;
}

}  // namespace

// A null event is replaced by a new flag set to false, so SvcStop can dereference it unchecked. A
// flag passed in stays shared with the caller.
OrvaCommService::OrvaCommService(StopEvent stop_event)
    : stop_event_(stop_event ? std::move(stop_event) : std::make_shared<std::atomic<bool>>(false)) {}

int OrvaCommService::SvcDoRun() {
    Logger& log = host_log();
    log.info("Windows Service iniciado");
    int code = 0;
    try {
        code = run_from_deployment(std::nullopt, stop_event_);
    } catch (const std::exception& e) {
        log.error(std::string("Fallo crítico Windows Service\n") + e.what());
        code = 1;
    }
    log.info("Windows Service detenido");
    return code;
}

void OrvaCommService::SvcStop() { stop_event_->store(true); }

// Only builds the text and touches no file; a bad account or path raises before anything is
// written.
std::string service_unit_text(const std::string& executable, const std::string& user) {
    if (!plain_account(user)) throw ValueError("Cuenta de servicio no válida (nunca root): " + user);
    // The path is written unquoted in ExecStart, where a space would split it into arguments and
    // '%' or '$' would be expanded by systemd.
    for (const char c : executable)
        if (std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '\\' || c == '%' || c == '$' || c == ';')
            throw ValueError("Ruta del ejecutable no admitida en la unidad: " + executable);
    return std::string("# ") + SERVICE_NAME + ": " + SERVICE_DESCRIPTION + "\n" +
           "[Unit]\n"
           "Description=" + SERVICE_DISPLAY_NAME + "\n"
           "After=network.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "User=" + user + "\n"
           "ExecStart=" + executable + " --service-host\n"
           "KillSignal=SIGTERM\n"
           "TimeoutStopSec=15\n"
           "Restart=on-failure\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

int handle_command_line(const std::vector<std::string>& arguments) {
    try {
        if (arguments.empty()) throw ValueError("Uso: install|remove|start|stop [--unit-dir <carpeta>] [--user <cuenta>]");
        const std::string verb = arguments[0];
        std::string unit_dir = "/etc/systemd/system", user = "orva";
        // Options come in pairs: for install --user ops, i is 1 at the option, the inner ++i takes
        // "ops", and the loop ends at 3.
        for (size_t i = 1; i < arguments.size(); ++i) {
            if (i + 1 >= arguments.size()) throw ValueError("Falta el valor de " + arguments[i]);
            if (arguments[i] == "--unit-dir") unit_dir = arguments[++i];
            else if (arguments[i] == "--user") user = arguments[++i];
            else throw ValueError("Opción desconocida: " + arguments[i]);
        }
        const std::string unit = (std::filesystem::path(unit_dir) / SERVICE_UNIT_FILE).string();
        if (verb == "install") {
            const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
            const std::string text = service_unit_text(exe, user);
            // Same folder as the unit, so the rename stays within one directory and replaces an
            // existing unit in one step.
            const std::string temp = unit + ".tmp";
            {
                std::ofstream out(temp, std::ios::trunc);
                out << text;
                // Also catches a failed open, which leaves the stream in a failed state.
                if (!out.flush()) throw IoError("No se pudo escribir " + temp);
            }
            // Mode 0644, set before the rename so the unit never appears under its final name with
            // other permissions.
            std::filesystem::permissions(temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                                   std::filesystem::perms::group_read | std::filesystem::perms::others_read);
            std::filesystem::rename(temp, unit);
            std::cout << "Servicio " << SERVICE_NAME << " instalado: " << unit << "\n";
            return 0;
        }
        if (verb == "remove") {
            // remove returns false when there was no file, which is reported as an error.
            if (!std::filesystem::remove(unit)) throw IoError("No existe " + unit);
            std::cout << "Servicio " << SERVICE_NAME << " eliminado.\n";
            return 0;
        }
        if (verb == "start" || verb == "stop") {
            platform::SystemctlServiceControl control;
            const auto result = verb == "start" ? control.start(SERVICE_UNIT_FILE) : control.stop(SERVICE_UNIT_FILE);
            if (!result.output.empty()) std::cout << result.output << "\n";
            return result.exit_code;
        }
        throw ValueError("Orden desconocida: " + verb);
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}

}  // namespace orva::service
