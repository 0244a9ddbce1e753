// SHA-256 given in pieces equals the digest of the whole, whatever the cut; hexadecimal
// text both ways; PBKDF2-HMAC-SHA256 against published vectors.
#include <gtest/gtest.h>

#include "core/base/digest.h"
#include "core/base/errors.h"

namespace orva {
namespace {

TEST(Digest, PiecesGiveTheDigestOfTheWhole) {
    std::string bytes;
    // 7 is odd, so i * 7 % 256 runs through all 256 byte values before it repeats.
    for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7 % 256);
    // SHA-256 works on blocks of 64 bytes. Cuts of 63 make pieces straddle the blocks, 64 matches
    // them exactly, and the last cut gives everything in one call.
    for (std::size_t cut : {std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(4096), bytes.size()}) {
        SCOPED_TRACE(cut);
        Sha256 digest;
        // substr shortens the last piece by itself: with a cut of 4096 it holds the remaining 1696
        // bytes.
        for (std::size_t at = 0; at < bytes.size(); at += cut) digest.update(std::string_view(bytes).substr(at, cut));
        EXPECT_EQ(digest.hex(), sha256_hex(bytes));
    }
    Sha256 empty;
    EXPECT_EQ(empty.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Digest, HexBothWays) {
    // The length is given because the text starts with a NUL byte, where a plain literal would
    // end.
    EXPECT_EQ(hex_lower(std::string("\x00\x7f\xff", 3)), "007fff");
    EXPECT_EQ(hex_decode("007fFF"), std::string("\x00\x7f\xff", 3));
    EXPECT_EQ(hex_decode(""), std::string());
    // Odd lengths, letters past f and outer blanks are refused; nothing is trimmed.
    for (const char* bad : {"0", "0g", "zz", " 00", "00 "}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(hex_decode(bad));
    }
}

TEST(Digest, Pbkdf2Vectors) {
    EXPECT_EQ(hex_lower(pbkdf2_hmac_sha256("password", "salt", 1)),
              "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");
    EXPECT_EQ(hex_lower(pbkdf2_hmac_sha256("password", "salt", 4096)),
              "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
    // Zero rounds is an error, not an empty key.
    EXPECT_THROW(pbkdf2_hmac_sha256("password", "salt", 0), Error);
    EXPECT_TRUE(constant_time_equal("abc", "abc"));
    EXPECT_FALSE(constant_time_equal("abc", "abd"));
    EXPECT_FALSE(constant_time_equal("abc", "abcd"));
}

}  // namespace
}  // namespace orva
