// libFuzzer target for the runtime package reader: any bytes as a whole ".orvarun" file,
// through the directory checks, the capped inflation, the JSON parsing and the manifest
// checks. Must never crash, hang or allocate past the limits; refusals are
// RuntimePackageError only. Built by the fuzz build (make fuzz).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stage7/package_format.h"
#include "stage7/runtime_package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view archive(reinterpret_cast<const char*>(data), size);
    try {
        const orva::InspectResult result = orva::inspect_runtime_package_bytes(archive);
        (void)orva::package_signing_claim(result.manifest);
    } catch (const orva::RuntimePackageError&) {
    }
    return 0;
}
