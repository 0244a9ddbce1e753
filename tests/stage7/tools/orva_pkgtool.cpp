// Test-only command-line tool for runtime packages (never installed):
//
//   orva_pkgtool build <doc.ruzi> <dest.orvarun>
//   orva_pkgtool inspect <pkg.orvarun>
//   orva_pkgtool extract <pkg.orvarun> [destination_root]
//
// Prints one JSON object on standard output: for build {path, manifest}, for inspect
// {path, manifest, project_sha256}, for extract {project_path, manifest_path,
// source_package, manifest, project_sha256} (the digest of the extracted file as read back).
// A refusal prints {"error": message} and ends with 1; a usage error ends with 2.
#include <cstdio>
#include <exception>
#include <string>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "stage7/runtime_package.h"

namespace {

using orva::Json;

int print(const Json& out, int code) {
    const std::string text = orva::pretty_json(out, true);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return code;
}

int usage() {
    std::fputs("usage: orva_pkgtool build <doc.ruzi> <dest.orvarun> | inspect <pkg> | extract <pkg> [root]\n", stderr);
    return 2;
}

int run(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    Json out = Json::object();
    if (command == "build" && argc == 4) {
        const auto text = orva::read_file_bytes(argv[2]);
        if (!text) throw orva::IoError(std::string("No se pudo leer '") + argv[2] + "'");
        const orva::BuildResult built = orva::build_runtime_package(orva::parse_json(*text), argv[3]);
        out["path"] = built.path;
        out["manifest"] = built.manifest;
    } else if (command == "inspect" && argc == 3) {
        const orva::InspectResult inspected = orva::inspect_runtime_package(argv[2]);
        out["path"] = inspected.path;
        out["manifest"] = inspected.manifest;
        out["project_sha256"] = orva::project_sha256(inspected.project);
    } else if (command == "extract" && (argc == 3 || argc == 4)) {
        const orva::ExtractResult extracted = orva::extract_runtime_package(argv[2], argc == 4 ? std::string(argv[3]) : std::string());
        out["project_path"] = extracted.project_path;
        out["manifest_path"] = extracted.manifest_path;
        out["source_package"] = extracted.source_package;
        out["manifest"] = extracted.manifest;
        const auto text = orva::read_file_bytes(extracted.project_path);
        out["project_sha256"] = text ? Json(orva::project_sha256(orva::parse_json(*text))) : Json(nullptr);
    } else {
        return usage();
    }
    return print(out, 0);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        return print(Json{{"error", e.what()}}, 1);
    }
}
