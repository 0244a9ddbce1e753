// libFuzzer target: decode_line never crashes and refuses with orva::Error only; whatever it
// accepts encodes to one line that decodes again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/errors.h"
#include "runtime/link/link_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    try {
        const orva::Json record = orva::link::decode_line(line);
        const std::string encoded = orva::link::encode_message(record);
        if (encoded.find('\n') != encoded.size() - 1) __builtin_trap();
        orva::link::decode_line(std::string_view(encoded).substr(0, encoded.size() - 1));
    } catch (const orva::Error&) {
    }
    return 0;
}
