/*
 * Runs one compile as a straight pipeline: the arguments fill an Options, the payload is loaded
 * from it, the compiler turns that into a result, and the result goes to the report files before
 * the output stream. A stage that fails returns its own exit code at once, so a later stage can
 * rely on the earlier ones.
 */
#include "tools/compile_tool.h"

#include <exception>

#include "compiler/project_compiler.h"
#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "core/base/json.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"

namespace orva {
namespace {

constexpr const char* USAGE = "uso: orva_compile [--raw] [--json] [--out DIR] <proyecto.ruzi>\n";

struct Options {
    bool raw = false;
    bool json = false;
    std::string out_dir;
    std::string path;
};

// Options and path may come in any order; a repeated --out keeps the last folder. On false,
// options may be partly filled.
bool parse(const std::vector<std::string>& args, Options& options) {
    bool have_path = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--raw") options.raw = true;
        else if (arg == "--json") options.json = true;
        else if (arg == "--out") {
            // Takes the next argument whatever it looks like: "--out --raw" names a folder
            // "--raw".
            if (++i >= args.size() || args[i].empty()) return false;
            options.out_dir = args[i];
        } else if (!arg.empty() && arg[0] == '-') return false;
        else if (have_path) return false;
        else {
            options.path = arg;
            have_path = true;
        }
    }
    // An empty argument reaches the path branch above and is rejected here.
    return have_path && !options.path.empty();
}

Json load_payload(const Options& options) {
    if (options.raw) {
        Json document = parse_json(read_file_checked(options.path));
        if (!document.is_object()) throw TypeError("El documento no es un mapa JSON.");
        return document;
    }
    // The project keeps the address of tags, so tags is declared first and destroyed last.
    TagStore tags;
    HmiProject project(&tags);
    project.load(options.path);
    return project.to_dict();
}

}  // namespace

int run_compile_tool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options options;
    if (!parse(args, options)) {
        err << USAGE;
        return COMPILE_EXIT_USAGE;
    }
    // Optional because the payload is built inside the try, while write_reports needs the compiler
    // after it.
    std::optional<ProjectCompiler> compiler;
    CompileResult result;
    try {
        compiler.emplace(load_payload(options));
        result = compiler->compile();
    } catch (const std::exception& e) {
        err << "orva_compile: " << e.what() << "\n";
        return COMPILE_EXIT_UNREADABLE;
    }
    if (!options.out_dir.empty()) {
        try {
            compiler->write_reports(result, options.out_dir);
        } catch (const std::exception& e) {
            err << "orva_compile: " << e.what() << "\n";
            return COMPILE_EXIT_REPORTS;
        }
    }
    const std::string report =
        options.json ? ProjectCompiler::json_report(result) : ProjectCompiler::text_report(result);
    out.write(report.data(), static_cast<std::streamsize>(report.size()));
    out.flush();
    // Errors are tested first: 1 error with 3 warnings gives COMPILE_EXIT_ERRORS.
    if (result.errors() > 0) return COMPILE_EXIT_ERRORS;
    if (result.warnings() > 0) return COMPILE_EXIT_WARNINGS;
    return COMPILE_EXIT_CLEAN;
}

}  // namespace orva
