// In-memory S7 endpoint and its client:
//  - a fresh endpoint reads zeros; typed values round-trip big-endian; V and DB1 share
//    memory; bits change only their own bit;
//  - each fault switch: offline, protected writes, one partial read, missing blocks, with
//    the order of the checks (bounds before a missing block);
//  - unsupported types are refused once the address has parsed; values that do not fit.
#include <gtest/gtest.h>

#include "comm/drivers/s7_harness.h"
#include "core/base/coerce.h"

namespace orva {
namespace {

// Runs f and returns the text of what it threw, so one string comparison checks both the
// exception's type and its message. E is caught first; another std::exception comes back with the
// prefix "other kind: " and cannot equal the expected text. A call that throws nothing gives "no
// error".
template <typename E>
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("other kind: ") + e.what();
    }
    return "no error";
}

class S7Harness : public ::testing::Test {
protected:
    MemoryS7Endpoint endpoint;
    // Built from the endpoint above it, so the declaration order matters: members are initialised
    // in that order. Fault switches set on the endpoint later in a test take effect on this
    // client's next call.
    S7HarnessClient client{endpoint};
};

TEST_F(S7Harness, TypedValuesRoundTripBigEndian) {
    // Nothing has been written and connect() was not called: value calls reach the endpoint
    // without it.
    EXPECT_EQ(client.read_value("DB1.DBD0", "DINT"), 0);
    // The bytes are the expected memory image, high byte first: 1234 is 4 * 256 + 210, so 04 D2,
    // and -2 as a 16-bit two's complement is FF FE. One type is in lower case to show that the
    // client accepts it.
    struct Case {
        const char* address;
        const char* type;
        Json value;
        S7Bytes bytes;
    } cases[] = {
        {"DB1.DBW0", "int", 1234, {0x04, 0xD2}},
        {"DB2.DBW2", "INT", -2, {0xFF, 0xFE}},
        {"MB5", "BYTE", 200, {0xC8}},
        {"MW6", "WORD", 65535, {0xFF, 0xFF}},
        {"MD8", "DWORD", 4294967295u, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"QD0", "DINT", -1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"VD20", "REAL", 10.0, {0x41, 0x20, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        client.write_value(c.address, c.type, c.value);
        EXPECT_EQ(client.read_value(c.address, c.type), c.value);
        const S7Address a = parse_s7_address(c.address, to_upper(c.type));
        // Reads the raw bytes past the client's decoding. A byte-order mistake made alike in
        // writing and reading would still round-trip, but would show here.
        EXPECT_EQ(endpoint.read(a, static_cast<int>(c.bytes.size())), c.bytes);
    }
    // V memory is data block 1.
    client.write_value("V100", "BYTE", 7);
    EXPECT_EQ(client.read_value("DB1.DBB100", "BYTE"), 7);
}

TEST_F(S7Harness, BitsChangeOnlyTheirOwnBit) {
    // 0x41 has bits 0 and 6 set. Setting bit 3 adds 0x08 and gives 0x49; clearing it must bring
    // 0x41 back, with the neighbours untouched.
    client.write_value("DB1.DBB0", "BYTE", 0x41);
    client.write_value("DB1.DBX0.3", "BOOL", true);
    EXPECT_EQ(client.read_value("DB1.DBB0", "BYTE"), 0x49);
    EXPECT_EQ(client.read_value("DB1.DBX0.3", "BOOL"), true);
    client.write_value("DB1.DBX0.3", "bool", false);
    EXPECT_EQ(client.read_value("DB1.DBB0", "BYTE"), 0x41);
    EXPECT_EQ(client.read_value("V0.6", "BOOL"), true);
}

TEST_F(S7Harness, ConnectionsAndOffline) {
    client.connect();
    client.reconnect();
    client.disconnect();
    client.disconnect();  // not connected: nothing counted
    // connect() and reconnect() open one link each. The two closings are the one inside
    // reconnect() and the first disconnect().
    EXPECT_EQ(endpoint.connections, 2);
    EXPECT_EQ(endpoint.disconnects, 2);
    EXPECT_EQ(client.reconnects, 1);
    EXPECT_FALSE(client.connected);

    // The same switch gives two texts: one for opening a link, another for a value call. The value
    // calls report the lost link although the client is already disconnected.
    endpoint.faults.offline = true;
    EXPECT_EQ(error_of<ConnectionError>([&] { client.connect(); }), "PLC simulado fuera de línea");
    EXPECT_FALSE(client.connected);
    EXPECT_EQ(error_of<ConnectionError>([&] { client.read_value("MW0", "INT"); }), "pérdida de Ethernet simulada");
    EXPECT_EQ(error_of<ConnectionError>([&] { client.write_value("MW0", "INT", 1); }),
              "pérdida de Ethernet simulada");
}

TEST_F(S7Harness, ProtectedWritesAndOnePartialRead) {
    client.write_value("MW0", "INT", 5);
    endpoint.faults.protected_write = true;
    EXPECT_EQ(error_of<PermissionError>([&] { client.write_value("MW0", "INT", 6); }),
              "PUT/GET o escritura deshabilitada");
    EXPECT_EQ(error_of<PermissionError>([&] { client.write_value("M0.0", "BOOL", true); }),
              "PUT/GET o escritura deshabilitada");
    // The protection stops writes but not reads, and the 5 stored before it was switched on shows
    // that the refused 6 left no trace.
    EXPECT_EQ(client.read_value("MW0", "INT"), 5);

    endpoint.faults.partial_read_once = true;
    EXPECT_EQ(error_of<IoError>([&] { client.read_value("MW0", "INT"); }), "respuesta parcial");
    // The failing read clears the switch itself, so the next read succeeds and the switch must be
    // set again for the bit read below.
    EXPECT_FALSE(endpoint.faults.partial_read_once);
    EXPECT_EQ(client.read_value("MW0", "INT"), 5);
    endpoint.faults.partial_read_once = true;
    EXPECT_EQ(error_of<IoError>([&] { client.read_value("M0.0", "BOOL"); }), "respuesta parcial");
}

TEST_F(S7Harness, BoundsAndMissingBlocks) {
    endpoint.faults.missing_dbs = {5};
    EXPECT_EQ(error_of<S7LookupError>([&] { client.read_value("DB5.DBW0", "INT"); }), "DB5 no existe");
    EXPECT_EQ(error_of<S7LookupError>([&] { client.write_value("DB5.DBW0", "INT", 1); }), "DB5 no existe");
    // A word at 4095 also needs byte 4096, one past the end of a default endpoint. DB5 is missing
    // as well, yet the bounds text wins, which fixes the order of the two checks.
    EXPECT_EQ(error_of<ValueError>([&] { client.read_value("DB5.DBW4095", "INT"); }), "lectura fuera de límites");
    EXPECT_EQ(error_of<ValueError>([&] { client.write_value("DB5.DBW4095", "INT", 1); }),
              "escritura fuera de límites");
    EXPECT_EQ(error_of<ValueError>([&] { client.read_value("DB1.DBD4094", "REAL"); }), "lectura fuera de límites");
    // The last REAL that fits: bytes 4092 to 4095. The one at 4094 would run to 4097.
    EXPECT_EQ(client.read_value("DB1.DBD4092", "REAL"), 0.0);
    EXPECT_EQ(client.read_value("DB6.DBW0", "INT"), 0);

    // The constructor's argument sets the size in bytes, so byte 15 is the last valid one and MB16
    // is the first refused.
    MemoryS7Endpoint small(16);
    S7HarnessClient c(small);
    EXPECT_EQ(error_of<ValueError>([&] { c.read_value("MB16", "BYTE"); }), "lectura fuera de límites");
}

TEST_F(S7Harness, UnsupportedTypesAndValuesThatDoNotFit) {
    EXPECT_EQ(error_of<ValueError>([&] { client.read_value("DB1:0:LREAL", "LREAL"); }), "tipo no soportado por harness");
    EXPECT_EQ(error_of<ValueError>([&] { client.write_value("DB1:0:LREAL", "LREAL", 1.0); }),
              "tipo no soportado por harness");
    // The address is parsed first.
    EXPECT_THROW(client.read_value("nonsense", "LREAL"), InvalidValueError);
    // Out of the format's range: refused, memory unchanged.
    EXPECT_THROW(client.write_value("MB0", "BYTE", 256), Error);
    // The largest INT is 32767.
    EXPECT_THROW(client.write_value("MW0", "INT", 40000), Error);
    // MW0 covers MB0 too, so this one zero shows that neither the refused byte nor the refused
    // word was stored.
    EXPECT_EQ(client.read_value("MW0", "WORD"), 0);
}

}  // namespace
}  // namespace orva
