// Arduino driver against a scripted board on a socat pseudo-terminal pair:
//  - settings fallbacks, candidate ports (AUTO in any case, score, plain text order);
//  - connect: handshake, wrong version, silence, missing port, AUTO search past dead
//    ports, no ports at all;
//  - read and write: exact lines on the wire, name refusals without an exchange, the
//    board's answer as the value, ERR texts, line breaks and out-of-range values refused;
//  - read_many: one GETALL, a missing variable, the GET fallback when END never comes;
//  - noise and garbage between answers; browse and connection_info;
//  - link loss: an unplugged board and a board that went silent count as disconnected.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "comm/driver_registry.h"
#include "comm/drivers/arduino_driver.h"
#include "comm/transport_errors.h"
#include "tests/comm/drivers/arduino_test_peer.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

using test::ScriptedBoard;

// Leaves the other fields of the configuration at their defaults, so a test depends on its params
// alone.
DeviceConfig device_with(const Json& params) {
    DeviceConfig c;
    c.driver = "ARDUINO_NATIVE";
    c.params = params;
    return c;
}

// Reads settings from loosely typed parameters. Missing or blank values take a default, and
// numbers outside the limits are moved to the nearest one. timeout_s falls back to the device's
// own timeout first.
TEST(ArduinoSettings, Fallbacks) {
    struct Case {
        Json params;
        Json device_timeout;
        ArduinoSettings expected;
    };
    // Arguments follow the order of the assignments below; the three last durations are handshake,
    // request and browse.
    auto s = [](std::string port, bool aut, std::int64_t baud, double t, std::int64_t delay, double hs,
                double req, double br) {
        ArduinoSettings x;
        x.port = port;
        x.auto_port = aut;
        x.baudrate = baud;
        x.timeout_s = t;
        x.startup_delay_ms = delay;
        x.handshake_timeout_s = hs;
        x.request_timeout_s = req;
        x.browse_timeout_s = br;
        return x;
    };
    // In the third row a blank timeout_s takes the device's 0.01, which is raised to 0.05, while a
    // startup delay of 0 is a real choice and stays. In the fourth, 99999 ms is cut to 8000 and a
    // handshake of 0.1 s is raised to 0.3. In the last, a handshake of 0 counts as not given and
    // yields 2.5, not the lower limit.
    const Case cases[] = {
        {Json::object(), 3.0, s("AUTO", true, 115200, 3.0, 1800, 2.5, 1.2, 4.0)},
        {Json::object(), 0, s("AUTO", true, 115200, 1.5, 1800, 2.5, 1.2, 4.0)},
        {{{"port", " auto "}, {"baudrate", 0}, {"timeout_s", ""}, {"startup_delay_ms", 0}}, 0.01,
         s("auto", true, 115200, 0.05, 0, 2.5, 1.2, 4.0)},
        {{{"port", " COM7 "}, {"baudrate", "9600"}, {"timeout_s", 0.2}, {"startup_delay_ms", 99999},
          {"handshake_timeout_s", 0.1}, {"request_timeout_s", 0.05}, {"browse_timeout_s", 0.1}},
         3.0, s("COM7", false, 9600, 0.2, 8000, 0.3, 0.05, 0.5)},
        {{{"port", ""}, {"startup_delay_ms", -5}, {"handshake_timeout_s", 0}, {"request_timeout_s", ""},
          {"browse_timeout_s", nullptr}},
         3.0, s("AUTO", true, 115200, 3.0, 0, 2.5, 1.2, 4.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        DeviceConfig d = device_with(c.params);
        d.timeout_s = c.device_timeout;
        const ArduinoSettings got = ArduinoSettings::from_config(d);
        // The port is trimmed but keeps its case: " auto " gives "auto", with auto_port carrying
        // the decision.
        EXPECT_EQ(got.port, c.expected.port);
        EXPECT_EQ(got.auto_port, c.expected.auto_port);
        EXPECT_EQ(got.baudrate, c.expected.baudrate);
        EXPECT_DOUBLE_EQ(got.timeout_s, c.expected.timeout_s);
        EXPECT_EQ(got.startup_delay_ms, c.expected.startup_delay_ms);
        EXPECT_DOUBLE_EQ(got.handshake_timeout_s, c.expected.handshake_timeout_s);
        EXPECT_DOUBLE_EQ(got.request_timeout_s, c.expected.request_timeout_s);
        EXPECT_DOUBLE_EQ(got.browse_timeout_s, c.expected.browse_timeout_s);
    }
}

// A port whose texts suggest a USB serial board scores 0 and is tried first; the rest score 1.
// Within a score the names are compared as plain text, so "COM10" comes before "COM2".
TEST(ArduinoPorts, CandidatesByScoreThenName) {
    const std::vector<ArduinoPortInfo> ports = {
        {"COM3", "USB Serial Device", "", "", ""},
        {"COM1", "Puerto de comunicaciones", "(Standard port types)", "", ""},
        {"COM10", "", "wch.cn", "", ""},
        {"ttyS0", "", "", "", ""},
        {"ttyACM0", "", "", "", "USB VID:PID=2341:0043 SER=1"},
        {"COM2", "", "", "Arduino Uno", ""},
    };
    ArduinoNativeDriver automatic(device_with({{"port", "auto"}}), [&] { return ports; });
    EXPECT_EQ(automatic.candidate_ports(),
              (std::vector<std::string>{"COM10", "COM2", "COM3", "COM1", "ttyACM0", "ttyS0"}));
    // The port's name is not scored, only its texts.
    EXPECT_EQ(ArduinoNativeDriver::port_score(ports[4]), 1);
    EXPECT_EQ(ArduinoNativeDriver::port_score({"x", "", "FTDI", "", ""}), 0);
    EXPECT_EQ(ArduinoNativeDriver::port_score({"x", "USB CDC", "", "", ""}), 0);
    EXPECT_EQ(ArduinoNativeDriver::port_score({"x", "Silicon Labs CP2102", "", "", ""}), 0);

    // A configured port must not cause a listing: the flag would turn true if the driver called
    // the function.
    bool listed = false;
    ArduinoNativeDriver named(device_with({{"port", "COM7"}}), [&] {
        listed = true;
        return ports;
    });
    EXPECT_EQ(named.candidate_ports(), std::vector<std::string>{"COM7"});
    EXPECT_FALSE(listed);
}

TEST(ArduinoRegistry, ClassAndDependency) {
    const DriverClass c = driver_class<ArduinoNativeDriver>();
    EXPECT_EQ(c.id, "ARDUINO_NATIVE");
    EXPECT_EQ(c.label, "Arduino nativo / USB Serial");
    EXPECT_TRUE(c.supports_browse);
    EXPECT_TRUE(c.supports_write);
    const DependencyStatus dep = c.dependency_status();
    EXPECT_TRUE(dep.ok);
    EXPECT_EQ(dep.detail, "QtSerialPort disponible");
}

// Joins a driver and a scripted board through a pseudo-terminal pair. The board records the lines
// it gets, so tests can check what was sent as well as what came back.
class ArduinoDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.running()) << "socat did not start";
        // The board has to hold its end open before a driver connects, or the first request could
        // find nobody to answer.
        ASSERT_TRUE(board.wait_open());
    }

    // Short timeouts keep the failure tests quick. Keys in extra replace the ones set here, which
    // is how a test switches the port to AUTO.
    Json params(Json extra = Json::object()) const {
        Json p = {{"port", pty.hmi_path},         {"startup_delay_ms", 0},
                  {"timeout_s", 0.5},             {"handshake_timeout_s", 0.6},
                  {"request_timeout_s", 0.3},     {"browse_timeout_s", 0.6}};
        for (auto it = extra.begin(); it != extra.end(); ++it) p[it.key()] = it.value();
        return p;
    }

    // Gives a connected driver and then clears the board's record, so the handshake line does not
    // show up in what a test compares. EXPECT is needed because gtest's ASSERT macros work only in
    // functions returning void.
    std::unique_ptr<ArduinoNativeDriver> connected(Json extra = Json::object()) {
        auto d = std::make_unique<ArduinoNativeDriver>(device_with(params(std::move(extra))));
        EXPECT_TRUE(d->connect());
        board.clear_received();
        return d;
    }

    // Turns the outcome of connect into text that can be compared. Exceptions of other types are
    // not caught and fail the test.
    std::string connect_error(ArduinoNativeDriver& d) {
        try {
            d.connect();
        } catch (const ConnectionError& e) {
            return e.what();
        }
        return "connected";
    }

    // The declaration order is needed: the pair is built from the directory and the board from the
    // pair's path. Destruction runs in reverse.
    test::TempDir dir;
    test::SocatPair pty{dir.path()};
    ScriptedBoard board{pty.board_path};
};

TEST_F(ArduinoDriverTest, ConnectsWithTheHandshake) {
    ArduinoNativeDriver d(device_with(params()));
    // Before the handshake the info holds placeholders: a general board name, the full protocol
    // name and an empty port. Once connected, these become "Uno R3", "1" and the real path.
    const Json before = d.connection_info();
    EXPECT_EQ(before["Protocolo"], "ORVA-ARDUINO-1");
    EXPECT_EQ(before["Placa"], "Arduino");
    EXPECT_EQ(before["Puerto"], "");
    EXPECT_FALSE(d.is_connected());

    ASSERT_TRUE(d.connect());
    EXPECT_TRUE(d.is_connected());
    EXPECT_EQ(board.received(), std::vector<std::string>{"ORVA|HELLO"});
    const Json info = d.connection_info();
    // The variable count is 0 at this point because connecting does not list the sketch's
    // variables; browse does.
    EXPECT_EQ(info, Json({{"Puerto", pty.hmi_path},
                          {"Baudrate", 115200},
                          {"Placa", "Uno R3"},
                          {"Protocolo", "1"},
                          {"Variables", 0}}));

    d.disconnect();
    EXPECT_FALSE(d.is_connected());
    // The port is forgotten on disconnect, while the board's name from the last handshake is kept.
    EXPECT_EQ(d.connected_port(), "");
    EXPECT_EQ(d.board_name(), "Uno R3");
    d.disconnect();  // twice is fine
}

TEST_F(ArduinoDriverTest, HandshakeFailures) {
    struct Case {
        const char* name;
        ScriptedBoard::Script script;
        std::string note;
    };
    // A complete HELLO with another version proves that something answered, so it gets its own
    // note. A HELLO without fields and unknown lines are skipped, and the search ends in the same
    // timeout note as silence.
    const Case cases[] = {
        {"version 2", [](const std::string&) { return std::vector<std::string>{"ORVA|HELLO|2|Otro\n"}; },
         "El puerto respondió, pero no ejecuta el puente ORVA Arduino."},
        {"silent", [](const std::string&) { return std::vector<std::string>{}; },
         "Arduino no respondió dentro del tiempo configurado."},
        {"other output only",
         [](const std::string&) { return std::vector<std::string>{"hola\n", "ORVA|HELLO\n", "ORVA|X|1\n"}; },
         "Arduino no respondió dentro del tiempo configurado."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board.set_script(c.script);
        ArduinoNativeDriver d(device_with(params()));
        const auto start = std::chrono::steady_clock::now();
        // Even with one named port the text has the form of a search result: a general sentence,
        // then the port and its note.
        EXPECT_EQ(connect_error(d), "No se encontró un Arduino con protocolo ORVA. " + pty.hmi_path + ": " + c.note);
        // The handshake timeout is 0.6 s here; the limit leaves room for a slow machine but would
        // catch a driver that waits without end.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_FALSE(d.is_connected());
        EXPECT_EQ(d.connected_port(), "");
    }
}

TEST_F(ArduinoDriverTest, AutoSearchSkipsDeadPortsAndNotesThem) {
    const std::string missing = dir.file("no_such_port");
    // The missing port is described as an Arduino, so it scores better and is tried before the
    // working one. The search has to get past its failure.
    std::vector<ArduinoPortInfo> ports = {{missing, "Arduino Uno", "", "", ""}, {pty.hmi_path, "", "", "", ""}};
    ArduinoNativeDriver d(device_with(params({{"port", "AUTO"}})), [&] { return ports; });
    ASSERT_TRUE(d.connect());
    EXPECT_EQ(d.connected_port(), pty.hmi_path);
    d.disconnect();

    // No bridge anywhere: every port's note, the library's own text for the missing one.
    board.set_script([](const std::string&) { return std::vector<std::string>{}; });
    // An empty port means AUTO too, so both ports are tried again and both must be mentioned.
    ArduinoNativeDriver none(device_with(params({{"port", ""}})), [&] { return ports; });
    const std::string text = connect_error(none);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // What follows for the missing port is not compared, since that wording comes from the
    // library.
    EXPECT_EQ(text.rfind("No se encontró un Arduino con protocolo ORVA. " + missing + ": ", 0), 0u) << text;
    EXPECT_NE(text.find(" | " + pty.hmi_path + ": Arduino no respondió dentro del tiempo configurado."),
              std::string::npos)
        << text;

    // With nothing to try there are no notes to give, so the user gets a different text that says
    // to plug the board in.
    ArduinoNativeDriver empty(device_with(params({{"port", "Auto"}})), [] { return std::vector<ArduinoPortInfo>{}; });
    EXPECT_EQ(connect_error(empty), "No se detectaron puertos COM disponibles. Conecta el Arduino por USB.");
}

// Ten ports fail but eight notes are shown, which keeps the message readable. Eight notes have
// seven separators, gone0 to gone7 appear, and gone8 is the first one left out.
TEST_F(ArduinoDriverTest, NotesAreCappedAtEight) {
    std::vector<ArduinoPortInfo> ports;
    for (int i = 0; i < 10; ++i) ports.push_back({dir.file("gone" + std::to_string(i)), "", "", "", ""});
    ArduinoNativeDriver d(device_with(params({{"port", "AUTO"}})), [&] { return ports; });
    const std::string text = connect_error(d);
    EXPECT_EQ(std::count(text.begin(), text.end(), '|'), 7) << text;
    EXPECT_EQ(text.find("gone8"), std::string::npos);
}

TEST_F(ArduinoDriverTest, ReadsOneVariable) {
    auto d = connected();
    // Blanks around the name are trimmed before it is checked and sent; the wire lines below show
    // it without them.
    const DriverValue v = d->read("  temperatura ", "REAL");
    EXPECT_EQ(v.quality, "GOOD");
    EXPECT_EQ(v.value, 22.5);
    EXPECT_EQ(v.error, "");
    EXPECT_FALSE(v.timestamp.empty());
    // Coerced to the tag's own type.
    EXPECT_EQ(d->read("temperatura", "INT").value, 22);
    EXPECT_EQ(d->read("marcha", "BOOL").value, false);
    EXPECT_EQ(d->read("nombre", "").quality, "BAD");  // "Uno" is no REAL
    EXPECT_EQ(board.received(), (std::vector<std::string>{"ORVA|GET|temperatura", "ORVA|GET|temperatura",
                                                           "ORVA|GET|marcha", "ORVA|GET|nombre"}));
}

// Names are checked before anything is sent, for reads and writes alike. This matters because the
// name becomes a field of a line-based request.
TEST_F(ArduinoDriverTest, RefusesBadNamesWithoutAnExchange) {
    auto d = connected();
    // Made of valid letters, so its length is the one reason to refuse it.
    const std::string long_name(65, 'a');
    for (const std::string& name : {std::string("1abc"), std::string("con blanco"), long_name}) {
        SCOPED_TRACE(name);
        const DriverValue r = d->read(name, "REAL");
        EXPECT_EQ(r.quality, "BAD");
        EXPECT_EQ(r.error, "Nombre de variable Arduino inválido: '" + name + "'");
        const DriverValue w = d->write(name, 1, "REAL");
        EXPECT_EQ(w.error, "Nombre de variable Arduino inválido: '" + name + "'");
    }
    // A leading underscore is allowed, as are dots, digits and hyphens after the start. These
    // names pass the driver's check, and it is the board that does not know them.
    for (const char* name : {"_x", "motor.speed-1"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(d->read(name, "REAL").error, std::string("ARDUINO READ ") + name +
                                                   ": Variable desconocida | " + name);
    }
    // Just the two valid names reached the wire; the refused reads and writes left no trace.
    EXPECT_EQ(board.received(), (std::vector<std::string>{"ORVA|GET|_x", "ORVA|GET|motor.speed-1"}));
}

TEST_F(ArduinoDriverTest, WritesTheWireFormAndTakesTheBoardsAnswer) {
    board.set_var("consigna", {"REAL", "RW", "0"});
    auto d = connected();
    struct Case {
        const char* name;
        Json value;
        const char* type;
        const char* line;
        Json answer;
    };
    // The line is built from the value converted to the tag's type: true is sent as 1 and 12.7 for
    // INT as 12. The bar in "a|b" is sent as it stands, and since the board answers "a", the
    // result is "a" and not the text that was asked for.
    const Case cases[] = {
        {"marcha", true, "BOOL", "ORVA|SET|marcha|1", true},
        {"consigna", 22.5, "REAL", "ORVA|SET|consigna|22.5", 22.5},
        {"consigna", 0.00001, "REAL", "ORVA|SET|consigna|1e-05", 0.00001},
        {"contador", 12.7, "INT", "ORVA|SET|contador|12", 12},
        {"nombre", "a|b", "STRING", "ORVA|SET|nombre|a|b", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Clears the previous row's request so that the comparison below sees a single line.
        board.clear_received();
        const DriverValue r = d->write(c.name, c.value, c.type);
        EXPECT_EQ(r.quality, "GOOD") << r.error;
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.value, c.answer);
        EXPECT_EQ(board.received(), std::vector<std::string>{c.line});
    }

    // The board keeps another value than asked: that value is the answer.
    board.set_script([](const std::string&) {
        return std::vector<std::string>{"ORVA|ACK|otra|INT|1\n", "ORVA|ACK|contador|INT|99\n"};
    });
    const DriverValue clamped = d->write("contador", 500, "INT");
    EXPECT_EQ(clamped.quality, "GOOD");
    EXPECT_EQ(clamped.value, 99);
}

TEST_F(ArduinoDriverTest, RefusedWritesSendNothing) {
    auto d = connected();
    // A line break would end the request early and make "lineas" a request of its own, so the
    // write is refused instead of being cut.
    const DriverValue broken = d->write("nombre", "dos\nlineas", "STRING");
    EXPECT_EQ(broken.quality, "BAD");
    EXPECT_EQ(broken.error, "ARDUINO WRITE nombre: el valor contiene un salto de línea y no se envía.");
    // INT is 16-bit with a top of 32767. The driver checks 40000 itself, so the board is not left
    // to wrap or clamp it.
    const DriverValue range = d->write("contador", 40000, "INT");
    EXPECT_EQ(range.error, "ARDUINO WRITE contador: Valor fuera de rango para INT: 40000");
    const DriverValue text = d->write("contador", "mucho", "INT");
    EXPECT_EQ(text.error, "ARDUINO WRITE contador: Valor no numérico para INT: 'mucho'");
    // The board receives on its own thread. Without this pause the check could pass just because a
    // wrongly sent line had not arrived yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(board.received().empty());
    // The prefixes of verified writes are not used.
    EXPECT_EQ(d->write("temperatura", 1, "REAL").error, "ARDUINO WRITE temperatura: Solo lectura");
}

TEST_F(ArduinoDriverTest, ErrAnswers) {
    auto d = connected();
    // An ERR without a text: read puts in a general sentence after its prefix.
    board.set_script([](const std::string&) { return std::vector<std::string>{"ORVA|ERR\n"}; });
    EXPECT_EQ(d->read("temperatura", "REAL").error, "ARDUINO READ temperatura: Arduino devolvió error.");
    try {
        // browse reports failure by throwing, unlike read and write, which return a BAD value.
        // With no text from the board, the exception's message is empty.
        d->browse();
        ADD_FAILURE() << "browse answered";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "");
    }
    // The fields after ERR are joined again with " | ", so a board text containing a bar is not
    // cut at the first one.
    board.set_script([](const std::string&) { return std::vector<std::string>{"ORVA|ERR|a|b\n"}; });
    EXPECT_EQ(d->write("marcha", false, "BOOL").error, "ARDUINO WRITE marcha: a | b");
}

TEST_F(ArduinoDriverTest, ReadManyInOneExchange) {
    auto d = connected();
    // An empty request makes no exchange, which the single GETALL in the record at the end
    // confirms.
    EXPECT_TRUE(d->read_many({}).empty());
    // The order differs from the one the board lists its variables in, and "falta" does not exist
    // there. Results must follow this list, with the missing variable failing by itself.
    const std::vector<ReadRequest> tags = {
        {"contador", "INT", nullptr}, {"temperatura", "REAL", nullptr}, {"falta", "REAL", nullptr},
        {"marcha", "BOOL", nullptr},  {"nombre", "STRING", nullptr}};
    const std::vector<DriverValue> got = d->read_many(tags);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0].value, 7);
    EXPECT_EQ(got[1].value, 22.5);
    EXPECT_EQ(got[2].quality, "BAD");
    EXPECT_EQ(got[2].error, "Variable Arduino no recibida: falta");
    EXPECT_EQ(got[3].value, false);
    EXPECT_EQ(got[4].value, "Uno");
    for (int i : {0, 1, 3, 4}) EXPECT_EQ(got[i].quality, "GOOD");
    EXPECT_EQ(board.received(), std::vector<std::string>{"ORVA|GETALL"});
}

// If the answer to GETALL is not finished in time, the driver asks for the variables one at a
// time, so a board without a complete GETALL can still be read.
TEST_F(ArduinoDriverTest, ReadManyFallsBackWhenEndNeverComes) {
    auto d = connected();
    // Only GETALL is cut short here; other lines go to the board's usual answers, or the fallback
    // would have nothing to read.
    board.set_script([&](const std::string& line) {
        if (line == "ORVA|GETALL") return std::vector<std::string>{"ORVA|VAL|contador|INT|7\n"};
        return board.bridge(line);
    });
    const std::vector<DriverValue> got =
        d->read_many({{"contador", "INT", nullptr}, {"temperatura", "REAL", nullptr}});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].value, 7);
    EXPECT_EQ(got[1].value, 22.5);
    // contador is asked for again although its value had arrived: an unfinished GETALL is dropped
    // as a whole.
    EXPECT_EQ(board.received(),
              (std::vector<std::string>{"ORVA|GETALL", "ORVA|GET|contador", "ORVA|GET|temperatura"}));
}

TEST_F(ArduinoDriverTest, NoiseAndGarbageAroundAnswers) {
    auto d = connected();
    board.set_script([&](const std::string& line) {
        // The length 7 is needed because the text starts with a zero byte; without it the string
        // would be empty. Also in the list are an answer for another variable and a VAL and a VAR
        // with missing fields, which must be skipped without ending the wait.
        std::vector<std::string> out = {"debug: loop 1\r\n", std::string("\x00\xff\xfe|||\n", 7), "\r\n",
                                        "ORVA|VAL|otra|INT|5\n", "ORVA|VAL|contador\n", "ORVA|VAR|x\n"};
        // The proper answer comes last, so the driver has to read through the noise to reach it.
        for (const std::string& a : board.bridge(line)) out.push_back(a);
        return out;
    });
    EXPECT_EQ(d->read("contador", "INT").value, 7);
    const auto many = d->read_many({{"contador", "INT", nullptr}});
    EXPECT_EQ(many.at(0).value, 7);

    // A value that is no number for its type is a clear failure, not a crash.
    board.set_script([](const std::string&) {
        // The literal is split because a hex escape takes in as many hex digits as follow, and
        // "abc" would become part of it.
        return std::vector<std::string>{"ORVA|VAL|contador|INT|\xff" "abc\n"};
    });
    const DriverValue bad = d->read("contador", "INT");
    EXPECT_EQ(bad.quality, "BAD");
    // The byte 0xFF is not valid UTF-8, so it appears as the replacement character U+FFFD (EF BF
    // BD). The error text can then be put into JSON.
    EXPECT_EQ(bad.error, "ARDUINO READ contador: Valor no numérico para INT: '\xef\xbf\xbd" "abc'");
    // A reply that only ever says something else times out with the request's text.
    board.set_script([](const std::string&) {
        std::vector<std::string> out;
        // Forty well-formed answers for another variable must neither satisfy the request nor keep
        // the driver waiting without end. Either of the two failure texts is accepted.
        for (int i = 0; i < 40; ++i) out.push_back("ORVA|VAL|otra|INT|1\n");
        return out;
    });
    const DriverValue other = d->read("contador", "INT");
    EXPECT_EQ(other.quality, "BAD");
    EXPECT_TRUE(other.error == "ARDUINO READ contador: Arduino no respondió a la solicitud." ||
                other.error == "ARDUINO READ contador: Arduino no respondió dentro del tiempo configurado.")
        << other.error;
}

TEST_F(ArduinoDriverTest, BrowseListsTheSketchVariables) {
    auto d = connected();
    // The path argument has no effect, as the variables form one flat list under the board. The
    // second argument limits how many are returned.
    const std::vector<BrowseItem> items = d->browse("ignored", 2000);
    ASSERT_EQ(items.size(), 1u);
    const BrowseItem& b = items[0];
    EXPECT_EQ(b.name, "Uno R3");
    EXPECT_EQ(b.address, "");
    EXPECT_EQ(b.data_type, "OBJECT");
    EXPECT_FALSE(b.writable);
    EXPECT_EQ(b.path, "Arduino");
    EXPECT_EQ(b.metadata, Json({{"port", pty.hmi_path}, {"protocol", "1"}}));
    ASSERT_EQ(b.children.size(), 4u);
    // A variable's name doubles as its address, so a browsed item can be read directly. The value
    // the board sent with the listing goes into the metadata, converted to its type.
    EXPECT_EQ(b.children[0].to_dict(), Json({{"name", "temperatura"},
                                            {"address", "temperatura"},
                                            {"data_type", "REAL"},
                                            {"writable", false},
                                            {"path", "Arduino/temperatura"},
                                            {"children", Json::array()},
                                            {"metadata", {{"value", 22.5}, {"declared_in_sketch", true}}}}));
    EXPECT_TRUE(b.children[1].writable);
    EXPECT_EQ(b.children[1].metadata["value"], false);
    // browse updates the count that was 0 after connecting.
    EXPECT_EQ(d->connection_info()["Variables"], 4);

    // A limit of 0 is treated as 1, so the first variable still comes back.
    const auto one = d->browse("", 0);
    ASSERT_EQ(one.at(0).children.size(), 1u);
    EXPECT_EQ(one[0].children[0].name, "temperatura");
}

TEST_F(ArduinoDriverTest, UnpluggedBoardCountsAsLost) {
    auto d = connected();
    ASSERT_TRUE(d->is_connected());
    // Stopping the pair takes the terminal away from under the open driver, much like pulling the
    // USB cable. The pause gives the system time to report it.
    pty.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // No request has been made since the cable went, so the loss must be noticed from the port
    // itself.
    EXPECT_FALSE(d->is_connected());
    const DriverValue r = d->read("temperatura", "REAL");
    EXPECT_EQ(r.quality, "BAD");
    EXPECT_EQ(r.error.rfind("ARDUINO READ temperatura: ", 0), 0u) << r.error;
    // The wording comes from below the driver and may vary; what counts is that the caller can
    // recognise it as a lost link.
    EXPECT_TRUE(is_transport_error(r.error)) << r.error;
    const auto many = d->read_many({{"temperatura", "REAL", nullptr}});
    EXPECT_TRUE(is_transport_error(many.at(0).error)) << many.at(0).error;
    // Closing a link that is already gone must not throw.
    d->disconnect();
}

TEST_F(ArduinoDriverTest, SilentBoardCountsAsLost) {
    auto d = connected();
    board.set_script([](const std::string&) { return std::vector<std::string>{}; });
    const DriverValue r = d->read("temperatura", "REAL");
    // The port is still open here. One unanswered request marks the link as lost, which lets a
    // caller reconnect to a board that hangs.
    EXPECT_EQ(r.error, "ARDUINO READ temperatura: Arduino no respondió dentro del tiempo configurado.");
    EXPECT_TRUE(is_transport_error(r.error));
    EXPECT_FALSE(d->is_connected());
    d->disconnect();

    // A board that answers, even with an error, is not lost.
    board.set_script(nullptr);
    auto e = connected();
    board.set_script([](const std::string&) { return std::vector<std::string>{"ORVA|ERR|ocupado\n"}; });
    EXPECT_EQ(e->read("temperatura", "REAL").error, "ARDUINO READ temperatura: ocupado");
    // An ERR line proves that the board is alive, so the read fails but the link stays up.
    EXPECT_TRUE(e->is_connected());
}

TEST_F(ArduinoDriverTest, ConnectionTestOfTheContract) {
    ArduinoNativeDriver d(device_with(params()));
    // The info is collected while the link is open, so it has the real board name; the port is
    // closed again before the result is returned.
    const ConnectionTest t = d.test_connection();
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.message, "Conexión correcta");
    EXPECT_EQ(t.info["Placa"], "Uno R3");
    EXPECT_FALSE(d.is_connected());
}

}  // namespace
}  // namespace orva
