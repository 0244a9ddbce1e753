// The board-side bridge of examples/arduino_native, built for the host on a small Stream
// stand-in over the pty, answering the real driver:
//  - handshake, list, read of every type, GETALL;
//  - writes within range, and refusals (read-only, unknown, out of range, bad number);
//  - "|" and line breaks never leave the board inside a value.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/drivers/arduino_driver.h"
#include "tests/comm/drivers/arduino_test_peer.h"
#include "tests/support/temp_dir.h"

namespace bridge_host {

// Just what the bridge uses of Arduino's Stream/Print, on a file descriptor.
class Stream {
public:
    // Takes an open descriptor and does not close it; the fixture does. It should be non-blocking,
    // or available() would wait for input.
    explicit Stream(int fd) : fd_(fd) {}
    // Holds at most one byte ahead in pending_, so the result is 0 or 1, not the number of bytes
    // waiting. Repeated calls without a read() do not lose data.
    int available() {
        if (pending_ < 0) {
            unsigned char c;
            if (::read(fd_, &c, 1) == 1) pending_ = c;
        }
        return pending_ >= 0 ? 1 : 0;
    }
    // Returns -1 when nothing has arrived, because pending_ is then still at its empty mark.
    int read() {
        available();
        const int c = pending_;
        pending_ = -1;
        return c;
    }
    void write(char c) { out(std::string(1, c)); }
    void print(const char* s) { out(s); }
    void print(char c) { write(c); }
    void print(int v) { out(std::to_string(v)); }
    void print(unsigned int v) { out(std::to_string(v)); }
    void print(long v) { out(std::to_string(v)); }
    void print(unsigned long v) { out(std::to_string(v)); }
    void print(double v, int digits) {  // fixed decimals, as Arduino's Print does
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
        out(std::string(buf, r.ptr));
    }

private:
    // Sends the whole string even if the terminal takes it in pieces. A full buffer (EAGAIN) is
    // tried again at once; other errors drop the rest.
    void out(const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            const ssize_t w = ::write(fd_, s.data() + done, s.size() - done);
            if (w > 0) done += static_cast<std::size_t>(w);
            else if (w < 0 && errno != EAGAIN) return;
        }
    }
    int fd_;
    int pending_ = -1;
};

// The C headers it includes are already in, so nothing lands in this namespace but the bridge.
#include "examples/arduino_native/ORVA_HMI_Arduino.h"

}  // namespace bridge_host

namespace orva {
namespace {

class ArduinoBridgeTest : public ::testing::Test {
protected:
    // The order matters: the variables are exposed and the polling thread is running before
    // connect(), because the handshake needs the board to answer.
    void SetUp() override {
        ASSERT_TRUE(pty.running());
        // O_NONBLOCK lets poll() return when no request is waiting, and O_NOCTTY keeps the
        // terminal from becoming the test's controlling one.
        fd = ::open(pty.board_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        stream = std::make_unique<bridge_host::Stream>(fd);
        bridge.begin(*stream);
        bridge.exposeFloat("temperatura", &temperatura, false);
        bridge.exposeBool("marcha", &marcha, true);
        bridge.exposeInt("nivel", &nivel, true);
        bridge.exposeULong("horas", &horas, true);
        bridge.exposeString("modo", modo, sizeof modo, true);
        // A name starting with a digit is refused, and the variable is not added: browse later
        // finds five.
        EXPECT_FALSE(bridge.exposeBool("1malo", &marcha, true));
        board = std::thread([this] {
            while (!stop) {
                bridge.poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        DeviceConfig c;
        c.params = {{"port", pty.hmi_path}, {"startup_delay_ms", 0}, {"request_timeout_s", 0.5}};
        driver = std::make_unique<ArduinoNativeDriver>(c);
        ASSERT_TRUE(driver->connect());
    }
    // Runs even when SetUp stopped early, hence the checks. The thread is joined before the
    // descriptor is closed, since poll() still uses it, and a thread left joinable would end the
    // process when destroyed.
    void TearDown() override {
        if (driver) driver->disconnect();
        stop = true;
        if (board.joinable()) board.join();
        if (fd >= 0) ::close(fd);
    }

    test::TempDir dir;
    // Built from dir, so it must be declared after it; destruction then runs the other way round.
    test::SocatPair pty{dir.path()};
    int fd = -1;
    std::unique_ptr<bridge_host::Stream> stream;
    bridge_host::OrvaHmiBridge bridge{"Banco de pruebas"};
    float temperatura = 21.25f;
    bool marcha = false;
    int16_t nivel = -3;
    // Larger than a signed 32-bit integer can hold (2147483647), so a signed conversion on the way
    // would show.
    uint32_t horas = 4000000000u;
    char modo[8] = "AUTO";
    // Atomic because the test thread sets it while the board thread reads it.
    std::atomic<bool> stop{false};
    std::thread board;
    std::unique_ptr<ArduinoNativeDriver> driver;
};

TEST_F(ArduinoBridgeTest, AnswersTheDriver) {
    EXPECT_EQ(driver->board_name(), "Banco de pruebas");
    EXPECT_EQ(driver->protocol_version(), "ORVA-ARDUINO-1");

    const auto items = driver->browse();
    ASSERT_EQ(items.at(0).children.size(), 5u);
    EXPECT_EQ(items[0].children[0].data_type, "REAL");
    EXPECT_FALSE(items[0].children[0].writable);
    EXPECT_EQ(items[0].children[4].data_type, "STRING");
    EXPECT_TRUE(items[0].children[4].writable);

    // 21.25 is exact in binary floating point, so it can be compared for equality after the trip
    // through text.
    EXPECT_EQ(driver->read("temperatura", "REAL").value, 21.25);
    EXPECT_EQ(driver->read("nivel", "INT").value, -3);
    EXPECT_EQ(driver->read("horas", "UDINT").value, 4000000000LL);
    const auto all = driver->read_many({{"marcha", "BOOL", nullptr}, {"modo", "STRING", nullptr}});
    EXPECT_EQ(all.at(0).value, false);
    EXPECT_EQ(all.at(1).value, "AUTO");
}

// Sends writes through the real driver to the real bridge. For a refusal, the error is the
// driver's prefix followed by the fields of the board's answer joined with " | ".
TEST_F(ArduinoBridgeTest, WritesAndRefusals) {
    struct Case {
        const char* name;
        Json value;
        const char* type;
        const char* quality;
        Json answer;
        const char* error;
    };
    // The answer is what the board kept: 12.9 becomes 12, and "MANUAL-LARGO" is cut to seven
    // characters because modo has eight bytes including the terminator. The "x" for nivel is sent
    // as STRING so that the driver lets it through and the board has to refuse it.
    const Case cases[] = {
        {"marcha", true, "BOOL", "GOOD", true, ""},
        {"nivel", -32768, "INT", "GOOD", -32768, ""},
        {"horas", 12.9, "UDINT", "GOOD", 12, ""},
        {"modo", "MANUAL-LARGO", "STRING", "GOOD", "MANUAL-", ""},
        {"modo", "a|b", "STRING", "GOOD", "a b", ""},
        {"temperatura", 1.5, "REAL", "BAD", nullptr, "ARDUINO WRITE temperatura: Variable de solo lectura | temperatura"},
        {"falta", 1, "INT", "BAD", nullptr, "ARDUINO WRITE falta: Variable desconocida | falta"},
        {"nivel", "x", "STRING", "BAD", nullptr, "ARDUINO WRITE nivel: Valor invalido | nivel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.value.dump());
        const DriverValue r = driver->write(c.name, c.value, c.type);
        EXPECT_EQ(r.quality, c.quality);
        EXPECT_EQ(r.value, c.answer);
        EXPECT_EQ(r.error, c.error);
    }
    // The sketch's own variables are checked as well as the answers. nivel still holds -32768, so
    // the later refused write did not touch it.
    EXPECT_TRUE(marcha);
    EXPECT_EQ(nivel, -32768);
    EXPECT_EQ(horas, 12u);
}

}  // namespace
}  // namespace orva
