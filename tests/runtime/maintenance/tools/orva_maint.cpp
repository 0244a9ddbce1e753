// Test-only command-line front end of the maintenance service (never installed):
//
//   orva_maint configure | status | stage <pkg.orvarun> | pending | confirm | cancel |
//              rollback | install <pkg.orvarun> | set-password
//
// Passwords come from standard input, one per line (set-password: the old one, then the
// new one), never from the command line. Prints the operation result as one JSON object
// {ok, operation, message, payload}; an error prints {"error": message}. Exit code: 0 ok,
// 1 not ok, 2 an error or a usage error. The runtime version is the program's own.
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "core/base/json.h"
#include "core/base/version.h"
#include "runtime/maintenance/admin_service.h"

namespace {

using orva::Json;

int print(const Json& out, int code) {
    const std::string text = orva::compact_json(out) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return code;
}

int print_result(const orva::AdminOperationResult& r) {
    Json out = Json::object();
    out["ok"] = r.ok;
    out["operation"] = r.operation;
    out["message"] = r.message;
    out["payload"] = r.payload;
    return print(out, r.ok ? 0 : 1);
}

std::string read_password() {
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int usage() {
    std::fputs("usage: orva_maint configure | status | stage <pkg> | pending | confirm | cancel | rollback | "
               "install <pkg> | set-password   (passwords on standard input, one per line)\n",
               stderr);
    return 2;
}

int run(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    const bool with_path = command == "stage" || command == "install";
    if (argc != (with_path ? 3 : 2)) return usage();
    orva::RuntimeAdminService service(orva::product_version_part());
    if (command == "configure") return print_result(service.configure_first_password(read_password()));
    if (command == "status") return print_result(service.status(read_password()));
    if (command == "stage") return print_result(service.stage_project_from_shell(argv[2]));
    if (command == "pending") return print_result(service.pending_project());
    if (command == "confirm") return print_result(service.confirm_pending_project(read_password()));
    if (command == "cancel") return print_result(service.cancel_pending_project(read_password()));
    if (command == "rollback") return print_result(service.rollback(read_password()));
    if (command == "install") {
        const std::string password = read_password();
        return print_result(service.install_project(password, argv[2]));
    }
    if (command == "set-password") {
        const std::string old_password = read_password();
        const std::string new_password = read_password();
        return print_result(service.set_password(old_password, new_password));
    }
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        Json out = Json::object();
        out["error"] = std::string(e.what());
        return print(out, 2);
    }
}
