// S7 address grammar and value codec:
//  - every address form parses to its record and canonical text, or fails with its exact message;
//  - the canonical text of every good address parses to the same record again;
//  - type normalisation, aliases and STRING lengths;
//  - decoding and encoding of every type, with neighbour bits and string headers kept;
//  - range and conversion refusals (no wrap-around), the verification comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "comm/drivers/s7_address.h"
#include "core/base/errors.h"

namespace orva {
namespace {

// Whole text expected when a REAL is put on a two-byte address. Tests compare it character by
// character, so the space closing each joined piece matters. The MW0:STRING row in kBad spells out
// the same sentence with STRING[254] in place of REAL, so a change of wording has to be made in
// both places.
const char* const kWordMessage =
    "Dirección WORD no es compatible con REAL. Si la memoria contiene un valor analógico RAW de "
    "16 bits, usa INT/WORD (por ejemplo VW100:INT). Si el PLC realmente guarda un REAL/DINT de 4 "
    "bytes, usa DWord (por ejemplo VD100:REAL, DB1.DBD100:REAL o MD100:REAL).";
// Shared by rows that fail for different reasons: an unknown area (X10), no offset (MW), a DB
// offset with no type (DB1:20), a doubled percent sign, and numbers too large to accept (DB70000,
// MW99999999999).
const char* const kUnrecognised =
    "Dirección S7 no reconocida. Ejemplos válidos: V100.0, VB100, VW100, VD100:REAL, AIW0, "
    "AQW0, M10.5, MW20, MD30:REAL, DB1.DBX0.0, DB1.DBW10, DB1.DBD20:REAL, DB1:20:STRING[30].";
const char* const kUnsupportedInt64 =
    "Tipo S7 no soportado: INT64. Usa BOOL, BYTE, SBYTE, INT, WORD, DINT, DWORD, REAL, LINT, "
    "ULINT, LREAL o STRING[n].";

// One row holds the two inputs, then the record they must give. V addresses are expected as area
// DB, number 1, so only v_memory tells V100 from byte 100 of DB1.
struct ParseCase {
    const char* address;
    // Type used when the address has no suffix of its own. The suffix wins: MD4:REAL with tag type
    // INT stays REAL. Empty leaves the choice to the address form.
    const char* tag_type;
    const char* area;
    // Zero for areas that have no block number (I, Q and M).
    int db;
    int offset;
    int bit;  // -1: none
    const char* type;
    bool writable;
    bool v_memory;
    const char* canonical;
};

// The rows with no type pin the defaults: a bit gives BOOL, B gives BYTE, W gives INT, D gives
// DINT, but a bare V100 gives REAL and so becomes VD100:REAL. Eight-byte types and strings have no
// width letter, hence M0:LINT and DB2:8:LREAL. A colon with nothing after it counts as no type,
// and leading zeros are dropped, so DBX0010.03 becomes DBX10.3.
const ParseCase kGood[] = {
    {" db1.dbd10 : real ", "", "DB", 1, 10, -1, "REAL", true, false, "DB1.DBD10:REAL"},
    {"%MW20", "", "M", 0, 20, -1, "INT", true, false, "MW20:INT"},
    {"MD20", "FLOAT", "M", 0, 20, -1, "REAL", true, false, "MD20:REAL"},
    {"V100", "", "DB", 1, 100, -1, "REAL", true, true, "VD100:REAL"},
    {"V100", "INT16", "DB", 1, 100, -1, "INT", true, true, "VW100:INT"},
    {"VD100", "", "DB", 1, 100, -1, "DINT", true, true, "VD100:DINT"},
    {"VB100.3", "", "DB", 1, 100, 3, "BOOL", true, true, "V100.3:BOOL"},
    {"V100.3", "", "DB", 1, 100, 3, "BOOL", true, true, "V100.3:BOOL"},
    {"VB7", "SINT", "DB", 1, 7, -1, "SBYTE", true, true, "VB7:SBYTE"},
    {"V200:STRING[20]", "", "DB", 1, 200, -1, "STRING[20]", true, true, "V200:STRING[20]"},
    {"I0.0", "", "I", 0, 0, 0, "BOOL", false, false, "I0.0:BOOL"},
    {"E0.0", "", "I", 0, 0, 0, "BOOL", false, false, "I0.0:BOOL"},
    {"A0.0", "", "Q", 0, 0, 0, "BOOL", true, false, "Q0.0:BOOL"},
    {"AW6", "", "Q", 0, 6, -1, "INT", true, false, "QW6:INT"},
    {"AIW0", "", "I", 0, 0, -1, "INT", false, false, "IW0:INT"},
    {"AQW0", "", "Q", 0, 0, -1, "INT", true, false, "QW0:INT"},
    {"AID4:REAL", "", "I", 0, 4, -1, "REAL", false, false, "ID4:REAL"},
    {"AIB1", "", "I", 0, 1, -1, "BYTE", false, false, "IB1:BYTE"},
    {"QB4", "", "Q", 0, 4, -1, "BYTE", true, false, "QB4:BYTE"},
    {"M10.5", "", "M", 0, 10, 5, "BOOL", true, false, "M10.5:BOOL"},
    {"MD4:REAL", "INT", "M", 0, 4, -1, "REAL", true, false, "MD4:REAL"},
    {"M0", "LINT", "M", 0, 0, -1, "LINT", true, false, "M0:LINT"},
    {"DB1:20:DINT", "", "DB", 1, 20, -1, "DINT", true, false, "DB1.DBD20:DINT"},
    {"DB2:8:LREAL", "", "DB", 2, 8, -1, "LREAL", true, false, "DB2:8:LREAL"},
    {"DB1:20:STRING[30]", "", "DB", 1, 20, -1, "STRING[30]", true, false, "DB1:20:STRING[30]"},
    {"DB3.DBX0010.03", "", "DB", 3, 10, 3, "BOOL", true, false, "DB3.DBX10.3:BOOL"},
    {"DB1.DBB5", "", "DB", 1, 5, -1, "BYTE", true, false, "DB1.DBB5:BYTE"},
    {"DB1.DBW10", "UINT", "DB", 1, 10, -1, "WORD", true, false, "DB1.DBW10:WORD"},
    {"DB1.DBW10:", "", "DB", 1, 10, -1, "INT", true, false, "DB1.DBW10:INT"},
};

TEST(S7Address, GoodAddressesParseToTheirRecordAndCanonicalText) {
    for (const ParseCase& c : kGood) {
        // Names the row in a failure report, since the checks below share the same source lines
        // for the whole table.
        SCOPED_TRACE(std::string(c.address) + " / " + c.tag_type);
        S7Address a = parse_s7_address(c.address, c.tag_type);
        EXPECT_EQ(a.area, c.area);
        EXPECT_EQ(a.db_number, c.db);
        EXPECT_EQ(a.byte_offset, c.offset);
        // A missing bit is turned into -1, which no real bit (0..7) can equal, so "no bit" and
        // "bit 0" stay distinct.
        EXPECT_EQ(a.bit_offset.value_or(-1), c.bit);
        EXPECT_EQ(a.data_type, c.type);
        EXPECT_EQ(a.writable, c.writable);
        EXPECT_EQ(a.s7_200_v_memory, c.v_memory);
        EXPECT_EQ(a.canonical(), c.canonical);
        EXPECT_EQ(normalize_s7_address(c.address, c.tag_type), c.canonical);
        // The canonical text is itself an address of the same place.
        S7Address again = parse_s7_address(a.canonical());
        // The second parse gets no tag type, so the canonical text must carry the type itself.
        // V100 becomes VD100:REAL; a bare VD100 would come back as DINT.
        EXPECT_TRUE(again.same_place(a)) << again.canonical();
    }
    // The original text loses its outer spaces only; its case and inner spaces stay as typed,
    // unlike in the canonical form.
    EXPECT_EQ(parse_s7_address(" db1.dbd10 : real ").original, "db1.dbd10 : real");
    EXPECT_EQ(parse_s7_address("V100").size(), 4);
    // STRING without a length means 254 characters, plus the two header bytes, so 256.
    EXPECT_EQ(parse_s7_address("DB1:0:STRING").size(), 256);
}

struct BadCase {
    const char* address;
    const char* tag_type;
    const char* message;
};

// A row also fixes which check speaks when an address could be refused in several ways: MB10.5 is
// told about the width letter, not that its bit is fine. The string lengths 0 and 255 sit just
// outside the allowed 1..254, and one space before the bracket already makes the type invalid.
const BadCase kBad[] = {
    {"", "", "Dirección S7 vacía."},
    {"   ", "INT", "Dirección S7 vacía."},
    {"db1.dbw10 : real", "", kWordMessage},
    {"MW20", "REAL", kWordMessage},
    {"VW100.3", "", "Un bit V debe escribirse Vbyte.bit, por ejemplo V100.3."},
    {"V100.8", "", "Bit V fuera de rango 0..7."},
    {"MB10.5", "", "Dirección bit no debe incluir B/W/D."},
    {"M10.8", "", "Bit fuera de rango 0..7."},
    {"DB1.DBX10", "", "DBX requiere bit 0..7, por ejemplo DB1.DBX10.3."},
    {"DB1.DBX10.8", "", "DBX requiere bit 0..7, por ejemplo DB1.DBX10.3."},
    {"DB1.DBW10.1", "", "Sólo DBX admite .bit."},
    {"AI0.1", "", kUnrecognised},
    {"%%MW20", "", kUnrecognised},
    {"DB1:20", "", kUnrecognised},
    {"X10", "", kUnrecognised},
    {"MW", "", kUnrecognised},
    {"DB70000.DBW0", "", kUnrecognised},
    {"MW99999999999", "", kUnrecognised},
    {"M10.5", "INT", "Dirección bit requiere BOOL, no INT."},
    {"MB1", "WORD", "Dirección BYTE no es compatible con WORD."},
    {"MD0", "INT", "Dirección DWORD no es compatible con INT."},
    {"M0", "INT64", kUnsupportedInt64},
    {"MW0", "STRING [10]", "Tipo STRING S7 inválido. Usa STRING o STRING[longitud]."},
    {"DB1:0:STRING[0]", "", "STRING[n] requiere n entre 1 y 254."},
    {"DB1:0:STRING[255]", "", "STRING[n] requiere n entre 1 y 254."},
    {"V100:BOOL", "", "BOOL requiere bit_offset."},
    {"DB1:0:BOOL", "", "BOOL requiere bit_offset."},
    {"MW0:STRING", "", "Dirección WORD no es compatible con STRING[254]. Si la memoria contiene "
                       "un valor analógico RAW de 16 bits, usa INT/WORD (por ejemplo VW100:INT). "
                       "Si el PLC realmente guarda un REAL/DINT de 4 bytes, usa DWord (por ejemplo "
                       "VD100:REAL, DB1.DBD100:REAL o MD100:REAL)."},
};

TEST(S7Address, BadAddressesFailWithTheirMessage) {
    for (const BadCase& c : kBad) {
        SCOPED_TRACE(std::string(c.address) + " / " + c.tag_type);
        try {
            parse_s7_address(c.address, c.tag_type);
            // Records the failure and lets the loop go on to the next row; FAIL would leave the
            // test here.
            ADD_FAILURE() << "parsed";
        } catch (const InvalidValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Normalising does not validate: INT64 and TEXT come back unchanged and are refused only when
// their size is asked for. Lengths are read as numbers, so string[007] becomes STRING[7], which
// takes 7 + 2 = 9 bytes.
TEST(S7Address, TypesNormaliseWithAliasesAndStringLengths) {
    struct Case {
        const char* in;
        const char* out;
        int size;  // 0: size refused
    } cases[] = {
        {" float ", "REAL", 4}, {"UDINT", "DWORD", 4}, {"bit", "BOOL", 1},   {"USINT", "BYTE", 1},
        {"float64", "LREAL", 8}, {"STRING", "STRING[254]", 256}, {"string[007]", "STRING[7]", 9},
        {"ULINT", "ULINT", 8}, {"INT64", "INT64", 0}, {"TEXT", "TEXT", 0}, {"", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(normalize_s7_type(c.in), c.out);
        if (c.size) {
            EXPECT_EQ(s7_type_size(c.in), c.size);
        } else {
            EXPECT_THROW(s7_type_size(c.in), InvalidValueError);
        }
    }
    try {
        s7_type_size("int64");
        FAIL();
    } catch (const InvalidValueError& e) {
        // Only the start is compared. The message repeats the type as the caller wrote it, here in
        // lower case.
        EXPECT_EQ(std::string(e.what()).rfind("Tipo S7 no soportado: int64. Usa BOOL", 0), 0u);
    }
}

// Taking ints lets a row mix hex values and character literals. The cast keeps the low eight bits,
// so values should stay within 0..255.
S7Bytes bytes(std::initializer_list<int> v) {
    S7Bytes out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(S7Codec, DecodesEveryType) {
    // Numbers are big-endian: FF 38 is 65336 as WORD and 65336 - 65536 = -200 as INT. Bytes beyond
    // the type's size are ignored, as in the BYTE row. A string starts with its capacity and its
    // used length; the text is cut to the smallest of these and the bytes present, so header 5, 20
    // yields ABCDE and header 10, 10 with two characters yields AB.
    struct Case {
        S7Bytes data;
        const char* type;
        int bit;
        Json expected;
    } cases[] = {
        {bytes({0xFF, 0x38}), "INT", -1, -200},
        {bytes({0xFF, 0x38}), "WORD", -1, 65336},
        {bytes({0x41, 0x20, 0x00, 0x00}), "REAL", -1, 10.0},
        {bytes({0x81}), "BOOL", 0, true},
        {bytes({0x81}), "BOOL", 3, false},
        {bytes({0x80}), "SBYTE", -1, -128},
        {bytes({0x80, 0xFF}), "BYTE", -1, 128},
        {bytes({0xFF, 0xFF, 0xFF, 0xFE}), "DINT", -1, -2},
        {bytes({0xFF, 0xFF, 0xFF, 0xFE}), "DWORD", -1, 4294967294LL},
        {bytes({0x80, 0, 0, 0, 0, 0, 0, 0}), "LINT", -1, std::numeric_limits<std::int64_t>::min()},
        {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "ULINT", -1,
         std::numeric_limits<std::uint64_t>::max()},
        {bytes({0x3F, 0xF8, 0, 0, 0, 0, 0, 0}), "LREAL", -1, 1.5},
        {bytes({5, 20, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}), "STRING[10]", -1, "ABCDE"},
        {bytes({10, 10, 'A', 'B'}), "STRING[10]", -1, "AB"},
        {bytes({4, 2, 0xF1, 'o'}), "STRING[4]", -1, "ño"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.expected.dump());
        std::optional<int> bit;
        // The table writes -1 for "no bit"; the codec expects an empty optional instead.
        if (c.bit >= 0) bit = c.bit;
        Json got = decode_s7_value(c.data, c.type, bit);
        EXPECT_EQ(got, c.expected);
    }
    // The length byte counts bytes, not characters: two bytes here make one character.
    EXPECT_EQ(decode_s7_value(bytes({4, 2, 0xC3, 0xB1}), "STRING[4]", std::nullopt, "utf-8"), "ñ");
    // A byte that is not valid UTF-8 becomes the replacement character U+FFFD instead of raising
    // an error.
    EXPECT_EQ(decode_s7_value(bytes({4, 1, 0xFF}), "STRING[4]", std::nullopt, "utf-8"), "\xEF\xBF\xBD");
    // Byte 0x80 is the euro sign in cp1252, and the result is returned as UTF-8.
    EXPECT_EQ(decode_s7_value(bytes({4, 1, 0x80}), "STRING[4]", std::nullopt, "cp1252"), "\xE2\x82\xAC");
}

TEST(S7Codec, DecodeRefusals) {
    // A STRING needs at least its two header bytes, so a single byte is refused. The last row has
    // a used length of 0, which shows that an unknown encoding is refused even with no text to
    // convert.
    struct Case {
        S7Bytes data;
        const char* type;
        std::optional<int> bit;
        const char* encoding;
        const char* message;
    } cases[] = {
        {bytes({0xFF}), "INT", std::nullopt, "latin-1",
         "Datos insuficientes para INT: 1 byte(s), se requieren 2."},
        {bytes({0x01}), "BOOL", std::nullopt, "latin-1", "BOOL requiere bit_offset."},
        {bytes({}), "BOOL", 0, "latin-1", "Datos insuficientes para BOOL: 0 byte(s), se requieren 1."},
        {bytes({4}), "STRING[4]", std::nullopt, "latin-1", "STRING S7 incompleto."},
        {bytes({1, 2}), "INT64", std::nullopt, "latin-1", "Codec S7 no soporta INT64."},
        {bytes({4, 0}), "STRING[4]", std::nullopt, "klingon", "Codificación de texto no soportada: klingon."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            decode_s7_value(c.data, c.type, c.bit, c.encoding);
            ADD_FAILURE() << "decoded";
        } catch (const InvalidValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(S7Codec, EncodesEveryTypeAndKeepsNeighbourBits) {
    // These buffers are declared before the table because its rows keep pointers to them.
    S7Bytes b81 = bytes({0x81});
    S7Bytes header3 = bytes({3});
    S7Bytes header0 = bytes({0});
    // Setting bit 3 of 0x81 gives 0x89, clearing bit 0 gives 0x80, and the text "0" counts as
    // false, so bit 7 is cleared to leave 0x01. Fractions are cut towards zero: 12.9 gives 12 and
    // -12.9 gives -12, which is FF F4. A character the encoding lacks is written as a question
    // mark.
    struct Case {
        Json value;
        const char* type;
        // What the PLC holds now. BOOL needs it to keep the other seven bits. STRING takes its
        // capacity from the first byte: with 3 there, ABCDEF is cut to ABC though the type says 4,
        // and the result is still padded to 6 bytes. A capacity of 0 falls back to the declared
        // length.
        const S7Bytes* current;
        std::optional<int> bit;
        S7Bytes expected;
    } cases[] = {
        {true, "BOOL", &b81, 3, bytes({0x89})},
        {false, "BOOL", &b81, 0, bytes({0x80})},
        {"0", "BOOL", &b81, 7, bytes({0x01})},
        {"ABCDEF", "STRING[4]", nullptr, std::nullopt, bytes({4, 4, 'A', 'B', 'C', 'D'})},
        {"ABCDEF", "STRING[4]", &header3, std::nullopt, bytes({3, 3, 'A', 'B', 'C', 0})},
        {"AB", "STRING[4]", &header0, std::nullopt, bytes({4, 2, 'A', 'B', 0, 0})},
        {"ñ€", "STRING[3]", nullptr, std::nullopt, bytes({3, 2, 0xF1, '?', 0})},
        {12.9, "INT", nullptr, std::nullopt, bytes({0x00, 0x0C})},
        {-12.9, "INT", nullptr, std::nullopt, bytes({0xFF, 0xF4})},
        {" -2 ", "DINT", nullptr, std::nullopt, bytes({0xFF, 0xFF, 0xFF, 0xFE})},
        {true, "BYTE", nullptr, std::nullopt, bytes({1})},
        {"18446744073709551615", "ULINT", nullptr, std::nullopt,
         bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {10.0, "REAL", nullptr, std::nullopt, bytes({0x41, 0x20, 0, 0})},
        {"1.5", "LREAL", nullptr, std::nullopt, bytes({0x3F, 0xF8, 0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value.dump());
        EXPECT_EQ(encode_s7_value(c.value, c.type, c.current, c.bit), c.expected);
    }
}

TEST(S7Codec, EncodeRefusesWhatDoesNotFit) {
    // An empty buffer must be refused just like a null pointer, since neither has a byte to merge
    // the bit into.
    S7Bytes none;
    // Numbers and text differ: the number 12.9 is truncated by the encoder, but the text "12.5" is
    // refused for INT. The REAL row uses 1e39 because the largest 32-bit float is about 3.4e38,
    // although a double holds it easily.
    struct Case {
        Json value;
        const char* type;
        const S7Bytes* current;
        std::optional<int> bit;
        const char* message;  // "" = any message
    } cases[] = {
        {40000, "INT", nullptr, std::nullopt, "Valor 40000 fuera de rango para INT (-32768..32767)."},
        {-1, "WORD", nullptr, std::nullopt, "Valor -1 fuera de rango para WORD (0..65535)."},
        {256.0, "BYTE", nullptr, std::nullopt, "Valor 256 fuera de rango para BYTE (0..255)."},
        {1e30, "LINT", nullptr, std::nullopt, ""},
        {"12.5", "INT", nullptr, std::nullopt, "Valor entero inválido para INT: '12.5'."},
        {std::nan(""), "DINT", nullptr, std::nullopt, ""},
        {std::numeric_limits<double>::infinity(), "INT", nullptr, std::nullopt, ""},
        {1e39, "REAL", nullptr, std::nullopt, "Valor 1e+39 fuera de rango para REAL."},
        {"abc", "REAL", nullptr, std::nullopt, "Valor real inválido para REAL: 'abc'."},
        {true, "BOOL", nullptr, 3, "Escritura BOOL requiere el byte actual para preservar bits vecinos."},
        {true, "BOOL", &none, 3, "Escritura BOOL requiere el byte actual para preservar bits vecinos."},
        {true, "BOOL", nullptr, std::nullopt, "BOOL requiere bit_offset."},
        {1, "INT64", nullptr, std::nullopt, "Codec S7 no soporta INT64."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.value.dump());
        try {
            encode_s7_value(c.value, c.type, c.current, c.bit);
            ADD_FAILURE() << "encoded";
        } catch (const InvalidValueError& e) {
            // Rows with an empty message still require InvalidValueError; only the wording is left
            // open.
            if (*c.message) {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
}

TEST(S7Codec, ValuesEqualUsesTheTypesComparison) {
    // REAL allows a gap that grows with the value: 0.00009 passes at 100, while near zero
    // 0.0000009 passes and 0.000002 does not. This lets 1.2 match its 32-bit rounding. Two NaNs
    // count as equal, unlike with the plain operator. BOOL compares truth, so false matches empty
    // text. A string that was cut to fit does not match its longer source, and an unknown type
    // name does not throw.
    struct Case {
        Json expected;
        Json actual;
        const char* type;
        bool equal;
    } cases[] = {
        {100.0, 100.00009, "REAL", true},
        {0.0, 0.0000009, "REAL", true},
        {0.0, 0.000002, "REAL", false},
        {1.2, static_cast<double>(1.2f), "REAL", true},
        {std::nan(""), std::nan(""), "REAL", true},
        {"x", "x", "LREAL", true},
        {nullptr, 1.0, "REAL", false},
        {true, 1, "BOOL", true},
        {false, "", "BOOL", true},
        {5, 5, "INT", true},
        {5, 0, "INT", false},
        {"ABCDEFGH", "ABCD", "STRING[4]", false},
        {1, 1, "no such type [", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.expected.dump() + " vs " + c.actual.dump());
        EXPECT_EQ(s7_values_equal(c.expected, c.actual, c.type), c.equal);
    }
}

// The conversions agree with the encoder: 12.9 as INT is 12, the same number the encoding test
// expects as bytes 00 0C. A number meant for a STRING becomes its text.
TEST(S7Codec, ExpectedValueOfMessages) {
    EXPECT_EQ(s7_expected_value(12.9, "INT"), 12);
    EXPECT_EQ(s7_expected_value("off", "BOOL"), false);
    EXPECT_EQ(s7_expected_value(7, "STRING[4]"), "7");
}

}  // namespace
}  // namespace orva
