// SHA-256 given in pieces equals the digest of the whole, whatever the cut.
#include <gtest/gtest.h>

#include "core/base/digest.h"

namespace orva {
namespace {

TEST(Digest, PiecesGiveTheDigestOfTheWhole) {
    std::string bytes;
    for (int i = 0; i < 100000; ++i) bytes += static_cast<char>(i * 7 % 256);
    for (std::size_t cut : {std::size_t(1), std::size_t(63), std::size_t(64), std::size_t(4096), bytes.size()}) {
        SCOPED_TRACE(cut);
        Sha256 digest;
        for (std::size_t at = 0; at < bytes.size(); at += cut) digest.update(std::string_view(bytes).substr(at, cut));
        EXPECT_EQ(digest.hex(), sha256_hex(bytes));
    }
    Sha256 empty;
    EXPECT_EQ(empty.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace orva
