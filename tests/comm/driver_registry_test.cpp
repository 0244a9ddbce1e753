// Driver contract and registry:
//  - the fifteen built-in entries in label order, with availability and flags;
//  - get upper-cases but never trims; create names the unknown id as passed;
//  - register replaces in place; a failing dependency check reads as unavailable;
//  - test_connection in its three outcomes; read/write/read_many never throw;
//  - the SIM driver's memory.
#include <gtest/gtest.h>

#include "comm/base_driver.h"
#include "comm/driver_registry.h"
#include "comm/drivers/sim_driver.h"
#include "comm/transport_errors.h"
#include "core/base/errors.h"
#include "tests/comm/fake_driver.h"

namespace orva {
namespace {

// Checks the built-in table row by row: register_builtin_drivers fills a local registry, and
// entries() must give the same ids, labels and flags at the same positions. A new built-in driver
// needs a row here at its label's place, and the index 11 and the count of fifteen further down
// must follow.
TEST(DriverRegistry, BuiltinEntriesInLabelOrder) {
    struct Row {
        const char* id;
        const char* label;
        bool browse;
        bool write;
    };
    // Rows sort by label, not by id. After "Kepware ", '/' sorts before 'n', so KEPWARE_OPC_UA
    // stands ahead of KEPWARE_NATIVE, although its id would come second. Likewise the space in "S7
    // directo" sorts before the '-' in "S7-1200".
    const Row expected[] = {
        {"ALLEN_BRADLEY", "Allen-Bradley EtherNet/IP", true, true},
        {"ARDUINO_NATIVE", "Arduino nativo / USB Serial", true, true},
        {"KEPWARE_OPC_UA", "Kepware / OPC UA", true, true},
        {"KEPWARE_NATIVE", "Kepware nativo (drivers + proyecto)", true, true},
        {"MODBUS_RTU", "Modbus RTU / RS-485", false, true},
        {"MODBUS_TCP", "Modbus TCP", false, true},
        {"OPC_UA", "OPC UA directo", true, true},
        {"SIEMENS_S7", "Siemens S7 directo", true, true},
        {"SIEMENS_S7_1200_ETHERNET", "Siemens S7-1200 Ethernet (S7comm)", true, true},
        {"SIEMENS_S7_1500_ETHERNET", "Siemens S7-1500 Ethernet (S7comm)", true, true},
        {"SIEMENS_S7_200_ETHERNET", "Siemens S7-200 Ethernet (CP243-1/SMART)", true, true},
        {"SIEMENS_S7_200_PPI", "Siemens S7-200 Serial/PPI (RS-485)", false, false},
        {"SIEMENS_S7_300_ETHERNET", "Siemens S7-300 Ethernet (S7comm/RFC1006)", true, true},
        {"SIEMENS_S7_400_ETHERNET", "Siemens S7-400 Ethernet (S7comm/RFC1006)", true, true},
        {"SIM", "Simulador interno", false, true},
    };
    DriverRegistry registry;
    register_builtin_drivers(registry);
    const auto entries = registry.entries();
    // This has to stop the test on a mismatch, because the loop indexes expected with the position
    // in entries.
    ASSERT_EQ(entries.size(), std::size(expected));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(entries[i].id, expected[i].id);
        EXPECT_EQ(entries[i].label, expected[i].label);
        EXPECT_EQ(entries[i].browse, expected[i].browse);
        EXPECT_EQ(entries[i].write, expected[i].write);
        // Availability depends on the libraries of the machine running the test, so the table has
        // no column for it and only the presence of a reason is checked.
        if (!entries[i].available) {
            // An unavailable driver says which library is missing.
            EXPECT_FALSE(entries[i].detail.empty());
        }
    }
    // "Simulador" sorts after "Siemens" ('m' after 'e'), which makes SIM the last entry. It needs
    // no library, so it can be expected to be available everywhere.
    const DriverEntry& sim = entries.back();
    EXPECT_TRUE(sim.available);
    EXPECT_EQ(sim.detail, "");
    // Position 11, counting from 0, is SIEMENS_S7_200_PPI. It is listed although it cannot run,
    // and its detail gives the reason.
    const DriverEntry& ppi = entries[11];
    EXPECT_FALSE(ppi.available);
    EXPECT_EQ(ppi.detail, "Motor PPI aún no implementado; no confundir con Modbus RTU.");
    EXPECT_EQ(compact_json(sim.to_dict()),
              R"({"id":"SIM","label":"Simulador interno","available":true,"detail":"","browse":false,"write":true})");
    // The process registry holds the same fifteen.
    EXPECT_EQ(driver_registry().size(), 15u);
}

// The lookup folds the case of the requested id and then wants an exact match. A blank on either
// side therefore makes a known id unknown.
TEST(DriverRegistry, GetUpperCasesWithoutTrimming) {
    struct Case {
        const char* id;
        bool found;
    };
    // "Modbus_Tcp" becomes MODBUS_TCP and is found, while " SIM" keeps its blank and matches
    // nothing. The empty id and BASE are simply not registered; both give a null pointer, not an
    // exception.
    const Case cases[] = {
        {"MODBUS_TCP", true}, {"modbus_tcp", true}, {"Modbus_Tcp", true}, {"sim", true},
        {" SIM", false},      {"SIM ", false},      {"", false},          {"BASE", false},
    };
    DriverRegistry registry;
    register_builtin_drivers(registry);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(registry.get(c.id) != nullptr, c.found);
    }
}

TEST(DriverRegistry, CreateNamesTheIdAsPassed) {
    DriverRegistry registry;
    register_builtin_drivers(registry);
    // A try block is used because the message matters as well as the type: it must show "nada_x"
    // in the caller's lower case, not the upper-cased form used for the search.
    try {
        registry.create("nada_x", DeviceConfig());
        FAIL() << "no error";
    } catch (const DriverNotRegistered& e) {
        EXPECT_STREQ(e.what(), "Driver no registrado: nada_x");
    }
    // create accepts the same spellings as get, so lower-case "sim" gives a driver. The cast shows
    // that the object is of the SIM class itself.
    auto sim = registry.create("sim", DeviceConfig());
    ASSERT_TRUE(sim);
    EXPECT_TRUE(dynamic_cast<SimDriver*>(sim.get()));
}

TEST(DriverRegistry, RegisterReplacesInPlaceAndKeepsTheIdAsWritten) {
    DriverRegistry registry;
    auto dev = std::make_shared<test::FakeDevice>();
    registry.register_driver(test::fake_driver_class("ZETA", dev));
    registry.register_driver(test::fake_driver_class("ALPHA", dev));
    // Same id as the first registration, but with a failing dependency status, so the two can be
    // told apart afterwards.
    DriverClass replaced = test::fake_driver_class("ZETA", dev, {false, "libzeta no disponible: x"});
    registry.register_driver(replaced);
    // Three registrations leave two drivers: the second ZETA took the place of the first. The
    // failing status read below shows that the newer class is the one kept.
    ASSERT_EQ(registry.size(), 2u);
    EXPECT_FALSE(registry.get("zeta")->dependency_status().ok);

    // A lower-case id is stored as written and so cannot be found.
    registry.register_driver(test::fake_driver_class("lower", dev));
    // get searches for "LOWER", which differs from the stored "lower". Driver ids therefore have
    // to be registered in upper case to be reachable.
    EXPECT_EQ(registry.get("lower"), nullptr);

    // A dependency check that throws reads as unavailable with its text.
    DriverClass throwing = test::fake_driver_class("THROWS", dev);
    // The exception must be caught while the list is built; otherwise one faulty driver would keep
    // the caller from seeing the others.
    throwing.dependency_status = []() -> DependencyStatus { throw Error("boom"); };
    registry.register_driver(throwing);
    for (const DriverEntry& e : registry.entries()) {
        if (e.id == "THROWS") {
            EXPECT_FALSE(e.available);
            EXPECT_EQ(e.detail, "boom");
        }
    }
}

// A driver whose connect, is_connected and disconnect are scripted.
class ScriptedDriver : public BaseDriver {
public:
    // The two flags are independent, so a connect that returns true can be combined with
    // is_connected saying false. That is the "not confirmed" case of the connection test.
    explicit ScriptedDriver(bool connect_throws, bool connected)
        : BaseDriver(DeviceConfig()), throws_(connect_throws), connected_(connected) {}
    bool connect() override {
        if (throws_) throw ConnectionError("Connection refused (127.0.0.1)");
        return true;
    }
    // Counts calls instead of changing connected_, so a test can check that the base class closes
    // the link exactly once.
    void disconnect() override { ++disconnects; }
    bool is_connected() override { return connected_; }
    Json connection_info() override { return Json{{"host", "127.0.0.1"}}; }
    int disconnects = 0;

protected:
    // The address picks the outcome: "throw" raises a standard exception, "alien" raises a plain
    // int with no text, and other addresses come back as their own value with quality GOOD.
    DriverValue do_read(const std::string& address, const std::string&, const Json&) override {
        if (address == "throw") throw std::runtime_error("decoder exploded");
        if (address == "alien") throw 42;
        return DriverValue(Json(address), "GOOD");
    }
    // Fails whatever it is given. The public write() of the base class has to turn this exception
    // into a BAD result.
    DriverValue do_write(const std::string&, const Json&, const std::string&, const Json&) override {
        throw InvalidValueError("valor fuera de rango");
    }

private:
    bool throws_;
    bool connected_;
};

// Runs test_connection on a fresh driver per row. Success needs both a connect that does not throw
// and a true is_connected. The connection info is reported even when the link is not confirmed,
// but stays an empty object when connect raises.
TEST(BaseDriver, TestConnectionOutcomes) {
    struct Case {
        const char* what;
        bool throws;
        bool connected;
        bool ok;
        const char* message;
        const char* info;
    };
    const Case cases[] = {
        {"connected", false, true, true, "Conexión correcta", R"({"host":"127.0.0.1"})"},
        {"not confirmed", false, false, false, "No conectado", R"({"host":"127.0.0.1"})"},
        {"connect raises", true, true, false, "Connection refused (127.0.0.1)", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDriver d(c.throws, c.connected);
        const ConnectionTest t = d.test_connection();
        EXPECT_EQ(t.ok, c.ok);
        EXPECT_EQ(t.message, c.message);
        EXPECT_EQ(compact_json(t.info), c.info);
        // The count is 1 in the raising case too, so a connect that failed halfway is also cleaned
        // up.
        EXPECT_EQ(d.disconnects, 1);
    }
}

TEST(BaseDriver, ReadsAndWritesNeverThrow) {
    ScriptedDriver d(false, true);
    EXPECT_TRUE(d.read_many({}).empty());

    auto row = std::make_shared<const Json>(Json{{"value", 1}});
    // Failing and working addresses alternate, to show that one failure does not stop the later
    // reads and that results keep the order of the requests. The tag row is passed both as null
    // and as a shared object.
    const auto results = d.read_many({{"a", "INT", nullptr}, {"throw", "INT", row}, {"b", "INT", row},
                                      {"alien", "INT", nullptr}});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].value, "a");
    EXPECT_EQ(results[0].quality, "GOOD");
    EXPECT_EQ(results[1].quality, "BAD");
    EXPECT_EQ(results[1].error, "decoder exploded");
    EXPECT_TRUE(results[1].value.is_null());
    EXPECT_EQ(results[2].value, "b");
    // The thrown int carries no message, so the base class puts in a fixed text.
    EXPECT_EQ(results[3].error, "Error desconocido");

    // The refusal comes from the scripted do_write, not from 70000 being too large for INT; the
    // exception's text becomes the error unchanged.
    const DriverValue w = d.write("DB1.DBW0", 70000, "INT");
    EXPECT_EQ(w.quality, "BAD");
    EXPECT_EQ(w.error, "valor fuera de rango");

    // The base's optional operations.
    EXPECT_FALSE(d.start_subscription({}, nullptr, 250));
    EXPECT_TRUE(d.browse().empty());
}

// Two drivers with the same configuration show that the memory belongs to the object and is not
// shared between simulators.
TEST(SimDriver, KeepsWhatWasWrittenPerInstance) {
    SimDriver a{DeviceConfig()};
    SimDriver b{DeviceConfig()};
    EXPECT_FALSE(a.is_connected());
    EXPECT_TRUE(a.connect());
    EXPECT_TRUE(a.is_connected());

    // Never written: the tag's own value, else 0.
    EXPECT_EQ(a.read("M0", "INT", Json{{"value", 17}}).value, 17);
    EXPECT_EQ(a.read("M0", "INT").value, 0);
    EXPECT_EQ(a.read("M0", "INT").quality, "GOOD");

    // Written values come back exactly, whatever the data type says.
    const DriverValue w = a.write("M0", "texto", "INT");
    EXPECT_EQ(w.quality, "GOOD");
    EXPECT_EQ(w.value, "texto");
    EXPECT_EQ(w.error, "");
    EXPECT_EQ(a.read("M0", "INT", Json{{"value", 17}}).value, "texto");
    EXPECT_EQ(b.read("M0", "INT", Json{{"value", 17}}).value, 17);

    // b was not connected before. test_connection opens it, gets its answer and closes it again,
    // hence the false is_connected below.
    const ConnectionTest t = b.test_connection();
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.message, "Conexión correcta");
    EXPECT_EQ(t.info, Json::object());
    EXPECT_FALSE(b.is_connected());
    a.disconnect();
    EXPECT_FALSE(a.is_connected());
}

// is_transport_error looks for known phrases inside a text, whatever its case and surrounding
// words. Drivers report failures as plain text, so this is how a lost link is told from a refused
// request.
TEST(TransportErrors, MarkersInAnyCase) {
    struct Case {
        const char* text;
        bool transport;
    };
    // The Spanish rows contain accented capitals, which are multi-byte in UTF-8, so the match has
    // to cope with them too. Blank texts and device refusals such as "Illegal data address" do not
    // count as link failures.
    const Case cases[] = {
        {"Connection refused", true},
        {"  CONNECTION REFUSED  ", true},
        {"Operation timed out", true},
        {"El PLC NO RESPONDIÓ", true},
        {"CONEXIÓN EXISTENTE POR EL HOST REMOTO", true},
        {"Respuesta incompleta del driver.", true},
        {"[WinError 10054] algo", true},
        {"Unexpected EOF", true},
        {"", false},
        {"   ", false},
        {"Illegal data address", false},
        {"Bad file descriptor", false},
        {"WRITE VERIFY FAILED: leído 3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_transport_error(c.text), c.transport);
    }
    // This text has no marker of its own (see the table), so a suffix is added that
    // is_transport_error recognises. A text that already has one, like the reset below, stays as
    // it is.
    EXPECT_EQ(mark_transport("Bad file descriptor"), "Bad file descriptor (i/o error)");
    EXPECT_TRUE(is_transport_error(mark_transport("Invalid data")));
    EXPECT_EQ(mark_transport("Connection reset by peer"), "Connection reset by peer");
}

}  // namespace
}  // namespace orva
