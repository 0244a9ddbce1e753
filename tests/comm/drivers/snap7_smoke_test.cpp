// The Snap7 library built from the npm sources runs: a server on 127.0.0.1 at a free high
// port with one registered data block, a client that writes bytes and reads them back.
#include <gtest/gtest.h>

#include <snap7.h>

#include "tests/support/net_helpers.h"
#include <array>
#include <cstring>

namespace {

TEST(Snap7Smoke, ServerAndClientExchangeBytesOnLoopback) {
    std::array<byte, 64> db1{};
    S7Object server = Srv_Create();
    ASSERT_NE(server, 0u);
    ASSERT_EQ(Srv_RegisterArea(server, srvAreaDB, 1, db1.data(), static_cast<int>(db1.size())), 0);

    int port = 0;
    int started = -1;
    for (int attempt = 0; attempt < 5 && started != 0; ++attempt) {
        port = orva::test::free_loopback_port();
        ASSERT_GT(port, 1024);
        word p = static_cast<word>(port);
        ASSERT_EQ(Srv_SetParam(server, p_u16_LocalPort, &p), 0);
        started = Srv_StartTo(server, "127.0.0.1");
    }
    ASSERT_EQ(started, 0) << "Snap7 server did not start";

    S7Object client = Cli_Create();
    word remote = static_cast<word>(port);
    ASSERT_EQ(Cli_SetParam(client, p_u16_RemotePort, &remote), 0);
    ASSERT_EQ(Cli_ConnectTo(client, "127.0.0.1", 0, 1), 0);

    std::array<byte, 4> out{0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(Cli_DBWrite(client, 1, 10, static_cast<int>(out.size()), out.data()), 0);
    std::array<byte, 4> back{};
    EXPECT_EQ(Cli_DBRead(client, 1, 10, static_cast<int>(back.size()), back.data()), 0);
    EXPECT_EQ(std::memcmp(out.data(), back.data(), out.size()), 0);
    EXPECT_EQ(db1[10], 0xDE);

    // A read past the registered area is refused, not answered with garbage.
    std::array<byte, 8> beyond{};
    EXPECT_NE(Cli_DBRead(client, 1, 60, static_cast<int>(beyond.size()), beyond.data()), 0);

    Cli_Disconnect(client);
    Cli_Destroy(&client);
    Srv_Stop(server);
    Srv_Destroy(&server);
}

}  // namespace
