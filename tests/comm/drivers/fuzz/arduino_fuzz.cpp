// libFuzzer target for the Arduino line parser and value codec: any bytes as a received
// line, its fields as type names and values. Must never crash or hang; refusals are
// ValueError only. Not part of the CMake build; build and run (from the source root):
//
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     $(pkg-config --cflags Qt6Core nlohmann_json) -DORVA_SOURCE_ROOT='"."' \
//     tests/comm/drivers/fuzz/arduino_fuzz.cpp comm/drivers/arduino_protocol.cpp \
//     core/base/coerce.cpp core/base/number_text.cpp core/base/json.cpp \
//     $(pkg-config --libs Qt6Core) -o /tmp/arduino_fuzz
//   /tmp/arduino_fuzz -max_total_time=60 -max_len=4096
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "comm/drivers/arduino_protocol.h"
#include "core/base/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orva;
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const auto fields = parse_arduino_line(raw);
    if (!fields) return 0;
    if (fields->size() < 2 || (*fields)[0] != "ORVA") __builtin_trap();
    (void)arduino_join_fields(*fields, 2);
    (void)is_arduino_variable_name(fields->size() > 2 ? (*fields)[2] : std::string());
    const std::string type = normalize_arduino_type(fields->size() > 3 ? (*fields)[3] : std::string());
    const std::string value = fields->size() > 4 ? (*fields)[4] : std::string();
    try {
        const Json coerced = coerce_arduino_value(value, type);
        const std::string wire = arduino_wire_value(coerced, type);
        (void)arduino_frame_line("ORVA|SET|x|" + wire);
    } catch (const ValueError&) {
    }
    return 0;
}
