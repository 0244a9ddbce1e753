// Modbus address grammar and register codec:
//  - every address form parses to its area, offset, type and order, or is refused with the
//    invalid-address text (out-of-table offsets included, never wrapped);
//  - type aliases and register counts;
//  - decoding and encoding of every type in every byte order, against byte images written
//    out by hand;
//  - values outside their type's range, or not numbers, are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "comm/drivers/modbus_address.h"
#include "core/base/errors.h"

namespace orva {
namespace {

// The first two fields are the input, the address and the type configured on the tag; the others
// are the expected parse.
struct ParseCase {
    const char* address;
    const char* tag_type;
    const char* area;
    // Counted from zero, unlike the numeric references: 40001 is offset 0 and 49999 is offset
    // 9998.
    int offset;
    const char* type;
    const char* order;
};

TEST(ModbusAddress, ParsesEveryForm) {
    // A type in the address wins over the tag's type, which wins over the area's default of BOOL
    // for C and DI and UINT16 for IR and HR. A numeric coil reference stays BOOL whatever the tag
    // says, while "COIL:7" accepts INT16. An unknown order such as XYZW is kept as written, and
    // fields after the order are ignored.
    const ParseCase cases[] = {
        {"40001", "REAL", "HR", 0, "FLOAT32", "ABCD"},
        {"hr:100:float32:cdab", "", "HR", 100, "FLOAT32", "CDAB"},
        {"00001", "", "C", 0, "BOOL", "ABCD"},
        {"1", "INT", "C", 0, "BOOL", "ABCD"},
        {"9999", "", "C", 9998, "BOOL", "ABCD"},
        {"10001", "", "DI", 0, "BOOL", "ABCD"},
        {"19999", "", "DI", 9998, "BOOL", "ABCD"},
        {"30001", "BOOL", "IR", 0, "BOOL", "ABCD"},
        {"30010", "", "IR", 9, "UINT16", "ABCD"},
        {"49999", "DINT", "HR", 9998, "INT32", "ABCD"},
        {"  040001  ", "", "HR", 0, "UINT16", "ABCD"},
        {"C:5", "", "C", 5, "BOOL", "ABCD"},
        {"COIL:7", "INT16", "C", 7, "INT16", "ABCD"},
        {"DI:3", "", "DI", 3, "BOOL", "ABCD"},
        {"IR:2", "", "IR", 2, "UINT16", "ABCD"},
        {"IR:2", "word", "IR", 2, "UINT16", "ABCD"},
        {"HR:10:INT32", "REAL", "HR", 10, "INT32", "ABCD"},
        {"HR:10::BADC", "REAL", "HR", 10, "FLOAT32", "BADC"},
        {"HR:10:UINT32:XYZW", "", "HR", 10, "UINT32", "XYZW"},
        {"HR:10:INT16:DCBA:extra", "", "HR", 10, "INT16", "DCBA"},
        {"HR:10:STRING[20]", "", "HR", 10, "STRING[20]", "ABCD"},
        {"HR:65535", "", "HR", 65535, "UINT16", "ABCD"},
        {"HR:65534:FLOAT32", "", "HR", 65534, "FLOAT32", "ABCD"},
        {"C:65535", "", "C", 65535, "BOOL", "ABCD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const ModbusAddress a = parse_modbus_address(c.address, c.tag_type);
        EXPECT_EQ(a.area, c.area);
        EXPECT_EQ(a.offset, c.offset);
        EXPECT_EQ(a.data_type, c.type);
        EXPECT_EQ(a.order, c.order);
    }
}

TEST(ModbusAddress, RefusesEverythingElseWithTheInvalidAddressText) {
    // The numeric references have gaps that belong to no area: 0, 10000, 20000 to 29999, 40000,
    // and 50000 upwards. "123456789012" does not fit 32 bits and must be refused, not wrapped into
    // a valid number. "4OOO1" is written with the letter O.
    const char* const refused[] = {
        "", "0", "00000", "10000", "20000", "29999", "40000", "50000", "99999", "123456789012",
        "XX:1", "HR", "HR:", "HR:abc", "HR:1.5", "HR:-1", "HR:65536", "HR:70000",
        "HR:65535:FLOAT32",   // second register would be 65536
        "HR:65533:FLOAT64",   // four registers run past the table
        "IR:65535:STRING[4]", "-40001", "+40001", "4OOO1", "40001x",
    };
    for (const char* address : refused) {
        SCOPED_TRACE(address);
        try {
            // INT16 takes one register, so an address without its own type is never refused for
            // its length. The two-register and four-register rows name their type themselves.
            parse_modbus_address(address, "INT16");
            ADD_FAILURE() << "accepted";
        } catch (const InvalidValueError& e) {
            // Syntax, range and length errors share one text, so callers cannot tell them apart by
            // the message.
            EXPECT_STREQ(e.what(),
                         "Dirección Modbus inválida. Use C:0, DI:0, IR:0, HR:0 o referencias "
                         "00001/10001/30001/40001.");
        }
    }
}

TEST(ModbusAddress, TypeAliasesAndRegisterCounts) {
    // A string packs two characters into a register, rounded up: STRING[5] takes 3. STRING[0]
    // still takes 1, and a missing or unreadable length gives 8 registers. Names that are not
    // known, such as CHAR, are kept and take one register.
    const struct {
        const char* type;
        const char* normalised;
        int registers;
    } cases[] = {
        {" byte ", "UINT16", 1},  {"SBYTE", "INT16", 1},   {"int", "INT16", 1},
        {"UINT", "UINT16", 1},    {"WORD", "UINT16", 1},   {"DINT", "INT32", 2},
        {"UDINT", "UINT32", 2},   {"DWORD", "UINT32", 2},  {"REAL", "FLOAT32", 2},
        {"FLOAT", "FLOAT32", 2},  {"LREAL", "FLOAT64", 4}, {"DOUBLE", "FLOAT64", 4},
        {"LINT", "INT64", 4},     {"ULINT", "UINT64", 4},  {"BOOL", "BOOL", 1},
        {"INT16", "INT16", 1},    {"UINT64", "UINT64", 4}, {"string[20]", "STRING[20]", 10},
        {"STRING4", "STRING4", 2}, {"STRING[5]", "STRING[5]", 3}, {"STRING[0]", "STRING[0]", 1},
        {"STRING", "STRING", 8},  {"STRING[x]", "STRING[X]", 8}, {"CHAR", "CHAR", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(normalize_modbus_type(c.type), c.normalised);
        // The raw type goes in, not the normalised one, so register_count() has to resolve
        // aliases, case and spaces itself.
        EXPECT_EQ(register_count(c.type), c.registers);
    }
}

// One value with its registers in the order they travel; it serves as input for one direction and
// as the expected result for the other.
struct CodecCase {
    const char* type;
    const char* order;
    Json value;
    ModbusRegisters registers;
};

// Each row decodes from its registers and encodes back to them.
TEST(ModbusCodec, RoundTripsHandWrittenImages) {
    // 12.5 is 0x41480000. CDAB swaps the two registers, BADC swaps the bytes within each, DCBA
    // reverses all bytes, and an unknown order acts as ABCD. CDAB leaves one-register and 64-bit
    // values as they are, while DCBA still reverses them: INT16 0x0102 becomes 0x0201.
    const CodecCase cases[] = {
        {"FLOAT32", "ABCD", 12.5, {0x4148, 0x0000}},
        {"FLOAT32", "CDAB", 12.5, {0x0000, 0x4148}},
        {"FLOAT32", "BADC", 12.5, {0x4841, 0x0000}},
        {"FLOAT32", "DCBA", 12.5, {0x0000, 0x4841}},
        {"FLOAT32", "WXYZ", 12.5, {0x4148, 0x0000}},
        {"INT32", "ABCD", 0x01020304, {0x0102, 0x0304}},
        {"INT32", "CDAB", 0x01020304, {0x0304, 0x0102}},
        {"INT32", "BADC", 0x01020304, {0x0201, 0x0403}},
        {"INT32", "DCBA", 0x01020304, {0x0403, 0x0201}},
        {"INT32", "ABCD", -2, {0xFFFF, 0xFFFE}},
        {"UINT32", "ABCD", 4294967295LL, {0xFFFF, 0xFFFF}},
        {"INT16", "ABCD", -1, {0xFFFF}},
        {"UINT16", "ABCD", 65535, {0xFFFF}},
        {"INT16", "DCBA", 0x0102, {0x0201}},
        {"INT16", "CDAB", 0x0102, {0x0102}},
        {"INT64", "ABCD", 0x0102030405060708LL, {0x0102, 0x0304, 0x0506, 0x0708}},
        {"INT64", "CDAB", 0x0102030405060708LL, {0x0102, 0x0304, 0x0506, 0x0708}},
        {"INT64", "DCBA", 0x0102030405060708LL, {0x0807, 0x0605, 0x0403, 0x0201}},
        {"INT64", "ABCD", -1, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        {"UINT64", "ABCD", Json(std::uint64_t{18446744073709551615ULL}), {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
        {"FLOAT64", "ABCD", 1.5, {0x3FF8, 0x0000, 0x0000, 0x0000}},
        {"FLOAT64", "DCBA", 1.5, {0x0000, 0x0000, 0x0000, 0xF83F}},
        {"STRING[4]", "ABCD", "AB", {0x4142, 0x0000}},
        {"STRING[4]", "DCBA", "AB", {0x0000, 0x4241}},
        {"BOOL", "ABCD", true, {1}},
        {"BOOL", "ABCD", false, {0}},
        {"CHAR", "ABCD", 65, {65}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.order + " " + c.value.dump());
        // Each direction is held against the written image and not against the other, since the
        // same mistake in both would cancel out in a plain round trip.
        EXPECT_EQ(decode_registers(c.registers, c.type, c.order), c.value);
        EXPECT_EQ(encode_registers(c.value, c.type, c.order), c.registers);
    }
}

TEST(ModbusCodec, DecodesEdgeCases) {
    // Any non-zero register is true; the order plays no part.
    EXPECT_EQ(decode_registers({0x0100}, "BOOL", "DCBA"), true);
    // The same bits give -1 or 65535; only the type decides the sign.
    EXPECT_EQ(decode_registers({65535}, "INT16"), -1);
    EXPECT_EQ(decode_registers({65535}, "UINT16"), 65535);
    // The zero padding at the end is dropped, but a zero between characters is kept, as the next
    // check shows. Its expected text needs the explicit length 3, or it would end after the A.
    EXPECT_EQ(decode_registers({0x4142, 0x4300}, "STRING[4]"), "ABC");
    EXPECT_EQ(decode_registers({0x4100, 0x4200}, "STRING[4]"), std::string("A\0B", 3));
    // Invalid UTF-8 becomes the replacement character.
    EXPECT_EQ(decode_registers({0x41FF}, "STRING[2]"), "A\xEF\xBF\xBD");
    // Unknown types read the first register unsigned.
    EXPECT_EQ(decode_registers({0xFFFF, 1}, "CHAR"), 65535);
    // FLOAT32 needs two registers, so a short answer throws rather than being filled up with
    // zeros.
    EXPECT_THROW(decode_registers({0x4148}, "FLOAT32"), ValueError);
    EXPECT_THROW(decode_registers({}, "UINT16"), ValueError);
}

TEST(ModbusCodec, EncodesConversions) {
    // Text longer than the declared length is cut without an error, unlike a number out of range.
    EXPECT_EQ(encode_registers("ABCDE", "STRING[4]"), (ModbusRegisters{0x4142, 0x4344}));
    // UTF-8 bytes are cut, not characters: "ñandú" is 7 bytes.
    EXPECT_EQ(encode_registers("ñandú", "STRING[6]"), (ModbusRegisters{0xC3B1, 0x616E, 0x64C3}));
    // The fraction is cut towards zero: 12.9 gives 12, and -12.9 gives -12, which is 0xFFF4 in
    // two's complement.
    EXPECT_EQ(encode_registers(12.9, "INT16"), (ModbusRegisters{12}));
    EXPECT_EQ(encode_registers(-12.9, "INT16"), (ModbusRegisters{0xFFF4}));
    EXPECT_EQ(encode_registers(" 300 ", "UINT16"), (ModbusRegisters{300}));
    EXPECT_EQ(encode_registers(true, "UINT16"), (ModbusRegisters{1}));
    // This is the largest 64-bit unsigned value, too big for a signed integer and not exact as a
    // double, so the text has to be parsed as unsigned.
    EXPECT_EQ(encode_registers("18446744073709551615", "UINT64"),
              (ModbusRegisters{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
    EXPECT_EQ(encode_registers("12.5", "REAL"), (ModbusRegisters{0x4148, 0}));
    // The BOOL words: the text "0" and "false" are off.
    EXPECT_EQ(encode_registers("0", "BOOL"), (ModbusRegisters{0}));
    EXPECT_EQ(encode_registers("false", "BOOL"), (ModbusRegisters{0}));
    EXPECT_EQ(encode_registers("1", "BOOL"), (ModbusRegisters{1}));
    EXPECT_EQ(encode_registers(2, "BOOL"), (ModbusRegisters{1}));
    // NaN and infinities are floats like any other.
    const ModbusRegisters inf = encode_registers(std::numeric_limits<double>::infinity(), "FLOAT32");
    EXPECT_EQ(inf, (ModbusRegisters{0x7F80, 0}));
    // NaN is unequal to itself, so the result is tested with isnan after a round trip and not
    // compared with a value.
    EXPECT_TRUE(std::isnan(decode_registers(
        encode_registers(std::numeric_limits<double>::quiet_NaN(), "FLOAT64"), "FLOAT64").get<double>()));
}

TEST(ModbusCodec, RefusesValuesOutsideTheirType) {
    // The message names the normalised type, so WORD is reported as UINT16 and DINT as INT32. Most
    // integer rows lie just past a limit. 1e39 is finite but too large for FLOAT32 and is refused,
    // although infinity itself is accepted there. For an integer type infinity is not a number at
    // all, and null shows as empty text.
    const struct {
        Json value;
        const char* type;
        const char* message;
    } cases[] = {
        {65535, "INT16", "Valor fuera de rango para INT16: 65535."},
        {32768, "INT16", "Valor fuera de rango para INT16: 32768."},
        {-32769, "INT16", "Valor fuera de rango para INT16: -32769."},
        {-1, "UINT16", "Valor fuera de rango para UINT16: -1."},
        {65536, "WORD", "Valor fuera de rango para UINT16: 65536."},
        {70000, "CHAR", "Valor fuera de rango para CHAR: 70000."},
        {4294967296LL, "UINT32", "Valor fuera de rango para UINT32: 4294967296."},
        {2147483648LL, "DINT", "Valor fuera de rango para INT32: 2147483648."},
        {-1, "UINT64", "Valor fuera de rango para UINT64: -1."},
        {"18446744073709551616", "UINT64", "Valor fuera de rango para UINT64: 18446744073709551616."},
        {1e20, "INT64", "Valor fuera de rango para INT64: 1e+20."},
        {1e39, "FLOAT32", "Valor fuera de rango para FLOAT32: 1e+39."},
        {"abc", "INT16", "Valor no numérico para INT16: abc."},
        {"1.5", "INT16", "Valor no numérico para INT16: 1.5."},
        {nullptr, "UINT16", "Valor no numérico para UINT16: ."},
        {std::numeric_limits<double>::infinity(), "INT32", "Valor no numérico para INT32: inf."},
        {"x", "REAL", "Valor no numérico para FLOAT32: x."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump() + " " + c.type);
        try {
            encode_registers(c.value, c.type);
            // ADD_FAILURE does not throw, so the loop goes on and reports every accepted row by
            // its trace.
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& e) {
            // Comparing the full text also separates the two refusals, out of range and not
            // numeric.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace orva
