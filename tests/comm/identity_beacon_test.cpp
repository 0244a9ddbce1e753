// Identity beacon:
//  - port and interval defaults and clamping;
//  - the exact datagram, non-ASCII characters escaped;
//  - the thread sends at once and then every interval to a loopback receiver (never the
//    broadcast address), under its own name, and stops promptly;
//  - a failed send leaves the rhythm alone; stop on the beacon's own thread does not wait.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <thread>

#include "comm/identity_beacon.h"

namespace orva {
namespace {

using Clock = std::chrono::steady_clock;

// A UDP socket on 127.0.0.1 at a free port.
class LoopbackReceiver {
public:
    // Port 0 lets the kernel pick a free port, and getsockname reads the choice back in network
    // order, hence the ntohs. The socket is bound from here on, so a datagram that arrives before
    // receive() is called waits in its buffer.
    LoopbackReceiver() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~LoopbackReceiver() { ::close(fd_); }
    int port() const { return port_; }
    // One datagram within `timeout_ms`, or "" when none came.
    std::string receive(int timeout_ms) {
        // 1300 ms splits into 1 s and 300000 us. The timeout must stay above 0, because a zero
        // timeval makes recv wait without limit.
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[2048];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

OrvaHmiIdentityBeacon::Options loopback(int port, double interval_s = 1.0) {
    OrvaHmiIdentityBeacon::Options o;
    o.port = port;
    o.interval_s = interval_s;
    o.destination = "127.0.0.1";
    return o;
}

// Zero selects the default, while other values outside the range move to the nearest limit: port
// 80 becomes 1024, 70000 becomes 65535, and 900 s becomes 300 s. Negative values count as too
// small, not as unset.
TEST(IdentityBeacon, PortAndIntervalDefaultsAndClamping) {
    struct Case {
        int port;
        double interval;
        int want_port;
        double want_interval;
    } cases[] = {
        {0, 0.0, 49671, 5.0}, {80, 0.2, 1024, 1.0}, {70000, 900.0, 65535, 300.0},
        {-5, -1.0, 1024, 1.0}, {50000, 2.5, 50000, 2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        OrvaHmiIdentityBeacon::Options o;
        o.port = c.port;
        o.interval_s = c.interval;
        OrvaHmiIdentityBeacon b(o);
        EXPECT_EQ(b.port(), c.want_port);
        EXPECT_DOUBLE_EQ(b.interval_s(), c.want_interval);
    }
    OrvaHmiIdentityBeacon defaults(OrvaHmiIdentityBeacon::Options{});
    EXPECT_EQ(defaults.port(), 49671);
    EXPECT_DOUBLE_EQ(defaults.interval_s(), 5.0);
    EXPECT_TRUE(defaults.enabled());
}

// Comparing the whole string pins the key order and the absence of spaces as well as the values.
// Without a state_provider, profile, peer and device are expected empty.
TEST(IdentityBeacon, PayloadIsTheMagicLineAndCompactAsciiJson) {
    OrvaHmiIdentityBeacon::Options o;
    o.version = "7.6.21-r57";
    EXPECT_EQ(OrvaHmiIdentityBeacon(o).payload(),
              "ORVA_STUDIO_HMI\n{\"schema\":\"ORVA_DISCOVERY_V1\",\"identity\":\"ORVA_STUDIO_HMI\","
              "\"role\":\"HMI_OP\",\"service\":\"S7\",\"profile\":\"\",\"peer\":\"\",\"device\":\"\","
              "\"version\":\"7.6.21-r57\"}");

    // The ñ is U+00F1 and fits one escape. The emoji is U+1F600 and needs a surrogate pair:
    // 0x1F600 - 0x10000 = 0xF600, whose upper ten bits give d83d and lower ten de00.
    o.state_provider = [] { return IdentityState{"10.0.0.5", "S7_200_BASIC", "", "Caldera ñ 😀"}; };
    EXPECT_EQ(OrvaHmiIdentityBeacon(o).payload(),
              "ORVA_STUDIO_HMI\n{\"schema\":\"ORVA_DISCOVERY_V1\",\"identity\":\"ORVA_STUDIO_HMI\","
              "\"role\":\"HMI_OP\",\"service\":\"S7\",\"profile\":\"S7_200_BASIC\",\"peer\":\"10.0.0.5\","
              "\"device\":\"Caldera \\u00f1 \\ud83d\\ude00\",\"version\":\"7.6.21-r57\"}");
}

TEST(IdentityBeacon, ThreadSendsAtOnceThenEveryIntervalAndStopsPromptly) {
    LoopbackReceiver rx;
    auto options = loopback(rx.port(), 1.0);
    options.state_provider = [] { return IdentityState{"127.0.0.1", "RACK_SLOT", "HMI_OP", "Línea 1"}; };
    OrvaHmiIdentityBeacon beacon(options);

    const auto t0 = Clock::now();
    beacon.start();
    EXPECT_TRUE(beacon.running());
    beacon.start();  // a second start while running changes nothing
    // 800 ms is below the 1 s interval, so a datagram received here is the immediate one.
    std::string first = rx.receive(800);
    const auto t1 = Clock::now();
    ASSERT_FALSE(first.empty());
    EXPECT_LT(t1 - t0, std::chrono::milliseconds(500));
    EXPECT_NE(first.find("\"profile\":\"RACK_SLOT\""), std::string::npos);
    EXPECT_NE(first.find("L\\u00ednea 1"), std::string::npos);

    // The thread carries its name (Linux keeps its first 15 bytes).
    bool named = false;
    // This has to run before stop(), while the thread still has its entry under /proc/self/task.
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name == std::string(IDENTITY_BEACON_THREAD_NAME).substr(0, 15)) named = true;
        }
        closedir(dir);
    }
    EXPECT_TRUE(named);

    std::string second = rx.receive(2000);
    const auto t2 = Clock::now();
    ASSERT_FALSE(second.empty());
    // The bound leaves 200 ms for jitter. It also catches a second thread from the repeated
    // start(), whose own immediate datagram would arrive well before the interval is over.
    EXPECT_GT(t2 - t1, std::chrono::milliseconds(800));
    EXPECT_EQ(second, first);  // the state did not change

    // With a 1 s interval, ending within 300 ms means stop() cuts the wait short. The 1300 ms of
    // silence checked next exceed one interval, so a thread left running would show.
    const auto s0 = Clock::now();
    beacon.stop();
    EXPECT_LT(Clock::now() - s0, std::chrono::milliseconds(300));
    EXPECT_FALSE(beacon.running());
    EXPECT_TRUE(rx.receive(1300).empty());

    beacon.start();  // a new thread after a stop
    EXPECT_FALSE(rx.receive(800).empty());
    beacon.stop();
}

TEST(IdentityBeacon, DisabledNeverSendsAndFailedSendsKeepTheRhythm) {
    LoopbackReceiver rx;
    auto off = loopback(rx.port());
    off.enabled = false;
    OrvaHmiIdentityBeacon disabled(off);
    EXPECT_FALSE(disabled.send_once());
    disabled.start();
    EXPECT_FALSE(disabled.running());
    EXPECT_TRUE(rx.receive(300).empty());

    // The same receiver does get a datagram from an enabled beacon, so the silence above comes
    // from the flag and not from the socket.
    auto on = loopback(rx.port());
    EXPECT_TRUE(OrvaHmiIdentityBeacon(on).send_once());
    EXPECT_FALSE(rx.receive(500).empty());

    // No usable destination: every send fails, and the thread goes on asking for its state.
    std::atomic<int> asked{0};
    auto broken = loopback(rx.port(), 1.0);
    broken.destination = "not-an-address";
    broken.state_provider = [&asked] {
        ++asked;
        return IdentityState{};
    };
    OrvaHmiIdentityBeacon failing(broken);
    EXPECT_FALSE(failing.send_once());
    // Discards what send_once added. In 1300 ms the thread should ask at about 0 and 1000 ms,
    // which gives the 2 expected below.
    asked = 0;
    failing.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    failing.stop();
    EXPECT_GE(asked.load(), 2);
}

TEST(IdentityBeacon, StopOnItsOwnThreadReturnsWithoutWaiting) {
    LoopbackReceiver rx;
    std::atomic<long long> stop_ms{-1};
    OrvaHmiIdentityBeacon* self = nullptr;
    auto options = loopback(rx.port(), 1.0);
    // On the beacon's thread, a stop() that joined would wait for itself. The stop_ms test limits
    // this to one stop(), and self stays null until the beacon is constructed.
    options.state_provider = [&] {
        if (stop_ms < 0 && self) {
            const auto t = Clock::now();
            self->stop();
            stop_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
        }
        return IdentityState{};
    };
    // Declared after the locals its provider refers to, so it is destroyed before them.
    OrvaHmiIdentityBeacon beacon(options);
    self = &beacon;
    beacon.start();
    // The datagram whose state was being asked for still goes out, although stop() was called
    // while it was prepared.
    EXPECT_FALSE(rx.receive(800).empty());
    for (int i = 0; i < 50 && stop_ms < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GE(stop_ms.load(), 0);
    EXPECT_LT(stop_ms.load(), 100);
    EXPECT_TRUE(rx.receive(1300).empty());  // the thread ended after that send
}

}  // namespace
}  // namespace orva
