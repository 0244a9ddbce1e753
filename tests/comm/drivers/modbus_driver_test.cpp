// Modbus TCP and RTU drivers against libmodbus servers in this process:
//  - reads of every area and the byte orders on the wire; writes answer the value read
//    back; read-only areas, out-of-range values and bad addresses answer "BAD" and send
//    nothing (no wrap-around);
//  - an exception response answers "BAD" with its text, is not retried and is not a
//    transport failure;
//  - a slow answer times out as a transport failure, and the re-made link reads the right
//    register afterwards (no late answer taken for the next one); retries ride over a
//    slow or dropped request;
//  - a silent server costs one time-out per read_many, not one per tag;
//  - connect failures, connection_info, the registry entries;
//  - RTU over a socat pty pair: reads, writes, and a wrong unit id as a transport failure.
#include <gtest/gtest.h>

#include <chrono>

#include "comm/driver_registry.h"
#include "comm/drivers/modbus_driver.h"
#include "comm/transport_errors.h"
#include "core/base/errors.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

using test::ModbusTestServer;
using Fault = ModbusTestServer::Fault;

// Keys in extra replace the defaults, so a test can pass a bad port or unit id through the same
// helper. The short time-out keeps the tests that wait for one quick.
DeviceConfig tcp_device(int port, Json extra = Json::object(), double timeout_s = 0.3) {
    Json params = {{"host", "127.0.0.1"}, {"port", port}, {"unit_id", 1}};
    params.update(extra);
    DeviceConfig d;
    d.driver = "MODBUS_TCP";
    d.timeout_s = timeout_s;
    d.params = params;
    return d;
}

// Every test starts with the same small register image on a server of its own, so a fault or a
// write in one test cannot reach another.
class ModbusTcpTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.set_holding(0, 0x4148);  // 12.5 as FLOAT32 ABCD
        server.set_holding(1, 0x0000);
        server.set_holding(100, 0x0000);  // 12.5 as FLOAT32 CDAB
        server.set_holding(101, 0x4148);
        // All bits set, so that one register reads as -1 signed and as 65535 unsigned.
        server.set_holding(200, 0xFFFF);
        // Input 0 is non-zero and input 5 is zero, giving a true and a false when they are read as
        // BOOL.
        server.set_input(0, 7);
        server.set_input(5, 0);
        server.set_coil(3, true);
        server.set_discrete(0, true);
    }
    ModbusTestServer server;
};

TEST_F(ModbusTcpTest, ReadsEveryAreaAndOrder) {
    ModbusTcpDriver d(tcp_device(server.port()));
    ASSERT_TRUE(d.connect());
    ASSERT_TRUE(d.is_connected());
    // References count from one and prefixed addresses from zero: 00004 reads coil 3 and 40001
    // reads holding register 0. The type in "hr:100:float32:cdab" is enough when the tag has none.
    const struct {
        const char* address;
        const char* type;
        Json value;
    } cases[] = {
        {"40001", "REAL", 12.5},
        {"hr:100:float32:cdab", "", 12.5},
        {"HR:200", "INT16", -1},
        {"HR:200", "", 65535},
        {"30001", "BOOL", true},
        {"IR:5:BOOL", "", false},
        {"IR:0", "", 7},
        {"00004", "", true},
        {"C:0", "", false},
        {"10001", "", true},
        {"DI:1", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const DriverValue v = d.read(c.address, c.type);
        EXPECT_EQ(v.quality, "GOOD") << v.error;
        EXPECT_EQ(v.value, c.value);
        EXPECT_EQ(v.error, "");
    }
}

TEST_F(ModbusTcpTest, WritesAnswerTheValueReadBack) {
    ModbusTcpDriver d(tcp_device(server.port()));
    ASSERT_TRUE(d.connect());

    // The type and order in the address decide the encoding. With CDAB the low word goes first, so
    // register 10 holds 0x0000 and register 11 holds 0x4148.
    DriverValue v = d.write("HR:10:FLOAT32:CDAB", 12.5, "REAL");
    EXPECT_EQ(v.quality, "GOOD") << v.error;
    EXPECT_EQ(v.value, 12.5);
    EXPECT_EQ(server.holding(10), 0x0000);
    EXPECT_EQ(server.holding(11), 0x4148);

    v = d.write("40021", -2, "INT16");  // one register: write single register
    // -2 comes back signed, while the server holds its two's complement 0xFFFE.
    EXPECT_EQ(v.value, -2);
    EXPECT_EQ(server.holding(20), 0xFFFE);

    v = d.write("HR:30:STRING[4]", "ABCDE", "STRING");
    // The answer is the text cut to four bytes, not the argument, so it comes from the device
    // after the write.
    EXPECT_EQ(v.value, "ABCD");

    // The text "0" switches a coil off, "1" on.
    v = d.write("C:3", "0", "BOOL");
    // Coil 3 starts switched on, so a write that did nothing would show here.
    EXPECT_EQ(v.value, false);
    EXPECT_FALSE(server.coil(3));
    v = d.write("C:3", "1", "BOOL");
    EXPECT_EQ(v.value, true);
    EXPECT_TRUE(server.coil(3));
}

TEST_F(ModbusTcpTest, RefusedWritesSendNothing) {
    ModbusTcpDriver d(tcp_device(server.port()));
    ASSERT_TRUE(d.connect());
    // A marker value that a wrapped write would destroy: 70000 cut to 16 bits is 4464, and -1 as
    // UINT16 is 65535.
    server.set_holding(40, 123);
    const struct {
        const char* address;
        Json value;
        const char* type;
        const char* error;
    } cases[] = {
        {"DI:0", true, "BOOL", "Área DI es de sólo lectura."},
        {"IR:0", 1, "INT16", "Área IR es de sólo lectura."},
        {"30001", 1, "INT16", "Área IR es de sólo lectura."},
        {"HR:40", 70000, "INT16", "Valor fuera de rango para INT16: 70000."},
        {"HR:40", -1, "UINT16", "Valor fuera de rango para UINT16: -1."},
        {"HR:40", "abc", "INT16", "Valor no numérico para INT16: abc."},
        {"HR:-1", 1, "INT16",
         "Dirección Modbus inválida. Use C:0, DI:0, IR:0, HR:0 o referencias 00001/10001/30001/40001."},
        {"HR:65536", 1, "INT16",
         "Dirección Modbus inválida. Use C:0, DI:0, IR:0, HR:0 o referencias 00001/10001/30001/40001."},
    };
    // Taken after connect(), so that only traffic caused by the writes is counted.
    const int before = server.requests();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const DriverValue v = d.write(c.address, c.value, c.type);
        EXPECT_EQ(v.quality, "BAD");
        EXPECT_EQ(v.error, c.error);
        // A refused write gives no value at all, neither the requested one nor the one held by the
        // device.
        EXPECT_TRUE(v.value.is_null());
        EXPECT_FALSE(is_transport_error(v.error));
    }
    // No request at all, not even the read that follows a successful write.
    EXPECT_EQ(server.requests(), before);
    EXPECT_EQ(server.holding(40), 123);
}

TEST_F(ModbusTcpTest, ExceptionResponsesAreNotRetriedNorTransport) {
    // Two retries are allowed, so a driver that repeated the request would show up as more than
    // one on the server.
    ModbusTcpDriver d(tcp_device(server.port(), {{"retries", 2}}));
    ASSERT_TRUE(d.connect());
    // Beyond the server's table: the server answers "illegal data address".
    int before = server.requests();
    // The address is valid Modbus and passes the driver's own check; it is the server's table that
    // ends before 5000.
    DriverValue v = d.read("HR:5000", "INT16");
    EXPECT_EQ(v.quality, "BAD");
    EXPECT_EQ(v.error, "Illegal data address");
    EXPECT_FALSE(is_transport_error(v.error));
    EXPECT_EQ(server.requests(), before + 1);

    server.set_fault(Fault::Exception, 1);
    before = server.requests();
    v = d.write("HR:1", 5, "INT16");
    EXPECT_EQ(v.quality, "BAD");
    EXPECT_EQ(v.error, "Slave device or server failure");
    // One request again: the failed write is neither repeated nor followed by the read back.
    EXPECT_EQ(server.requests(), before + 1);
    // An exception is a proper answer on a working link, so the connection stays open.
    EXPECT_TRUE(d.is_connected());
}

TEST_F(ModbusTcpTest, ATimedOutRequestLeavesTheNextReadInStep) {
    // Without retries, and with a time-out of 0.15 s against a delay of 0.4 s, the first read is
    // certain to fail.
    ModbusTcpDriver d(tcp_device(server.port(), {{"retries", 0}}, 0.15));
    ASSERT_TRUE(d.connect());
    server.set_fault(Fault::Slow, 1, 400);
    DriverValue v = d.read("HR:0", "UINT16");
    EXPECT_EQ(v.quality, "BAD");
    EXPECT_TRUE(is_transport_error(v.error)) << v.error;
    // The late answer to HR:0 (0x4148) must not be taken for HR:200.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Once answers slip by one, each read gets the answer to the one before. Several reads in a
    // row would show that, as HR:0 holds 16712 and HR:200 holds 65535.
    for (int i = 0; i < 3; ++i) {
        v = d.read("HR:200", "UINT16");
        EXPECT_EQ(v.quality, "GOOD") << v.error;
        EXPECT_EQ(v.value, 65535);
    }
}

TEST_F(ModbusTcpTest, RetriesRideOverASlowOrDroppedRequest) {
    // Time-out and delay leave the retry over a second: a loaded machine still answers in it.
    ModbusTcpDriver d(tcp_device(server.port(), {{"retries", 1}}, 1.5));
    ASSERT_TRUE(d.connect());
    // For Slow, the first try ends at 1.5 s, the server is free again at 1.8 s and the retry waits
    // until 3.0 s, which leaves it 1.2 s. Shortening the time-out or lengthening the delay eats
    // into that margin.
    for (Fault fault : {Fault::Slow, Fault::Drop}) {
        SCOPED_TRACE(static_cast<int>(fault));
        // Slower than the time-out, but over before the retry's time-out ends.
        server.set_fault(fault, 1, 1800);
        const DriverValue v = d.read("HR:200", "UINT16");
        EXPECT_EQ(v.quality, "GOOD") << v.error;
        EXPECT_EQ(v.value, 65535);
    }
}

TEST_F(ModbusTcpTest, ADroppedLinkIsATransportFailure) {
    // Retries are off, as one would hide the single dropped request.
    ModbusTcpDriver d(tcp_device(server.port(), {{"retries", 0}}));
    ASSERT_TRUE(d.connect());
    server.set_fault(Fault::Drop, 1);
    const DriverValue v = d.read("HR:0", "UINT16");
    EXPECT_EQ(v.quality, "BAD");
    EXPECT_TRUE(is_transport_error(v.error)) << v.error;
}

TEST_F(ModbusTcpTest, ASilentServerCostsOneTimeOutPerCycle) {
    ModbusTcpDriver d(tcp_device(server.port(), {{"retries", 0}}, 0.2));
    ASSERT_TRUE(d.connect());
    // Without a count the fault stays on until it is cleared below.
    server.set_fault(Fault::Silent);
    std::vector<ReadRequest> tags;
    for (int i = 0; i < 10; ++i) tags.push_back({"HR:" + std::to_string(i), "INT16", nullptr});
    const int before = server.requests();
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<DriverValue> out = d.read_many(tags);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    ASSERT_EQ(out.size(), tags.size());
    for (const DriverValue& v : out) {
        EXPECT_EQ(v.quality, "BAD");
        EXPECT_TRUE(is_transport_error(v.error)) << v.error;
    }
    // After the first time-out the remaining nine tags are failed without being sent.
    EXPECT_EQ(server.requests(), before + 1);
    // Ten time-outs of 0.2 s would take 2 s, so staying under one second rules out a wait for each
    // tag.
    EXPECT_LT(elapsed, std::chrono::milliseconds(1000));

    // Exceptions and bad addresses do not stop the batch.
    server.set_fault(Fault::None);
    // No connect() is called after the time-out, so the batch also shows that the driver re-makes
    // its link by itself. The last tag is the proof that the two errors before it did not end the
    // batch.
    const std::vector<DriverValue> mixed =
        d.read_many({{"HR:5000", "INT16", nullptr}, {"XX", "", nullptr}, {"HR:200", "", nullptr}});
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(mixed[0].error, "Illegal data address");
    EXPECT_EQ(mixed[1].quality, "BAD");
    EXPECT_EQ(mixed[2].value, 65535);
}

TEST_F(ModbusTcpTest, ServerGoneIsATransportFailureAndTheDriverSaysDisconnected) {
    ModbusTcpDriver d(tcp_device(server.port(), {{"retries", 1}}));
    ASSERT_TRUE(d.connect());
    server.stop();
    const DriverValue v = d.read("HR:0", "UINT16");
    EXPECT_EQ(v.quality, "BAD");
    EXPECT_TRUE(is_transport_error(v.error)) << v.error;
    // The failed read, retry included, has to leave the driver reporting the loss, before
    // disconnect() is called.
    EXPECT_FALSE(d.is_connected());
    d.disconnect();
    d.disconnect();  // twice is fine
    EXPECT_FALSE(d.is_connected());
}

TEST(ModbusConnect, FailuresAndInfo) {
    // A port where nothing listens.
    int free_port = 0;
    {
        // The probe takes a port and gives it up when the block ends, which leaves a number that
        // was valid a moment ago and has no listener.
        ModbusTestServer probe;
        free_port = probe.port();
    }
    // Nothing listens on the port, yet three rows report a bad parameter: the port and the unit id
    // are checked before the link is opened.
    const struct {
        DeviceConfig device;
        const char* error;
    } cases[] = {
        {tcp_device(free_port), "No se pudo abrir Modbus TCP."},
        {tcp_device(free_port, {{"port", "abc"}}), "Valor numérico inválido en 'port': 'abc'."},
        {tcp_device(free_port, {{"port", 70000}}), "Puerto TCP inválido: 70000."},
        {tcp_device(free_port, {{"unit_id", 300}}), "unit_id 300: Invalid argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        ModbusTcpDriver d(c.device);
        try {
            d.connect();
            ADD_FAILURE() << "connected";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_FALSE(d.is_connected());
        // A read after a failed connect answers BAD and does not throw.
        const DriverValue v = d.read("HR:0", "INT16");
        EXPECT_EQ(v.quality, "BAD");
    }

    ModbusTcpDriver tcp(tcp_device(free_port));
    // The connection was never opened, so the information comes from the parameters. The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(tcp.connection_info(), (Json{{"host", "127.0.0.1"}, {"port", free_port}, {"unit_id", 1}}));
    DeviceConfig bare;
    // With no parameters at all, the expected defaults are port 502, 9600 baud and unit 1.
    bare.params = Json::object();
    EXPECT_EQ(ModbusTcpDriver(bare).connection_info(), (Json{{"host", ""}, {"port", 502}, {"unit_id", 1}}));
    EXPECT_EQ(ModbusRtuDriver(bare).connection_info(), (Json{{"port", ""}, {"baudrate", 9600}, {"unit_id", 1}}));
    // Unlike connect(), test_connection() catches the failure and returns its text.
    const ConnectionTest t = tcp.test_connection();
    EXPECT_FALSE(t.ok);
    EXPECT_EQ(t.message, "No se pudo abrir Modbus TCP.");

    DeviceConfig rtu;
    rtu.params = {{"port", "/nonexistent/ttyNONE"}};
    ModbusRtuDriver r(rtu);
    try {
        r.connect();
        ADD_FAILURE() << "connected";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "No se pudo abrir Modbus RTU.");
    }
    // A full path is used as it stands; a bare name gets "/dev/" in front.
    EXPECT_EQ(ModbusRtuDriver::device_path("/dev/ttyS0"), "/dev/ttyS0");
    EXPECT_EQ(ModbusRtuDriver::device_path("ttyNOPE9"), "/dev/ttyNOPE9");
}

TEST(ModbusRegistry, BothDriversAreListedAvailable) {
    DriverRegistry registry;
    registry.register_driver(driver_class<ModbusTcpDriver>());
    registry.register_driver(driver_class<ModbusRtuDriver>());
    const std::vector<DriverEntry> entries = registry.entries();
    ASSERT_EQ(entries.size(), 2u);
    // TCP was registered first, yet RTU is listed first: the entries come ordered by id, not by
    // registration.
    EXPECT_EQ(entries[0].to_dict(), (Json{{"id", "MODBUS_RTU"}, {"label", "Modbus RTU / RS-485"}, {"available", true},
                                           {"detail", ""}, {"browse", false}, {"write", true}}));
    EXPECT_EQ(entries[1].to_dict(), (Json{{"id", "MODBUS_TCP"}, {"label", "Modbus TCP"}, {"available", true},
                                           {"detail", ""}, {"browse", false}, {"write", true}}));
    // The id is found in lower case too. The created driver is a temporary that lives until the
    // end of this statement, so the raw pointer must not be kept.
    EXPECT_NE(dynamic_cast<ModbusTcpDriver*>(registry.create("modbus_tcp", DeviceConfig()).get()), nullptr);

    // The process registry builds the real drivers.
    for (const char* id : {"MODBUS_TCP", "MODBUS_RTU"}) {
        SCOPED_TRACE(id);
        // The shared registry has to know both ids without any registration by this test.
        const DriverClassPtr cls = driver_registry().get(id);
        ASSERT_TRUE(cls);
        EXPECT_TRUE(cls->dependency_status().ok);
        EXPECT_NE(dynamic_cast<ModbusBase*>(cls->create(DeviceConfig()).get()), nullptr);
    }
}

// The members are built in the order they are declared and each needs the one before: the pty pair
// lives in the directory and the server opens one end of the pair. Destruction runs the other way,
// so their order must not change.
class ModbusRtuTest : public ::testing::Test {
protected:
    DeviceConfig rtu_device(int unit_id) const {
        DeviceConfig d;
        d.driver = "MODBUS_RTU";
        d.timeout_s = 0.3;
        // The driver takes end a of the pair and the server end b. Parity is given in lower case,
        // which the driver has to accept.
        d.params = {{"port", pty.a()}, {"baudrate", 19200}, {"parity", "n"}, {"unit_id", unit_id},
                    {"retries", 0}};
        return d;
    }
    test::TempDir dir;
    test::SocatPtyPair pty{dir.path()};
    test::ModbusRtuTestServer server{pty.b(), 1};
};

TEST_F(ModbusRtuTest, ReadsAndWritesOverTheSerialLine) {
    server.set_holding(0, 0x4148);
    server.set_holding(1, 0);
    ModbusRtuDriver d(rtu_device(1));
    ASSERT_TRUE(d.connect());
    EXPECT_TRUE(d.is_connected());
    DriverValue v = d.read("40001", "REAL");
    EXPECT_EQ(v.quality, "GOOD") << v.error;
    EXPECT_EQ(v.value, 12.5);
    // -100000 is 0xFFFE7960, so DCBA sends 0x6079 and then 0xFEFF; a wrong order in either
    // direction would read back another number.
    v = d.write("HR:5:INT32:DCBA", -100000, "DINT");
    EXPECT_EQ(v.quality, "GOOD") << v.error;
    EXPECT_EQ(v.value, -100000);
    v = d.write("C:2", true, "BOOL");
    EXPECT_EQ(v.value, true);
    EXPECT_TRUE(server.coil(2));
}

TEST_F(ModbusRtuTest, AWrongUnitIdTimesOutAsATransportFailure) {
    // The server answers only for unit 1. A request for unit 7 gets no reply, so the sole sign of
    // a wrong id is the time-out.
    ModbusRtuDriver d(rtu_device(7));
    ASSERT_TRUE(d.connect());
    const DriverValue v = d.read("HR:0", "UINT16");
    EXPECT_EQ(v.quality, "BAD");
    EXPECT_TRUE(is_transport_error(v.error)) << v.error;
    // The line still serves the right unit afterwards. A libmodbus server takes the next
    // frame after a request for another unit for that unit's answer, for up to 0.5 s.
    d.disconnect();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    DeviceConfig again = rtu_device(1);
    // One retry gives the read a second chance in case the server still swallows the first frame.
    again.params["retries"] = 1;
    ModbusRtuDriver right(again);
    ASSERT_TRUE(right.connect());
    const DriverValue r = right.read("HR:0", "UINT16");
    // Only the quality is checked, as this test never sets a register.
    EXPECT_EQ(r.quality, "GOOD") << r.error;
}

}  // namespace
}  // namespace orva
