// Ids and tokens: the prefixed id and lower-case hex forms, fresh values on every call,
// secure random bytes and URL-safe Base64 without padding.
#include "core/base/ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace orva {
namespace {

// The prefix is upper-cased, non-ASCII letters included, and the digit count is free: 40 digits is
// more than a single 16-byte value could supply. regex_match must cover the whole id, so extra
// characters fail.
TEST(Ids, PrefixedIdForm) {
    const struct { const char* prefix; int digits; const char* pattern; } cases[] = {
        {"BUTTON", 12, "BUTTON_[0-9A-F]{12}"},
        {"dev", 10, "DEV_[0-9A-F]{10}"},
        {"Grp", 8, "GRP_[0-9A-F]{8}"},
        {"válvula", 4, "VÁLVULA_[0-9A-F]{4}"},
        {"LONG", 40, "LONG_[0-9A-F]{40}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_TRUE(std::regex_match(new_prefixed_id(c.prefix, c.digits), std::regex(c.pattern)));
    }
}

TEST(Ids, FreshOnEveryCall) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) seen.insert(new_prefixed_id("ALM", 10));
    // The set drops duplicates, so 100 entries mean 100 different ids. Ten hexadecimal digits are
    // 40 bits, which makes a chance repeat among 100 negligible.
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_NE(random_hex_lower(16), random_hex_lower(16));
    EXPECT_NE(secure_random_bytes(32), secure_random_bytes(32));
}

TEST(Ids, LowerHex) {
    EXPECT_TRUE(std::regex_match(random_hex_lower(16), std::regex("[0-9a-f]{16}")));
    EXPECT_TRUE(std::regex_match(random_hex_lower(50), std::regex("[0-9a-f]{50}")));
    EXPECT_EQ(random_hex_lower(0), "");
}

TEST(Ids, SecureBytesAndUrlSafeBase64) {
    EXPECT_EQ(secure_random_bytes(0).size(), 0u);
    const std::string token = urlsafe_b64(secure_random_bytes(32));
    // 32 bytes are 256 bits, which take 43 characters of 6 bits each; padding would make it 44.
    EXPECT_EQ(token.size(), 43u);
    EXPECT_TRUE(std::regex_match(token, std::regex("[A-Za-z0-9_-]{43}")));
    EXPECT_EQ(urlsafe_b64("\xfb\xff"), "-_8");  // "+/8=" in the standard alphabet
    // The bits of 00 61 split into 0, 6 and 4, which are A, G and E. The explicit length keeps the
    // leading NUL.
    EXPECT_EQ(urlsafe_b64(std::string("\0a", 2)), "AGE");
    EXPECT_EQ(urlsafe_b64(""), "");
}

}  // namespace
}  // namespace orva
