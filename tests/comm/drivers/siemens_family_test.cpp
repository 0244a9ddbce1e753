// Siemens family presets:
//  - the six families with their ids, labels, transports, defaults, required settings,
//    status and notes, matching the driver classes and the registry;
//  - the merge (the device's keys win, empty ones too; family and transport forced;
//    idempotent) and the checks with their messages, in order; conversion errors;
//  - constructors refuse bad settings with the messages joined by "; ";
//  - an S7-300 device connects to the Snap7 server with the rack/slot TSAPs, and the
//    filled-in defaults reach the owner through the params hook once;
//  - an S7-200 Ethernet device without settings takes the S7_200_OP profile and TSAPs;
//  - the PPI family is configuration only: never available, never connects;
//  - behind the communication manager, a family device's defaults reach the main thread
//    as an event, and a PPI device reads MISSING_DRIVER.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <thread>

#include "comm/communication_manager.h"
#include "core/tag_store.h"

#include "comm/driver_registry.h"
#include "comm/drivers/siemens_family.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "tests/comm/drivers/s7_test_peer.h"

namespace orva {
namespace {

using test::S7TestServer;
using test::S7WireProxy;

// Checks the Siemens family presets from the static table up to live connections. The first tests
// compare specs, merging and validation as plain data; the next ones build drivers through the
// registry, where defaults are merged before the checks run. The connection tests use the Snap7
// test server, two of them through the wire proxy, so the TSAPs can be read from the actual
// connection request. The last test runs two devices behind the communication manager and pumps
// the Qt event loop until values, parameter events and device states arrive.
DeviceConfig device_with(const Json& params) {
    DeviceConfig d;
    d.params = params;
    return d;
}

// The separator lets one expected string fix both the messages and their order; an empty list
// gives an empty string, which stands for a valid configuration.
std::string joined(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : " | ") + s;
    return out;
}

TEST(SiemensFamily, SpecsTable) {
    struct Row {
        const char* key;
        const char* driver_id;
        const char* transport;
        const char* required;
        const char* status;
        const char* defaults;
        const char* limitations;
    } rows[] = {
        {"S7_200_PPI", "SIEMENS_S7_200_PPI", "SERIAL_PPI", "port baudrate station", "CONFIGURATION_ONLY",
         R"({"port":"COM1","baudrate":9600,"station":2,"timeout_s":3.0,"retries":3,"poll_ms":500})",
         "Motor PPI aún no implementado; no confundir con Modbus RTU."},
        {"S7_200_ETHERNET", "SIEMENS_S7_200_ETHERNET", "ISO_ON_TCP", "host port connection_mode",
         "STATICALLY_VALIDATED",
         R"({"host":"192.168.0.10","port":102,"connection_mode":"S7_200_OP","local_tsap":"0x1000","remote_tsap":"0x0200","max_retries":3})",
         "Compatibilidad depende de CPU/CP; no implica soporte universal de todo S7-200."},
        {"S7_300_ETHERNET", "SIEMENS_S7_300_ETHERNET", "ISO_ON_TCP", "host rack slot", "STATICALLY_VALIDATED",
         R"({"host":"192.168.0.10","port":102,"rack":0,"slot":2,"connection_mode":"RACK_SLOT","max_retries":3})", ""},
        {"S7_400_ETHERNET", "SIEMENS_S7_400_ETHERNET", "ISO_ON_TCP", "host rack slot", "STATICALLY_VALIDATED",
         R"({"host":"192.168.0.10","port":102,"rack":0,"slot":3,"connection_mode":"RACK_SLOT","max_retries":3})",
         "Rack/slot debe coincidir con la CPU instalada."},
        {"S7_1200_ETHERNET", "SIEMENS_S7_1200_ETHERNET", "ISO_ON_TCP", "host rack slot", "STATICALLY_VALIDATED",
         R"({"host":"192.168.0.10","port":102,"rack":0,"slot":1,"connection_mode":"RACK_SLOT","put_get_required":true,"optimized_db":false,"max_retries":3})",
         "Requiere habilitar PUT/GET y DB no optimizados para acceso absoluto."},
        {"S7_1500_ETHERNET", "SIEMENS_S7_1500_ETHERNET", "ISO_ON_TCP", "host rack slot", "STATICALLY_VALIDATED",
         R"({"host":"192.168.0.10","port":102,"rack":0,"slot":1,"connection_mode":"RACK_SLOT","put_get_required":true,"optimized_db":false,"max_retries":3})",
         "Sujeto a protección de acceso, PUT/GET y DB no optimizados."},
    };
    // Rows are matched by index, so the table above must keep the order of family_specs(). The
    // size is asserted first because the loop indexes both.
    const auto& specs = family_specs();
    ASSERT_EQ(specs.size(), std::size(rows));
    const DriverRegistry& registry = driver_registry();
    for (std::size_t i = 0; i < specs.size(); ++i) {
        SCOPED_TRACE(rows[i].key);
        const SiemensFamilySpec& s = specs[i];
        EXPECT_EQ(s.key, rows[i].key);
        EXPECT_EQ(s.driver_id, rows[i].driver_id);
        EXPECT_EQ(s.transport, rows[i].transport);
        std::string required;
        for (const auto& r : s.required_params) required += (required.empty() ? "" : " ") + r;
        EXPECT_EQ(required, rows[i].required);
        EXPECT_EQ(s.execution_status, rows[i].status);
        // Comparing the serialized text also fixes key order and number form: 3.0 and 3 would
        // differ here although they are equal as numbers.
        EXPECT_EQ(compact_json(s.defaults), rows[i].defaults);
        EXPECT_EQ(s.limitations, rows[i].limitations);
        // The registered class carries the family's id and label.
        DriverClassPtr cls = registry.get(s.driver_id);
        // Asserted rather than expected, since the next line dereferences it.
        ASSERT_NE(cls, nullptr);
        EXPECT_EQ(cls->label, s.label);
        // The lookup gets the id in lower case and must return the address of the table entry
        // itself, so it ignores case and hands out no copy.
        EXPECT_EQ(family_for_driver(to_lower(s.driver_id)), &s);
    }
    // The plain S7 driver belongs to no family and yields a null pointer, whereas an unknown
    // family key throws.
    EXPECT_EQ(family_for_driver("SIEMENS_S7"), nullptr);
    EXPECT_EQ(specs[2].label, "Siemens S7-300 Ethernet (S7comm/RFC1006)");
    EXPECT_THROW(family_spec("S7_999"), KeyError);
}

TEST(SiemensFamily, DefaultsGoUnderTheDeviceSettings) {
    DeviceConfig d = device_with(Json{{"host", "10.0.0.5"}, {"slot", 1}, {"transport", "X"}, {"siemens_family", "Y"}});
    apply_family_defaults(d, "S7_300_ETHERNET");
    EXPECT_EQ(compact_json(d.params),
              R"({"host":"10.0.0.5","port":102,"rack":0,"slot":1,"connection_mode":"RACK_SLOT","max_retries":3,"transport":"ISO_ON_TCP","siemens_family":"S7_300_ETHERNET"})");
    // Applying the preset to settings that are already filled in must change nothing, not even the
    // key order.
    const Json once = d.params;
    apply_family_defaults(d, "S7_300_ETHERNET");
    EXPECT_EQ(compact_json(d.params), compact_json(once));

    // An empty setting of the device wins over the default and is then refused.
    DeviceConfig empty_host = device_with(Json{{"host", ""}});
    apply_family_defaults(empty_host, "S7_1200_ETHERNET");
    EXPECT_EQ(empty_host.params["host"], "");
    // Parameters that are not an object count as no settings: the merge replaces the string with a
    // full preset instead of failing.
    DeviceConfig not_a_map;
    not_a_map.params = "x";
    EXPECT_EQ(apply_family_defaults(not_a_map, "S7_200_PPI").params["siemens_family"], "S7_200_PPI");
    EXPECT_THROW(apply_family_defaults(not_a_map, "S7_999"), KeyError);
}

// Validation looks at the settings exactly as given, without merging defaults, which is why an
// empty object reports its required keys as missing. The cases sit on the limits: port 65535
// passes while 0 and "65536" fail, and station 0 passes while -1 and 127 fail. Null and empty text
// count as missing, but a rack of 0 does not. Numbers given as text are converted first, as
// "187500" shows, and problems accumulate instead of ending at the first.
TEST(SiemensFamily, ChecksAndTheirMessages) {
    struct Case {
        const char* family;
        Json params;
        const char* want;  // messages joined by " | "
    } cases[] = {
        {"S7_300_ETHERNET", Json::object(), "Falta parámetro host | Falta parámetro rack | Falta parámetro slot"},
        {"S7_300_ETHERNET", Json{{"host", "h"}, {"rack", 0}, {"slot", 2}}, ""},
        {"S7_300_ETHERNET", Json{{"host", nullptr}, {"rack", 0}, {"slot", 2}, {"port", 0}},
         "Falta parámetro host | Puerto fuera de rango"},
        {"S7_400_ETHERNET", Json{{"host", "h"}, {"rack", -1}, {"slot", -1}, {"port", "65536"}},
         "Puerto fuera de rango | Rack inválido | Slot inválido"},
        {"S7_200_ETHERNET", Json{{"host", "h"}, {"port", 65535}, {"connection_mode", ""}},
         "Falta parámetro connection_mode"},
        {"S7_200_PPI", Json{{"port", "COM3"}, {"baudrate", 38400}, {"station", 127}},
         "Estación PPI fuera de rango 0..126 | Baudrate PPI no soportado"},
        {"S7_200_PPI", Json{{"port", "COM3"}, {"baudrate", "187500"}, {"station", 0}}, ""},
        {"S7_200_PPI", Json{{"port", "COM3"}, {"baudrate", 19200}, {"station", -1}},
         "Estación PPI fuera de rango 0..126"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        EXPECT_EQ(joined(validate_family_config(device_with(c.params), c.family)), c.want);
    }
    // A setting that is no whole number makes the check itself fail.
    for (const char* key : {"port", "rack", "slot"}) {
        SCOPED_TRACE(key);
        Json p{{"host", "h"}, {"rack", 0}, {"slot", 1}};
        // One valid setting at a time is replaced, so the exception can only come from converting
        // that key.
        p[key] = "abc";
        EXPECT_THROW(validate_family_config(device_with(p), "S7_300_ETHERNET"), ValueError);
    }
    // The port and baud rate are missing too, yet the failed conversion throws instead of
    // returning a list of messages.
    EXPECT_THROW(validate_family_config(device_with(Json{{"station", "x"}}), "S7_200_PPI"), ValueError);
    EXPECT_THROW(validate_family_config(device_with(Json::object()), "S7_999"), KeyError);
}

// Here the defaults are merged before the check, unlike in the previous test. Rack and slot of -1
// therefore bring no complaint about a missing host, while an explicitly empty host overrides the
// default and is refused.
TEST(SiemensFamily, ConstructorsRefuseBadSettings) {
    struct Case {
        const char* driver;
        Json params;
        const char* want;
    } cases[] = {
        {"SIEMENS_S7_300_ETHERNET", Json{{"rack", -1}, {"slot", -1}}, "Rack inválido; Slot inválido"},
        {"SIEMENS_S7_1500_ETHERNET", Json{{"host", ""}}, "Falta parámetro host"},
        {"SIEMENS_S7_200_ETHERNET", Json{{"port", 0}}, "Puerto fuera de rango"},
        {"SIEMENS_S7_200_PPI", Json{{"station", 127}, {"baudrate", 38400}},
         "Estación PPI fuera de rango 0..126; Baudrate PPI no soportado"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        try {
            driver_registry().create(c.driver, device_with(c.params));
            // Reached only if the constructor accepted the settings. An exception of another type
            // is not caught and fails the test as well.
            ADD_FAILURE() << "constructed";
        } catch (const InvalidValueError& e) {
            EXPECT_STREQ(e.what(), c.want);
        }
    }
}

TEST(SiemensFamily, S7300ConnectsWithRackSlotAndHandsTheDefaultsBackOnce) {
    S7TestServer server;
    S7WireProxy proxy(server.port());
    DeviceConfig d = server.device();
    d.driver = "SIEMENS_S7_300_ETHERNET";
    // A value set by the device would win the merge, so the key is removed to let the family's
    // RACK_SLOT default take its place.
    d.params.erase("connection_mode");
    d.params["port"] = proxy.port();
    // Slot 1 differs from the family's default 2, so the TSAP on the wire shows which one was
    // used.
    d.params["slot"] = 1;
    // Kept to prove at the end that the driver worked on its own copy and left the caller's
    // settings alone.
    const Json project_params = d.params;

    std::unique_ptr<BaseDriver> drv = driver_registry().create("SIEMENS_S7_300_ETHERNET", d);
    std::vector<Json> handed;
    // The hook is installed after construction, so defaults merged by the constructor must still
    // be delivered to it later.
    drv->set_params_hook([&](const Json& p) { handed.push_back(p); });
    ASSERT_TRUE(drv->connect());
    drv->disconnect();
    ASSERT_TRUE(drv->connect());  // nothing new the second time
    drv->disconnect();

    // Two connects gave exactly two requests, so neither attempt tried a second profile.
    ASSERT_EQ(proxy.connection_requests().size(), 2u);
    // The low byte is rack * 32 + slot, here 0 * 32 + 1 = 0x01. The default slot 2 would have
    // shown 0x0202.
    EXPECT_EQ(proxy.connection_requests()[0].remote, 0x0201);
    EXPECT_EQ(proxy.connection_requests()[0].local, 0x0100);
    // The defaults first, then the learned profile; the caller's record is untouched.
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0]["siemens_family"], "S7_300_ETHERNET");
    EXPECT_EQ(handed[0]["transport"], "ISO_ON_TCP");
    EXPECT_EQ(handed[0]["rack"], 0);
    EXPECT_EQ(handed[0]["connection_mode"], "RACK_SLOT");
    // The profile is known only after a successful connection, so it must not appear in the first
    // delivery.
    EXPECT_FALSE(handed[0].contains("_last_good_connection_profile"));
    EXPECT_EQ(handed[1]["_last_good_connection_profile"], "RACK_SLOT");
    EXPECT_EQ(handed[1]["siemens_family"], "S7_300_ETHERNET");
    EXPECT_EQ(compact_json(d.params), compact_json(project_params));
}

TEST(SiemensFamily, S7200EthernetWithoutSettingsUsesTheOperatorProfile) {
    // Without settings the device aims at 192.168.0.10; nothing connects there.
    std::unique_ptr<BaseDriver> bare = driver_registry().create("SIEMENS_S7_200_ETHERNET", DeviceConfig());
    // Both values come from the preset, as the configuration was empty. This driver is only
    // inspected, never connected.
    EXPECT_EQ(bare->connection_info()["host"], "192.168.0.10");
    EXPECT_EQ(bare->config.params["connection_mode"], "S7_200_OP");

    // The same defaults against the loopback server, host and port aside.
    S7TestServer server;
    S7WireProxy proxy(server.port());
    // Only the address and the beacon switch are given, so mode and TSAPs must come from the
    // family defaults.
    DeviceConfig d = device_with(Json{{"host", "127.0.0.1"}, {"port", proxy.port()}, {"orva_identity_beacon", false}});
    std::unique_ptr<BaseDriver> drv = driver_registry().create("SIEMENS_S7_200_ETHERNET", d);
    ASSERT_TRUE(drv->connect());
    // The profile reported after connecting has its own name, distinct from the configured mode
    // S7_200_OP.
    EXPECT_EQ(drv->connection_info()["connection_profile"], "S7_200_TSAP");
    drv->disconnect();
    ASSERT_EQ(proxy.connection_requests().size(), 1u);
    // The defaults hold the TSAPs as the texts "0x1000" and "0x0200"; the wire shows them
    // converted to numbers.
    EXPECT_EQ(proxy.connection_requests()[0].local, 0x1000);
    EXPECT_EQ(proxy.connection_requests()[0].remote, 0x0200);
}

TEST(SiemensFamily, PpiIsConfigurationOnly) {
    const auto entries = driver_registry().entries();
    auto ppi = std::find_if(entries.begin(), entries.end(), [](const DriverEntry& e) { return e.id == "SIEMENS_S7_200_PPI"; });
    ASSERT_NE(ppi, entries.end());
    EXPECT_FALSE(ppi->available);
    EXPECT_FALSE(ppi->browse);
    EXPECT_FALSE(ppi->write);
    EXPECT_EQ(ppi->detail, SIEMENS_PPI_LIMITATION);
    for (const DriverEntry& e : entries) {
        // The trailing underscore in the prefix leaves out the plain SIEMENS_S7 driver, so only
        // the family drivers are checked.
        if (e.id.rfind("SIEMENS_S7_", 0) == 0 && e.id != "SIEMENS_S7_200_PPI") {
            EXPECT_TRUE(e.available) << e.id;
            EXPECT_TRUE(e.browse && e.write) << e.id;
        }
    }

    // The lower-case id must find the same driver, and the empty configuration must pass the
    // checks thanks to the defaults: construction works, and it is connect() that refuses.
    std::unique_ptr<BaseDriver> drv = driver_registry().create("siemens_s7_200_ppi", DeviceConfig());
    EXPECT_EQ(drv->config.params["siemens_family"], "S7_200_PPI");
    EXPECT_EQ(drv->config.params["transport"], "SERIAL_PPI");
    // The refusal must arrive as an exception with the limitation text; a plain false return would
    // reach ADD_FAILURE.
    try {
        drv->connect();
        ADD_FAILURE() << "connected";
    } catch (const NotImplementedError& e) {
        EXPECT_STREQ(e.what(), "Motor PPI aún no implementado; no confundir con Modbus RTU.");
    }
    EXPECT_FALSE(drv->is_connected());
}

// Events are processed on each round because signals queued for the main thread are delivered only
// while its loop runs; sleeping alone would never let them in. After five seconds the condition is
// tried one last time, so a result that came during the final sleep still counts.
bool wait_until(const std::function<bool()>& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

TEST(SiemensFamily, BehindTheManagerDefaultsArriveOnTheMainThread) {
    S7TestServer server;
    // S7 words are big-endian, so the bytes 00 2A at MW0 read as 0x002A = 42, the value awaited
    // below.
    server.mk()[0] = 0x00;
    server.mk()[1] = 0x2A;
    DeviceConfig plc = server.device();
    plc.device_id = "PLC300";
    plc.driver = "SIEMENS_S7_300_ETHERNET";
    plc.poll_ms = 50;
    plc.params.erase("connection_mode");
    DeviceConfig ppi = device_with(Json{{"port", "COM2"}});
    ppi.device_id = "PPI";
    ppi.driver = "SIEMENS_S7_200_PPI";

    TagStore tags;
    tags.add("Nivel", "MW0", "INT", "SIEMENS_S7_300_ETHERNET", 0, "", "PLC300", 50);
    tags.add("Serie", "VW0", "INT", "SIEMENS_S7_200_PPI", 0, "", "PPI", 50);
    // The provider captures both records by reference; they are declared before the manager and so
    // outlive it.
    CommunicationManager manager(&tags, [&] { return std::vector<DeviceConfig>{plc, ppi}; });
    std::vector<Json> handed;
    bool on_main = true;
    // Connected without a context object, the lambda runs in whichever thread emits the signal.
    // That makes on_main a real test of the manager's thread and lets handed be filled without a
    // lock.
    QObject::connect(&manager, &CommunicationManager::device_params_changed, [&](const QString& id, const Json& p) {
        on_main = on_main && QThread::currentThread() == QCoreApplication::instance()->thread();
        if (id == "PLC300") handed.push_back(p);
    });
    manager.start();
    // Quality and value are awaited together, so the initial value of the tag cannot satisfy the
    // condition.
    ASSERT_TRUE(wait_until([&] { return tags.quality("Nivel") == "GOOD" && tags.get("Nivel") == 42; }))
        << tags.error("Nivel");
    // Two deliveries are expected: the merged defaults first, then the same settings with the
    // learned profile.
    ASSERT_TRUE(wait_until([&] { return handed.size() >= 2; }));
    EXPECT_TRUE(on_main);
    EXPECT_EQ(handed.front()["siemens_family"], "S7_300_ETHERNET");
    EXPECT_EQ(handed.back()["_last_good_connection_profile"], "RACK_SLOT");
    // The device record sets no slot, so 2 can only be the S7-300 default.
    EXPECT_EQ(handed.back()["slot"], 2);
    ASSERT_TRUE(wait_until([&] { return manager.get_device_state("PPI")["state"] == "MISSING_DRIVER"; }));
    EXPECT_EQ(manager.get_device_state("PPI")["message"], SIEMENS_PPI_LIMITATION);
    // The vector and flag used by the lambda are declared after the manager and destroyed before
    // it, so it is stopped while they still exist.
    manager.stop();
}

}  // namespace
}  // namespace orva
