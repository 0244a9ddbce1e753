// Arduino line codec:
//  - variable names: the accepted alphabet, the first character and the 64-character bound;
//  - every type alias, case and blanks, unknown and empty names;
//  - value coercion per type (BOOL words, integers through a real, reals, texts) and the
//    refusal of values that are no numbers;
//  - the wire form of written values, with the range refusal of the integer types;
//  - received lines: trimming, CR/LF, foreign output, bad UTF-8, empty fields, the length cap.
#include <gtest/gtest.h>

#include <cmath>

#include "comm/drivers/arduino_protocol.h"
#include "core/base/errors.h"

namespace orva {
namespace {

TEST(ArduinoProtocol, VariableNames) {
    struct Case {
        std::string name;
        bool ok;
    };
    // The names straddle each rule: digits, dots and hyphens pass inside a name but not as its
    // first character, and 64 characters pass where 65 fail. The refused "x|y" contains the field
    // separator, and "a\n" contains the line terminator, so either would break up a line that
    // carries it.
    const Case cases[] = {
        {"temperatura", true}, {"_x", true},        {"motor.speed-1", true}, {"A", true},
        {"1abc", false},       {"con blanco", false}, {"", false},           {".x", false},
        {"-x", false},         {"x|y", false},      {"ñandu", false},        {"a\n", false},
        {std::string(64, 'a'), true}, {std::string(65, 'a'), false},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ lets the loop go on after a failure, so the trace is what tells which case
        // failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_arduino_variable_name(c.name), c.ok);
    }
}

TEST(ArduinoProtocol, TypeAliases) {
    // Blanks are trimmed and case is folded before the lookup, so "  Float  " gives "REAL". An
    // unknown name is not refused but comes back in upper case ("custom" gives "CUSTOM"), and an
    // empty or blank one falls back to "REAL".
    const std::pair<const char*, const char*> cases[] = {
        {"BOOL", "BOOL"},     {"boolean", "BOOL"}, {"byte", "BYTE"},   {"UINT8", "BYTE"},
        {"int8", "SINT"},     {"SINT", "SINT"},    {"INT", "INT"},     {"int16", "INT"},
        {"uint", "WORD"},     {"UINT16", "WORD"},  {"WORD", "WORD"},   {"long", "DINT"},
        {"DINT", "DINT"},     {"INT32", "DINT"},   {"ulong", "DWORD"}, {"UDINT", "DWORD"},
        {"UINT32", "DWORD"},  {"DWORD", "DWORD"},  {"float", "REAL"},  {"REAL", "REAL"},
        {"double", "LREAL"},  {"LREAL", "LREAL"},  {"string", "STRING"},
        {"  Float  ", "REAL"}, {"custom", "CUSTOM"}, {"", "REAL"},     {"   ", "REAL"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(normalize_arduino_type(in), out);
    }
    // A null pointer counts as an empty name rather than an error.
    EXPECT_EQ(normalize_arduino_type(nullptr), "REAL");
}

TEST(ArduinoProtocol, Coercion) {
    struct Case {
        Json value;
        const char* type;
        Json expected;
    };
    // Text for BOOL is matched against a list of words, so "2" is false, while a number is true
    // when it is not zero, so 3 is true. Integers are read as a real and cut towards zero: "12.7"
    // gives 12 and "-12.7" gives -12, not -13. An unknown type such as "custom" is handled as
    // text, and an empty one as REAL.
    const Case cases[] = {
        {" Sí ", "BOOL", true},     {"HIGH", "BOOL", true},  {"yes", "BOOL", true},
        {"1", "BOOL", true},        {"false", "BOOL", false}, {"2", "BOOL", false},
        {"", "BOOL", false},        {3, "BOOL", true},        {0.0, "BOOL", false},
        {nullptr, "BOOL", false},   {"12.7", "INT", 12},      {"-12.7", "DINT", -12},
        {12.9, "BYTE", 12},         {true, "WORD", 1},        {" 1e3 ", "DWORD", 1000},
        {"7", "uint8", 7},          {"22.5", "FLOAT", 22.5},  {5, "LREAL", 5.0},
        {"abc", "STRING", "abc"},   {12, "STRING", "12"},     {true, "custom", "True"},
        {1.5, "", 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump() + " " + c.type);
        const Json got = coerce_arduino_value(c.value, c.type);
        EXPECT_EQ(got, c.expected);
        // The kind is checked apart from the value: an integer 5 returned where the real 5.0 is
        // expected must fail even if the two compare equal.
        EXPECT_EQ(got.type(), c.expected.type());
    }
    // The board prints non-finite floats as words.
    EXPECT_TRUE(std::isnan(coerce_arduino_value("nan", "REAL").get<double>()));
    // Infinity equals itself, so a plain comparison works here; NaN never does, hence the isnan
    // check above.
    EXPECT_EQ(coerce_arduino_value("-inf", "REAL").get<double>(), -INFINITY);
}

TEST(ArduinoProtocol, CoercionRefusesWhatIsNoNumber) {
    struct Case {
        Json value;
        const char* type;
        const char* message;
    };
    // The two messages separate what cannot be read as a number from what can but does not fit:
    // "inf" parses as a real, so for INT it is out of range, not non-numeric. Text is quoted in
    // the message, while null shows as None and numbers stay bare.
    const Case cases[] = {
        {"abc", "INT", "Valor no numérico para INT: 'abc'"},
        {nullptr, "REAL", "Valor no numérico para REAL: None"},
        {Json::array({1}), "DINT", "Valor no numérico para DINT: [1]"},
        {"inf", "INT", "Valor fuera de rango para INT: 'inf'"},
        {1e300, "DWORD", "Valor fuera de rango para DWORD: 1e+300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            coerce_arduino_value(c.value, c.type);
            // Reached only when the call returns without throwing. It records the failure and lets
            // the remaining cases run.
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            // Both sides are C strings, so EXPECT_EQ would compare pointers instead of text.
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ArduinoProtocol, WireForm) {
    struct Case {
        Json value;
        const char* type;
        const char* wire;
    };
    // Reals are written with up to ten significant digits and no trailing zeros: 1/3 becomes
    // 0.3333333333 and 100 stays "100". The exponent form starts below 0.0001 and when the integer
    // part needs more than ten digits, as 12345678900 does. -32768 and 4294967295 are the last
    // values their types accept. A bar inside a text goes out unescaped.
    const Case cases[] = {
        {true, "BOOL", "1"},          {"off", "BOOL", "0"},          {22.5, "REAL", "22.5"},
        {100, "REAL", "100"},         {0.00001, "REAL", "1e-05"},    {12345678900.0, "REAL", "1.23456789e+10"},
        {1.0 / 3.0, "LREAL", "0.3333333333"}, {0.0001, "REAL", "0.0001"}, {"12.7", "INT", "12"},
        {12.7, "INT", "12"},          {-32768, "INT", "-32768"},     {4294967295.0, "DWORD", "4294967295"},
        {"a|b", "STRING", "a|b"},     {"hola", "custom", "hola"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(arduino_wire_value(c.value, c.type), c.wire);
    }
}

TEST(ArduinoProtocol, WireRefusesValuesTheBoardCannotHold) {
    struct Case {
        Json value;
        const char* type;
        const char* message;
    };
    // The limit applies after the fraction is cut: -129.5 becomes -129, still below the SINT
    // minimum of -128. The message shows the value as it was given, not the cut one, and
    // 4294967296 is quoted because it came as text.
    const Case cases[] = {
        {40000, "INT", "Valor fuera de rango para INT: 40000"},
        {256, "BYTE", "Valor fuera de rango para BYTE: 256"},
        {-1, "WORD", "Valor fuera de rango para WORD: -1"},
        {-129.5, "SINT", "Valor fuera de rango para SINT: -129.5"},
        {"4294967296", "DWORD", "Valor fuera de rango para DWORD: '4294967296'"},
        {"x", "REAL", "Valor no numérico para REAL: 'x'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            arduino_wire_value(c.value, c.type);
            ADD_FAILURE() << "no error";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ArduinoProtocol, FramesSentLines) {
    EXPECT_EQ(arduino_frame_line("ORVA|HELLO"), "ORVA|HELLO\n");
    // Every trailing CR and LF is dropped before the single line feed is added, so a caller's own
    // line ending cannot produce a second, empty line.
    EXPECT_EQ(arduino_frame_line("ORVA|GET|x\r\n\r"), "ORVA|GET|x\n");
    EXPECT_EQ(arduino_frame_line(""), "\n");
}

TEST(ArduinoProtocol, ParsesReceivedLines) {
    using Fields = std::vector<std::string>;
    struct Case {
        std::string raw;
        // Empty means the line is not part of the protocol, which differs from a protocol line
        // whose fields are empty strings.
        std::optional<Fields> fields;
    };
    // The prefix is case-sensitive and needs at least one bar after it, so "ORVA" alone is
    // rejected while "ORVA||" gives two empty fields. A trailing empty field is kept, which is how
    // an empty STRING value arrives. Each invalid byte becomes its own U+FFFD (ef bf bd), so the
    // line survives with two of them.
    const Case cases[] = {
        {"ORVA|VAL|t|REAL|22.5\r\n", Fields{"ORVA", "VAL", "t", "REAL", "22.5"}},
        {"  ORVA|END  ", Fields{"ORVA", "END"}},
        {"ORVA|ERR", Fields{"ORVA", "ERR"}},
        {"ORVA|VAL|s|STRING|", Fields{"ORVA", "VAL", "s", "STRING", ""}},
        {"ORVA||", Fields{"ORVA", "", ""}},
        {"ORVA", std::nullopt},
        {"orva|END", std::nullopt},
        {"Temperatura: 22.5", std::nullopt},
        {"\r\n", std::nullopt},
        {"", std::nullopt},
        {"ORVA|VAL|s|STRING|\xff\xfe", Fields{"ORVA", "VAL", "s", "STRING", "\xef\xbf\xbd\xef\xbf\xbd"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(parse_arduino_line(c.raw), c.fields);
    }
    // A run of bytes without a line feed is cut at the cap.
    const std::string huge = "ORVA|VAL|s|STRING|" + std::string(2 * ARDUINO_MAX_LINE_BYTES, 'x');
    const auto cut = parse_arduino_line(huge);
    // ASSERT ends the test here, since the next line dereferences the optional.
    ASSERT_TRUE(cut);
    // The cap covers the whole line, not the field: "ORVA|VAL|s|STRING|" takes 18 bytes, and the
    // value gets what is left.
    EXPECT_EQ(cut->at(4).size(), ARDUINO_MAX_LINE_BYTES - 18);
}

TEST(ArduinoProtocol, ErrorMessageFields) {
    // The second argument is the index of the first field to join, so 2 skips "ORVA" and "ERR".
    EXPECT_EQ(arduino_join_fields({"ORVA", "ERR", "a", "b"}, 2), "a | b");
    // A start index equal to the number of fields gives an empty text, as for an ERR line with no
    // message.
    EXPECT_EQ(arduino_join_fields({"ORVA", "ERR"}, 2), "");
}

}  // namespace
}  // namespace orva
