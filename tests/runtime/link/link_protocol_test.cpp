// The link codec: framing, raw UTF-8, non-finite reals, malformed lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/base/errors.h"
#include "runtime/link/link_protocol.h"

namespace orva::link {
namespace {

TEST(LinkProtocol, EncodesOneCompactLineWithRawUtf8) {
    // The integer is 2^53 + 1, which a double can't hold: a codec that passed it through one would
    // give back 9007199254740992. U+2028 is a line separator in Unicode but not a '\n', so it can
    // stay raw without splitting the line.
    Json record{{"type", "tag"}, {"name", "Válvula\u2028A"}, {"meta", {{"value", 1.5}, {"big", 9007199254740993LL}}}};
    const std::string line = encode_message(record);
    EXPECT_EQ(line, "{\"type\":\"tag\",\"name\":\"Válvula\u2028A\",\"meta\":{\"value\":1.5,\"big\":9007199254740993}}\n");
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    const Json back = decode_line(std::string_view(line).substr(0, line.size() - 1));
    EXPECT_EQ(back, record);
    EXPECT_EQ(back["meta"]["big"].get<long long>(), 9007199254740993LL);
}

TEST(LinkProtocol, NonFiniteRealsGoOutAsNull) {
    // JSON has no spelling for NaN or infinity, so null keeps the line readable by any parser, at
    // the cost of losing which of the two it was.
    Json record{{"type", "tag"}, {"a", std::nan("")}, {"b", std::numeric_limits<double>::infinity()}};
    EXPECT_EQ(encode_message(record), "{\"type\":\"tag\",\"a\":null,\"b\":null}\n");
}

// A raw newline inside the text would end the frame early. The single '\n' must be the last byte,
// and decoding has to restore the original characters.
TEST(LinkProtocol, ControlCharactersAreEscapedSoTheLineStaysOne) {
    const std::string line = encode_message(Json{{"type", "error"}, {"error", "a\nb\rc"}});
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(decode_line(line)["error"], "a\nb\rc");
}

TEST(LinkProtocol, DecodeToleratesCrlfAndRefusesNonObjects) {
    EXPECT_EQ(decode_line("{\"type\":\"ping\"}\r")["type"], "ping");
    // Each text here is valid JSON, so the refusal must come from the check for an object, with
    // its exact message, and not from the parser.
    for (const char* text : {"[1,2]", "\"hello\"", "42", "null", "true"}) {
        SCOPED_TRACE(text);
        try {
            decode_line(text);
            FAIL() << "accepted";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "IPC message must be a JSON object");
        }
    }
    // These fail for different reasons: nothing to parse, cut-off or broken syntax, bytes that are
    // not UTF-8, text after the object, and the NaN and -Infinity literals that JSON doesn't have.
    for (const char* text : {"", "{", "{\"type\":}", "\xff\xfe", "{\"a\":1} x",
                             "{\"type\":\"write\",\"tag\":\"\",\"value\":NaN}",
                             "{\"type\":\"write\",\"value\":-Infinity}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decode_line(text), Error);
    }
}

TEST(LinkProtocol, FieldTextConvertsNonText) {
    const Json record{{"s", "x"}, {"n", nullptr}, {"i", 12}, {"r", 1.5}, {"t", true}, {"f", false}};
    // A null field and a missing key both give empty text, so a caller can't tell them apart by
    // the result.
    const std::pair<const char*, const char*> cases[] = {
        {"s", "x"}, {"n", ""}, {"i", "12"}, {"r", "1.5"}, {"t", "true"}, {"f", "false"}, {"missing", ""}};
    for (const auto& [key, expected] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(field_text(record, key), expected);
    }
}

}  // namespace
}  // namespace orva::link
