// libFuzzer target for what the Modbus driver parses: address texts written by engineers
// and register images answered by devices. Input layout: first byte = register count
// (0..255), then that many big-endian registers, then the rest as the address text, with
// an optional tag type after a NUL byte.
// Checks: nothing crashes or throws anything but the codec's own errors; a parsed address
// stays inside the table; encoding a number decoded from exactly its type's registers gives
// those registers back.
//
// Build (not part of the CMake build):
//   clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fPIC -I. \
//     $(pkg-config --cflags Qt6Core) tests/comm/drivers/fuzz/modbus_fuzz.cpp \
//     comm/drivers/modbus_address.cpp -L<build> -Wl,-rpath,<build> -lorva_base \
//     $(pkg-config --libs Qt6Core) -o modbus_fuzz
//   ./modbus_fuzz -max_total_time=60
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comm/drivers/modbus_address.h"
#include "core/base/errors.h"

using namespace orva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t count = data[0];
    std::size_t pos = 1;
    ModbusRegisters regs;
    for (std::size_t i = 0; i < count && pos + 1 < size; ++i, pos += 2)
        regs.push_back(static_cast<std::uint16_t>((data[pos] << 8) | data[pos + 1]));
    const std::string rest(reinterpret_cast<const char*>(data) + std::min(pos, size), size - std::min(pos, size));
    const std::size_t nul = rest.find('\0');
    const std::string address = rest.substr(0, nul);
    const std::string tag_type = nul == std::string::npos ? std::string() : rest.substr(nul + 1);

    try {
        const ModbusAddress a = parse_modbus_address(address, tag_type);
        const int n = (a.area == "IR" || a.area == "HR") ? register_count(a.data_type) : 1;
        if (a.offset < 0 || a.offset + n - 1 > MODBUS_MAX_OFFSET) std::abort();
    } catch (const InvalidValueError&) {
    }

    for (const char* type : {"BOOL", "INT16", "UINT16", "INT32", "UINT32", "FLOAT32", "INT64", "UINT64",
                             "FLOAT64", "STRING[6]", "CHAR"}) {
        for (const char* order : {"ABCD", "CDAB", "BADC", "DCBA"}) {
            try {
                (void)decode_registers(regs, type, order);
                // As the driver reads: exactly the type's registers.
                const std::size_t n = static_cast<std::size_t>(register_count(type));
                if (regs.size() < n) continue;
                const ModbusRegisters exact(regs.begin(), regs.begin() + static_cast<std::ptrdiff_t>(n));
                const Json v = decode_registers(exact, type, order);
                const std::string t = type;
                const bool numeric = t != "BOOL" && t != "CHAR" && t.rfind("STRING", 0) != 0;
                if (!numeric || (v.is_number_float() && std::isnan(v.get<double>()))) continue;
                if (encode_registers(v, type, order) != exact) std::abort();
            } catch (const ValueError&) {
            }
        }
    }
    try {
        (void)encode_registers(tag_type, address.empty() ? "INT16" : address, "DCBA");
    } catch (const ValueError&) {
    }
    return 0;
}
