// SingleInstance: one holder per port; the error names the port; close frees it.
#include <gtest/gtest.h>

#include "runtime/supervisor/single_instance.h"
#include "tests/support/net_helpers.h"

using orva::supervisor::SingleInstance;

TEST(SingleInstance, SecondHolderFailsNamingThePortAndCloseReleases) {
    const int port = orva::test::free_loopback_port();
    ASSERT_GT(port, 0);
    auto first = std::make_unique<SingleInstance>(port);
    const std::string error = orva::test::error_of([&] { SingleInstance second(port); });
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
    first->close();
    EXPECT_NO_THROW(SingleInstance again(port));
}
