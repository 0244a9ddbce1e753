// S7 browse against the Snap7 server on loopback:
//  - the fixed tree of areas with its example addresses, each of which parses;
//  - the data blocks the CPU lists, in its order, capped by max_nodes;
//  - without a session the tree comes without the data block group and nothing fails.
#include <gtest/gtest.h>

#include "comm/drivers/s7_driver.h"
#include "tests/comm/drivers/s7_test_peer.h"

namespace orva {
namespace {

using test::S7TestServer;

// One expected browse item. Children are not part of it, so each level of the tree needs its own
// expect_nodes call.
struct Node {
    const char* name;
    const char* address;
    const char* type;
    bool writable;
    const char* path;
};

void expect_nodes(const std::vector<BrowseItem>& got, const std::vector<Node>& want) {
    // A size mismatch returns from this helper before got is indexed past its end. The calling
    // test still goes on to its next check.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].path);
        EXPECT_EQ(got[i].name, want[i].name);
        EXPECT_EQ(got[i].address, want[i].address);
        EXPECT_EQ(got[i].data_type, want[i].type);
        EXPECT_EQ(got[i].writable, want[i].writable);
        EXPECT_EQ(got[i].path, want[i].path);
        // OBJECT items are mere groups with an empty address, and DB entries are left out as well.
        // What remains are the example tags, whose address must go through the driver's own parser
        // without an error.
        if (got[i].data_type != "OBJECT" && got[i].data_type != "DB") {
            EXPECT_NO_THROW(parse_s7_address(got[i].address));
        }
    }
}

TEST(S7Browse, FixedTreeAndListedDataBlocks) {
    // Block 10 makes the order visible: the result must be DB1, DB2, DB10, while a sort by name
    // would put DB10 ahead of DB2.
    S7TestServer server(0, {{1, 64}, {2, 64}, {10, 64}});
    SiemensS7Driver driver(server.device());
    ASSERT_TRUE(driver.connect());
    const std::vector<BrowseItem> items = driver.browse();
    driver.disconnect();

    // Fatal on purpose, since the next line takes a reference to items[0].
    ASSERT_EQ(items.size(), 1u);
    const BrowseItem& root = items[0];
    expect_nodes({root}, {{"PLC Siemens", "", "OBJECT", false, "PLC"}});
    expect_nodes(root.children, {{"S7-200 / S7-200 SMART", "", "OBJECT", false, "PLC/S7-200"},
                                 {"Áreas S7", "", "OBJECT", false, "PLC/Áreas"},
                                 {"Data Blocks detectados", "", "OBJECT", false, "PLC/DB"}});
    EXPECT_EQ(compact_json(root.children[0].metadata), R"({"note":"V-memory se accede como DB1 a nivel S7."})");
    expect_nodes(root.children[0].children,
                 {{"V memory · bits", "V0.0:BOOL", "BOOL", true, "PLC/S7-200/V/BOOL"},
                  {"V memory · bytes", "VB0:BYTE", "BYTE", true, "PLC/S7-200/V/BYTE"},
                  {"V memory · words", "VW0:INT", "INT", true, "PLC/S7-200/V/INT"},
                  {"V memory · double / REAL", "VD0:REAL", "REAL", true, "PLC/S7-200/V/REAL"},
                  {"Entrada analógica", "AIW0:INT", "INT", false, "PLC/S7-200/AIW"},
                  {"Salida analógica", "AQW0:INT", "INT", true, "PLC/S7-200/AQW"}});
    expect_nodes(root.children[1].children, {{"Memoria M", "MW0:INT", "INT", true, "PLC/M"},
                                             {"Entradas", "IW0:INT", "INT", false, "PLC/I"},
                                             {"Salidas", "QW0:INT", "INT", true, "PLC/Q"}});
    expect_nodes(root.children[2].children, {{"DB1", "DB1:0:BYTE", "DB", true, "PLC/DB/DB1"},
                                             {"DB2", "DB2:0:BYTE", "DB", true, "PLC/DB/DB2"},
                                             {"DB10", "DB10:0:BYTE", "DB", true, "PLC/DB/DB10"}});
}

TEST(S7Browse, MaxNodesCapsTheBlockList) {
    S7TestServer server(0, {{1, 64}, {2, 64}, {10, 64}});
    SiemensS7Driver driver(server.device());
    ASSERT_TRUE(driver.connect());
    // With three blocks on the server and a limit of 2, DB10 drops out and DB2 becomes the last
    // entry. The three groups under the root are still there, so the limit does not count them.
    const std::vector<BrowseItem> two = driver.browse("", 2);
    ASSERT_EQ(two[0].children.size(), 3u);
    ASSERT_EQ(two[0].children[2].children.size(), 2u);
    EXPECT_EQ(two[0].children[2].children[1].name, "DB2");
    // Nothing asked for: the tree without the group.
    EXPECT_EQ(driver.browse("", 0)[0].children.size(), 2u);
    driver.disconnect();
}

TEST(S7Browse, WithoutSessionLeavesOutTheDataBlocks) {
    S7TestServer server;
    SiemensS7Driver driver(server.device());
    std::vector<BrowseItem> items;
    // The server is up but connect() was never called, so the block list cannot be asked for. The
    // variable is declared outside because the macro runs its statement in an inner scope.
    ASSERT_NO_THROW(items = driver.browse());
    ASSERT_EQ(items.size(), 1u);
    ASSERT_EQ(items[0].children.size(), 2u);
    // The missing group is the last one, so the positions of the two fixed groups are the same
    // with and without a session.
    EXPECT_EQ(items[0].children[1].name, "Áreas S7");
}

}  // namespace
}  // namespace orva
