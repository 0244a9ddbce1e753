// Test-only command-line tool for the installed-program store (never installed):
//
//   orva_storetool install <pkg.orvarun> [runtime_version] [reason]
//   orva_storetool rollback [runtime_version]
//   orva_storetool summary
//   orva_storetool request [reason] [count]   (count > 1: reasons "<reason>_<i>")
//   orva_storetool consume
//
// Prints one JSON object on standard output: for install and rollback the install result,
// for summary the installation summary, for request {path, count}, for consume the request
// record. A refusal prints {"error": message} and ends with 1; a usage error ends with 2.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/base/json.h"
#include "runtime/store/installed_program_store.h"

namespace {

using orva::Json;

int print(const Json& out, int code) {
    const std::string text = orva::compact_json(out) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return code;
}

Json result_json(const orva::InstallResult& r) {
    Json out = Json::object();
    out["changed"] = r.changed;
    out["message"] = r.message;
    out["active_package"] = r.active_package;
    out["manifest"] = r.manifest;
    out["previous_backup"] = r.previous_backup;
    return out;
}

int usage() {
    std::fputs("usage: orva_storetool install <pkg> [version] [reason] | rollback [version] | summary | "
               "request [reason] [count] | consume\n",
               stderr);
    return 2;
}

int run(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "install" && argc >= 3 && argc <= 5)
        return print(result_json(orva::install_runtime_package(argv[2], argc > 3 ? argv[3] : "7.6.21",
                                                               argc > 4 ? argv[4] : "INSTALL")),
                     0);
    if (command == "rollback" && argc <= 3)
        return print(result_json(orva::rollback_latest(argc > 2 ? argv[2] : "7.6.21")), 0);
    if (command == "summary" && argc == 2) return print(orva::installation_summary(), 0);
    if (command == "request" && argc <= 4) {
        const int count = argc > 3 ? std::atoi(argv[3]) : 1;
        std::string path;
        const std::string reason = argc > 2 ? argv[2] : "PROJECT_UPDATE";
        for (int i = 0; i < count; ++i)
            path = orva::request_runtime_restart(count > 1 ? reason + "_" + std::to_string(i) : reason);
        Json out = Json::object();
        out["path"] = path;
        out["count"] = count;
        return print(out, 0);
    }
    if (command == "consume" && argc == 2) return print(orva::consume_restart_request(), 0);
    return usage();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        Json out = Json::object();
        out["error"] = e.what();
        return print(out, 1);
    }
}
