// UTF-8 helpers: repair of malformed text and cuts by code point / UTF-16 unit.
#include "core/base/utf8.h"

#include <gtest/gtest.h>

namespace orva {
namespace {

TEST(Utf8, RepairsMalformedText) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"plain \xC3\xB1", "plain \xC3\xB1"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong lead, lone continuation
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"x\xE2\x82", "x\xEF\xBF\xBD"},                   // cut-off tail
        {"\xF0\x9F\x9A\x80", "\xF0\x9F\x9A\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(to_valid_utf8(c.in), c.out);
        EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.in)));
    }
}

TEST(Utf8, CutsByCodePointAndUtf16Unit) {
    const std::string text = "\xC3\xB1" "a\xF0\x9F\x9A\x80" "b";  // ñ a 🚀 b
    EXPECT_EQ(utf8_length(text), 4u);
    EXPECT_EQ(utf8_prefix(text, 1), "\xC3\xB1");
    EXPECT_EQ(utf8_prefix(text, 3), "\xC3\xB1" "a\xF0\x9F\x9A\x80");
    EXPECT_EQ(utf8_prefix(text, 10), text);
    EXPECT_EQ(utf16_length(text), 5u);
    EXPECT_EQ(utf16_prefix(text, 3), "\xC3\xB1" "a");  // the rocket needs two units
    EXPECT_EQ(utf16_prefix(text, 4), "\xC3\xB1" "a\xF0\x9F\x9A\x80");
}

}  // namespace
}  // namespace orva
