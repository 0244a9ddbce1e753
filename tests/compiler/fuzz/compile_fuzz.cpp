// libFuzzer target for the project compiler: any bytes parsed as JSON and compiled as a
// payload (all seventeen passes, from the head to the release block), then both reports laid
// out. Seeds: the "project" of each file of tests/compiler/cases. Must never crash or raise anything but orva::Error
// (the JSON reader's refusal, a block of the wrong shape, a normaliser's refusal). Built by
// the fuzz build (make fuzz).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compiler/project_compiler.h"
#include "core/base/errors.h"
#include "core/base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        orva::ProjectCompiler compiler(orva::parse_json(text));
        const orva::CompileResult result = compiler.compile();
        if (result.diagnostics.empty() || result.diagnostics.back().code != "R704") __builtin_trap();
        (void)orva::ProjectCompiler::json_report(result);
        (void)orva::ProjectCompiler::text_report(result);
    } catch (const orva::Error&) {
    }
    return 0;
}
