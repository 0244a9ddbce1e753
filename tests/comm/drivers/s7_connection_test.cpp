// S7 connection, against the Snap7 server on loopback (and a proxy where the wire matters):
//  - TSAP text forms, profile order by mode and learned profile, pause bounds;
//  - a session on RACK_SLOT with the exact TSAPs on the wire, the learned profile handed
//    to the owner once, connection_info with and without a session;
//  - profiles tried in order when the peer refuses, ending on S7_200_BASIC;
//  - the remote TSAP 0x2000 rule per mode;
//  - every profile failing gives one connection error naming each, with the adapter hint
//    when the peer closed the session;
//  - host text resolved before it reaches Snap7; the beacon tied to the session.
#include <gtest/gtest.h>

#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "comm/drivers/s7_driver.h"
#include "core/base/errors.h"
#include "tests/comm/drivers/s7_test_peer.h"

namespace orva {
namespace {

using test::S7TestServer;
using test::S7WireProxy;

// The driver with instant pauses (recorded) and the beacon aimed at loopback.
class TestS7Driver : public SiemensS7Driver {
public:
    using SiemensS7Driver::SiemensS7Driver;
    // Requested pauses in seconds, in call order. Tests read both how many there were and how long
    // each would have lasted.
    std::vector<double> pauses;

protected:
    // Returns at once, so trying several profiles costs no real waiting time.
    void pause(double seconds) override { pauses.push_back(seconds); }
    // Keeps the beacon's datagrams on this host, where BeaconRunsWhileTheSessionIsOpen can receive
    // them.
    std::string beacon_destination() const override { return "127.0.0.1"; }
};

// Works on its own copy of the config and returns it. A key in extra replaces the same key in
// params, which is how tests swap the server's port for the proxy's; other keys stay as they were.
DeviceConfig with_params(DeviceConfig d, const Json& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it) d.params[it.key()] = it.value();
    return d;
}

TEST(S7Connection, TsapTextForms) {
    // Dotted text is two hex bytes, high then low: "10.00" is 0x10 and 0x00, so 0x1000 = 4096, and
    // "2.1" is 0x0201. Plain digits are decimal, so "512" is 0x0200. A number above 16 bits keeps
    // its low 16: 0x12345 becomes 0x2345. Empty text and JSON null give the fallback, whereas
    // malformed text is an error and does not fall back.
    struct Case {
        Json value;
        int want;  // -1: conversion error
    } cases[] = {
        {"0x0200", 512}, {"02.00", 512}, {512, 512},    {"512", 512},   {"10.00", 4096},
        {" 0X1000 ", 4096}, {"2.1", 0x0201}, {0x12345, 0x2345}, {"", 0x0100}, {nullptr, 0x0100},
        {"1.2.3", -1},   {"0xZZ", -1},    {"abc", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        // A valid TSAP is between 0 and 0xFFFF, so -1 cannot clash with a real result.
        if (c.want < 0) {
            EXPECT_THROW(parse_s7_tsap(&c.value, 0x0100), InvalidValueError);
        } else {
            EXPECT_EQ(parse_s7_tsap(&c.value, 0x0100), c.want);
        }
    }
    // A null pointer is a different input from a pointer to JSON null, but it gives the fallback
    // too. The other fallback value shows that the result comes from the argument.
    EXPECT_EQ(parse_s7_tsap(nullptr, 0x1000), 0x1000);
}

TEST(S7Connection, ProfileOrderFollowsModeAndLearnedProfile) {
    using V = std::vector<std::string>;
    // The mode chooses the list, and a known learned profile then moves to the front without
    // appearing twice. Mode text is trimmed and its case ignored, and an unknown mode acts like an
    // empty one. The learned name s7_200_tsap counts as S7_200_OP, while an unknown learned name
    // changes nothing. In the last row the learned profile is added although RACK_SLOT alone would
    // not try it.
    struct Case {
        const char* mode;
        const char* learned;
        V want;
    } cases[] = {
        {"", "", {"RACK_SLOT", "S7_200_OP", "S7_200_BASIC"}},
        {"whatever", "", {"RACK_SLOT", "S7_200_OP", "S7_200_BASIC"}},
        {" rack_slot ", "", {"RACK_SLOT"}},
        {"TSAP", "", {"S7_200_OP"}},
        {"AMX_200", "", {"S7_200_OP", "S7_200_BASIC"}},
        {"S7_200_BASIC", "", {"S7_200_BASIC"}},
        {"", "s7_200_tsap", {"S7_200_OP", "RACK_SLOT", "S7_200_BASIC"}},
        {"", "S7_200_BASIC", {"S7_200_BASIC", "RACK_SLOT", "S7_200_OP"}},
        {"", "SOMETHING", {"RACK_SLOT", "S7_200_OP", "S7_200_BASIC"}},
        {"RACK_SLOT", "S7_200_BASIC", {"S7_200_BASIC", "RACK_SLOT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " / " + c.learned);
        EXPECT_EQ(s7_profile_order(c.mode, c.learned), c.want);
    }
}

TEST(S7Connection, PausesAreBounded) {
    // The setting is in milliseconds, the results in seconds. Missing and 0 both give 0.45. Other
    // values are held within limits: 50 ms is raised to 0.15, and 5000 ms is cut to 1.2 between
    // profiles and 1.5 before a reconnect. 1300 ms lies between the two upper limits, so only the
    // profile pause is cut.
    struct Case {
        Json settle;
        double profile;
        double reconnect;
    } cases[] = {
        {nullptr, 0.45, 0.45}, {0, 0.45, 0.45}, {5000, 1.2, 1.5}, {50, 0.15, 0.15}, {1300, 1.2, 1.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settle.dump());
        DeviceConfig d;
        // The null row leaves both keys out of params, so it tests a missing setting and not a
        // stored null.
        if (!c.settle.is_null()) {
            d.params["connect_profile_settle_ms"] = c.settle;
            d.params["scan_reconnect_settle_ms"] = c.settle;
        }
        SiemensS7Driver drv(d);
        EXPECT_DOUBLE_EQ(drv.profile_pause_s(), c.profile);
        EXPECT_DOUBLE_EQ(drv.reconnect_pause_s(), c.reconnect);
    }
}

TEST(S7Connection, RackSlotSessionWithExactTsapsAndLearnedProfile) {
    S7TestServer server;
    S7WireProxy proxy(server.port());
    // Rack and slot go into the remote TSAP as 0x0200 + rack * 0x20 + slot, here 0x0200 + 0x20 + 2
    // = 0x0222. The proxy sits in between so that the test can see the values actually sent.
    DeviceConfig d = with_params(server.device("Caldera"), {{"port", proxy.port()}, {"rack", 1}, {"slot", 2}});
    TestS7Driver drv(d);
    std::vector<Json> handed;
    // Keeps a copy of each call's params, so the number of calls can be checked as well as the
    // content.
    drv.set_params_hook([&](const Json& p) { handed.push_back(p); });

    ASSERT_TRUE(drv.connect());
    EXPECT_TRUE(drv.is_connected());
    ASSERT_EQ(proxy.connection_requests().size(), 1u);
    EXPECT_EQ(proxy.connection_requests()[0].local, 0x0100);
    EXPECT_EQ(proxy.connection_requests()[0].remote, 0x0222);
    EXPECT_EQ(drv.active_connection_profile(), "RACK_SLOT");
    EXPECT_EQ(drv.wire_connection_role(), "HMI_OP");
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0]["_last_good_connection_profile"], "RACK_SLOT");
    // The host is there too, so the owner receives more than the one learned key.
    EXPECT_EQ(handed[0]["host"], "127.0.0.1");

    Json info = drv.connection_info();
    EXPECT_EQ(info["wire_local_tsap"], "0x0100");
    EXPECT_EQ(info["wire_remote_tsap"], "0x0222");
    // The CPU details need a live session; the key list checked after the disconnect no longer has
    // them, nor the two wire TSAPs.
    EXPECT_TRUE(info.contains("cpu"));
    EXPECT_TRUE(info.contains("order_code"));
    EXPECT_EQ(info["rack"], 1);

    drv.disconnect();
    // A repeated disconnect must do no harm.
    drv.disconnect();
    EXPECT_FALSE(drv.is_connected());
    // A second session on the same profile hands nothing new to the owner.
    ASSERT_TRUE(drv.connect());
    // The profile that connected equals the one already learned, so the hook stays silent.
    // Otherwise each reconnect would report a change to the owner.
    EXPECT_EQ(handed.size(), 1u);
    drv.disconnect();

    info = drv.connection_info();
    std::vector<std::string> keys;
    for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
    // The vectors are compared in order, so a key that moves fails the test just like one that is
    // added or lost.
    EXPECT_EQ(keys, (std::vector<std::string>{"host", "rack", "slot", "port", "s7_200_v_mapping",
                                              "numeric_codec", "connection_profile", "wire_role",
                                              "identity", "identity_beacon", "identity_port",
                                              "scan_reconnects", "scan_safe_chunk_bytes"}));
    EXPECT_EQ(info["connection_profile"], "RACK_SLOT");
    EXPECT_EQ(info["s7_200_v_mapping"], "V → DB1");
    EXPECT_EQ(info["numeric_codec"], "ORVA raw big-endian");
    EXPECT_EQ(info["identity"], "ORVA_STUDIO_HMI");
    // The test server's device config has the beacon off; an empty config reports it as on, as the
    // next test shows.
    EXPECT_EQ(info["identity_beacon"], false);
    EXPECT_EQ(info["identity_port"], 49671);
    EXPECT_TRUE(info["scan_safe_chunk_bytes"].is_null());
}

TEST(S7Connection, InfoWithoutSessionUsesFallbacks) {
    DeviceConfig d;
    SiemensS7Driver drv(d);
    drv.disconnect();  // before any connect
    Json info = drv.connection_info();
    // The same 13 keys as after a disconnect, here filled from defaults because the config has no
    // params at all.
    EXPECT_EQ(info.size(), 13u);
    EXPECT_EQ(info["host"], "");
    EXPECT_EQ(info["rack"], 0);
    EXPECT_EQ(info["slot"], 1);
    EXPECT_EQ(info["port"], 102);
    // No profile has connected yet, so the name is empty, although the wire role already has its
    // default.
    EXPECT_EQ(info["connection_profile"], "");
    EXPECT_EQ(info["wire_role"], "HMI_OP");
    EXPECT_EQ(info["identity_beacon"], true);
    EXPECT_FALSE(drv.is_connected());
}

TEST(S7Connection, RefusedProfilesAreTriedInOrderUntilBasicConnects) {
    S7TestServer server;
    S7WireProxy proxy(server.port());
    // Refuses whatever does not ask for remote TSAP 0x1000, which among the three profiles only
    // S7_200_BASIC does.
    proxy.set_refuse([](const S7WireProxy::Tsaps& t) { return t.remote != 0x1000; });
    TestS7Driver drv(with_params(server.device(), {{"port", proxy.port()}}));
    Json learned;
    drv.set_params_hook([&](const Json& p) { learned = p["_last_good_connection_profile"]; });

    ASSERT_TRUE(drv.connect());
    auto crs = proxy.connection_requests();
    ASSERT_EQ(crs.size(), 3u);
    EXPECT_EQ(crs[0].local, 0x0100);
    EXPECT_EQ(crs[0].remote, 0x0201);
    EXPECT_EQ(crs[1].local, 0x1000);
    EXPECT_EQ(crs[1].remote, 0x0200);
    EXPECT_EQ(crs[2].local, 0x1000);
    EXPECT_EQ(crs[2].remote, 0x1000);
    // Three attempts but two pauses: each refused profile is followed by one, the successful one
    // is not.
    EXPECT_EQ(drv.pauses, (std::vector<double>{0.45, 0.45}));
    EXPECT_EQ(drv.active_connection_profile(), "S7_200_BASIC");
    EXPECT_EQ(drv.wire_connection_role(), "S7_BASIC");
    EXPECT_EQ(learned, "S7_200_BASIC");
    drv.disconnect();

    // The learned profile goes first next time, even in a mode without it.
    DeviceConfig again = drv.config;
    // The config copied from the first driver already carries the learned profile, since connect()
    // stored it there. Mode RACK_SLOT then gives the order S7_200_BASIC, RACK_SLOT.
    again.params["connection_mode"] = "RACK_SLOT";
    TestS7Driver second(again);
    ASSERT_TRUE(second.connect());
    // Three requests from the first driver plus one from this one: the first attempt connected, so
    // there was nothing to pause for either.
    EXPECT_EQ(proxy.connection_requests().size(), 4u);
    EXPECT_EQ(second.active_connection_profile(), "S7_200_BASIC");
    EXPECT_TRUE(second.pauses.empty());
}

TEST(S7Connection, AbortDuringAProfileTriesNoFurtherProfile) {
    S7TestServer server;
    S7WireProxy proxy(server.port());
    // The callback reads this while connect() is blocking the test's thread, so it runs on another
    // thread and the pointer has to be atomic. It stays null until the driver exists, because the
    // proxy is set up first.
    std::atomic<SiemensS7Driver*> target{nullptr};
    // The first profile's peer is slow to refuse; the abort arrives meanwhile.
    proxy.set_refuse([&](const S7WireProxy::Tsaps&) {
        // The abort is requested before the refusal goes back, so it is already in place when the
        // first attempt fails and the driver decides about the next profile.
        if (SiemensS7Driver* d = target.load()) d->request_abort();
        return true;
    });
    TestS7Driver drv(with_params(server.device(), {{"port", proxy.port()}}));
    target = &drv;
    EXPECT_THROW(drv.connect(), ConnectionError);
    EXPECT_EQ(proxy.connection_requests().size(), 1u);
    EXPECT_FALSE(drv.is_connected());
}

TEST(S7Connection, RemoteTsap2000BecomesOpTsapInAutoLikeModes) {
    S7TestServer server;
    S7WireProxy proxy(server.port());
    // Only the explicit TSAP mode sends a configured 0x2000 as written. The other two modes
    // replace it with 0x0200.
    struct Case {
        const char* mode;
        int want_remote;
    } cases[] = {{"TSAP", 0x2000}, {"AMX200", 0x0200}, {"S7_200_TSAP", 0x0200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The proxy is shared by the three cases and its list keeps growing, so each case counts
        // from here.
        const auto before = proxy.connection_requests().size();
        TestS7Driver drv(with_params(server.device(), {{"port", proxy.port()},
                                                        {"connection_mode", c.mode},
                                                        {"remote_tsap", "0x2000"},
                                                        {"local_tsap", "10.01"}}));
        Json learned;
        drv.set_params_hook([&](const Json& p) { learned = p["_last_good_connection_profile"]; });
        ASSERT_TRUE(drv.connect());
        auto crs = proxy.connection_requests();
        ASSERT_EQ(crs.size(), before + 1);
        EXPECT_EQ(crs.back().local, 0x1001);
        EXPECT_EQ(crs.back().remote, c.want_remote);
        // The same profile has two names: S7_200_TSAP is shown as the active one, while S7_200_OP
        // is what the owner gets to store.
        EXPECT_EQ(drv.active_connection_profile(), "S7_200_TSAP");
        EXPECT_EQ(drv.connection_info()["connection_profile"], "S7_200_TSAP");
        EXPECT_EQ(learned, "S7_200_OP");
        drv.disconnect();
    }
}

TEST(S7Connection, AllProfilesFailingGiveOneConnectionError) {
    // Nothing listens on a port taken from a closed server.
    int dead_port = 0;
    {
        // Leaving the block closes the server and frees its port, so connecting there is refused.
        S7TestServer gone;
        dead_port = gone.port();
    }
    // The malformed local TSAP makes RACK_SLOT fail while its settings are read, the other two
    // fail on the network. Both kinds of failure must end up in the same message, and the first
    // must not stop the later profiles.
    TestS7Driver drv(with_params(DeviceConfig(), {{"host", "127.0.0.1"}, {"port", dead_port},
                                                  {"orva_identity_beacon", true},
                                                  {"rack_slot_local_tsap", "1.2.3"}}));
    try {
        drv.connect();
        FAIL() << "connected";
    } catch (const ConnectionError& e) {
        const std::string text = e.what();
        // rfind with position 0 can match only at the start of the text, so this is a prefix
        // check. The rest depends on the wording of the network error.
        EXPECT_EQ(text.rfind("No se pudo establecer la sesión S7. RACK_SLOT: TSAP S7 inválido: '1.2.3'.; "
                             "S7_200_OP: ", 0), 0u)
            << text;
        EXPECT_NE(text.find("; S7_200_BASIC: "), std::string::npos);
        EXPECT_NE(text.find("Connection refused"), std::string::npos);
        // A refused TCP connection never reached a session, so the hint about occupied connections
        // would mislead here.
        EXPECT_EQ(text.find("AMX-200"), std::string::npos);
    }
    EXPECT_FALSE(drv.is_connected());
    // The beacon is switched on in the params, yet without a session it must not run.
    EXPECT_FALSE(drv.beacon_running());

    // A peer that closed the session: the hint about the adapter's two connections.
    const std::string hinted = s7_session_failure_text(
        {"RACK_SLOT: ISO : An error occurred during recv TCP : Connection closed by peer",
         "S7_200_OP: CLI : Job pending"});
    // The failures are joined with "; " and the hint follows after a single space, with no full
    // stop in between.
    EXPECT_EQ(hinted,
              "No se pudo establecer la sesión S7. RACK_SLOT: ISO : An error occurred during recv TCP : "
              "Connection closed by peer; S7_200_OP: CLI : Job pending El puerto S7 respondió pero "
              "rechazó/cerró la sesión. En AMX-200/224/226 Ethernet sólo hay 2 conexiones S7; si "
              "MicroWIN, Kepware, otro Runtime/HMI o un servicio ORVA ya ocupan esas sesiones, cierre "
              "uno y vuelva a probar.");
}

TEST(S7Connection, HostTextIsResolvedAndCheckedBeforeSnap7) {
    S7TestServer server;
    TestS7Driver by_name(with_params(server.device(), {{"host", "localhost"}}));
    ASSERT_TRUE(by_name.connect());
    by_name.disconnect();

    // Longer than the 253 characters a DNS name may have.
    const std::string too_long(300, 'a');
    for (const std::string& bad : {std::string("127.0.0.1 ; rm"), std::string("127.0.0.1\tx"), too_long}) {
        SCOPED_TRACE(bad);
        TestS7Driver drv(with_params(server.device(), {{"host", bad}}));
        try {
            drv.connect();
            FAIL() << "connected";
        } catch (const ConnectionError& e) {
            // No profile name stands before the host error: a bad host ends connect() before the
            // profiles are tried, which is also why no pause is recorded.
            EXPECT_EQ(std::string(e.what()).rfind("No se pudo establecer la sesión S7. Host S7 inválido: '", 0), 0u)
                << e.what();
        }
        EXPECT_TRUE(drv.pauses.empty());
    }
    // Spaces around the host are trimmed, unlike those inside it. In the short IPv4 form the last
    // number fills the remaining bytes, so 127.1 is 127.0.0.1.
    EXPECT_EQ(resolve_s7_host(" 127.1 "), "127.0.0.1");
}

TEST(S7Connection, BeaconRunsWhileTheSessionIsOpen) {
    int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(rx, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The port was left at 0 for bind, so the system picked a free one; getsockname reads it back
    // for the driver's config.
    socklen_t len = sizeof addr;
    ::getsockname(rx, reinterpret_cast<sockaddr*>(&addr), &len);
    // Limits recv to one second, so a beacon that never comes fails the test and does not hang it.
    timeval tv{1, 0};
    ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    S7TestServer server;
    TestS7Driver drv(with_params(server.device("Línea"), {{"orva_identity_beacon", true},
                                                          {"orva_identity_port", ntohs(addr.sin_port)}}));
    ASSERT_TRUE(drv.connect());
    EXPECT_TRUE(drv.beacon_running());
    char buf[1024];
    const ssize_t n = ::recv(rx, buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    const std::string got(buf, static_cast<std::size_t>(n));
    EXPECT_NE(got.find("\"role\":\"HMI_OP\",\"service\":\"S7\",\"profile\":\"RACK_SLOT\",\"peer\":\"127.0.0.1\","
                       "\"device\":\"L\\u00ednea\",\"version\":\"7.6.21-r57\""),
              std::string::npos)
        << got;
    EXPECT_EQ(drv.connection_info()["identity_port"], ntohs(addr.sin_port));
    drv.disconnect();
    EXPECT_FALSE(drv.beacon_running());
    ::close(rx);
}

}  // namespace
}  // namespace orva
