// Cutting UTF-8 text by code points: ASCII, two-, three- and four-byte characters, short texts.
#include "core/base/strings.h"

#include <gtest/gtest.h>

namespace orva {
namespace {

TEST(Strings, FirstCodePoints) {
    const struct { std::string text; std::size_t count; std::string expected; } cases[] = {
        {"abcdef", 3, "abc"},
        {"abc", 3, "abc"},
        {"ab", 5, "ab"},
        {"", 2, ""},
        {"abc", 0, ""},
        {"ñandú", 4, "ñand"},
        {"€€€", 2, "€€"},
        {"a😀b", 2, "a😀"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(first_code_points(c.text, c.count), c.expected);
    }
}

}  // namespace
}  // namespace orva
