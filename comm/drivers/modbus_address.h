// Modbus tag addresses (HR:100:FLOAT32:CDAB, C:0, 40001) and the codec between 16-bit
// registers and tag values. Pure functions: no state, no I/O. A refused address is an
// InvalidValueError with the Spanish text the engineer sees; a value that does not fit
// its type is a ValueError (never wrapped).
//
// Register image: each register gives two bytes, high byte first, in register order.
// The byte order names where the bytes A B C D of a 32-bit value (A most significant)
// travel: "ABCD" as is, "CDAB" registers swapped, "BADC" bytes swapped inside each
// register, "DCBA" reversed. For images of any other length only "DCBA" applies (all
// bytes reversed); any other order text leaves the bytes as they are.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace orva {

// Protocol limits (MODBUS Application Protocol V1.1b3).
// §4.4: data addresses are 0 to 65535 within each table.
inline constexpr int MODBUS_MAX_OFFSET = 65535;
// §6.3/§6.4: Read Holding/Input Registers, quantity 1 to 125.
inline constexpr int MODBUS_MAX_READ_REGISTERS = 125;
// §6.12: Write Multiple Registers, quantity 1 to 123.
inline constexpr int MODBUS_MAX_WRITE_REGISTERS = 123;

using ModbusRegisters = std::vector<std::uint16_t>;

// One parsed address: area "C", "DI", "IR" or "HR"; 0-based offset; normalised type;
// the order as written ("ABCD" when absent).
struct ModbusAddress {
    std::string area;
    int offset = 0;
    std::string data_type;
    std::string order = "ABCD";
};

// "Dirección Modbus inválida. Use C:0, DI:0, IR:0, HR:0 o referencias 00001/10001/30001/40001."
extern const char* const MODBUS_INVALID_ADDRESS;

// Trimmed, upper-cased, the 14 aliases applied; "STRING..." stays as written.
std::string normalize_modbus_type(std::string_view data_type);
// Registers of the type (normalised first): BOOL and 16-bit 1, 32-bit 2, 64-bit 4,
// STRING[n] max(1, (n + 1) / 2), STRING without a readable length 8, others 1.
int register_count(std::string_view data_type);

// `data_type` is the tag's type, used when the address names none. Refuses (with
// MODBUS_INVALID_ADDRESS) every other form, and an offset outside 0..65535 or whose
// registers would run past the end of the table.
ModbusAddress parse_modbus_address(std::string_view address, std::string_view data_type = "");

// The value that the registers carry. Too few registers for the type raise ValueError.
Json decode_registers(const ModbusRegisters& registers, std::string_view data_type,
                      std::string_view order = "ABCD");
// The registers that carry the value; a value outside the type's range, or one that is
// not a number for a numeric type, raises ValueError.
ModbusRegisters encode_registers(const Json& value, std::string_view data_type,
                                 std::string_view order = "ABCD");

}  // namespace orva
