// Device, value and browse records: the device id rule (fresh ids, the map key for a stored
// device without one), values kept as given, unknown keys dropped, wrong kinds refused, deep
// copies, the lenient getters, driver values stamped at construction, browse trees, and a
// driver value handed through a queued signal to another thread.
#include "comm/model/device_config.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <regex>

#include "core/base/errors.h"
#include "core/base/json.h"
#include "tests/support/json_helpers.h"

namespace orva {

// Emits a driver value from its own thread to a receiver on the main thread.
class DeviceValueSender : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void value_ready(const orva::DriverValue& value);
};

namespace {

using test::J;

bool is_device_id(const Json& value) {
    return value.is_string() &&
           std::regex_match(value.get<std::string>(), std::regex("DEV_[0-9A-F]{10}"));
}

const Json kDefaults = parse_json(R"({"name": "Dispositivo", "driver": "SIM", "enabled": true,
    "poll_ms": 500, "reconnect_ms": 2000, "timeout_s": 3.0, "params": {}})");

Json without_id(Json record) {
    record.erase("device_id");
    return record;
}

TEST(DeviceConfig, FreshIdsFollowTheRuleAndDiffer) {
    const DeviceConfig a;
    const DeviceConfig b;
    EXPECT_TRUE(is_device_id(a.device_id));
    EXPECT_TRUE(is_device_id(b.device_id));
    EXPECT_NE(a.device_id, b.device_id);
    EXPECT_EQ(without_id(a.to_dict()), kDefaults);
}

TEST(DeviceConfig, FromDictTable) {
    struct Case {
        const char* label;
        const char* data;
        const char* key;
        const char* expected_id;  // null: a fresh DEV_ id
        const char* expected_rest;  // null: the defaults
    };
    const Case cases[] = {
        {"null", "null", "", nullptr, nullptr},
        {"empty record", "{}", "", nullptr, nullptr},
        {"empty id", R"({"device_id": ""})", "", nullptr, nullptr},
        {"null id", R"({"device_id": null})", "", nullptr, nullptr},
        {"id kept exactly", R"({"device_id": " plc_1 "})", "", "\" plc_1 \"", nullptr},
        {"numeric id kept as given", R"({"device_id": 7})", "", "7", nullptr},
        {"missing id takes the key", R"({"name": "Horno"})", "DEV_LINEA1",
         "\"DEV_LINEA1\"",
         R"({"name": "Horno", "driver": "SIM", "enabled": true, "poll_ms": 500,
             "reconnect_ms": 2000, "timeout_s": 3.0, "params": {}})"},
        {"empty id takes the key", R"({"device_id": ""})", "clé-ñ", "\"clé-ñ\"", nullptr},
        {"stored id wins over the key", R"({"device_id": "A"})", "B", "\"A\"", nullptr},
        {"values taken as they are",
         R"({"poll_ms": "250", "enabled": "false", "timeout_s": 2, "driver": "modbus tcp",
             "reconnect_ms": null, "params": [1, 2], "name": "Línea ñ"})",
         "", nullptr,
         R"({"name": "Línea ñ", "driver": "modbus tcp", "enabled": "false", "poll_ms": "250",
             "reconnect_ms": null, "timeout_s": 2, "params": [1, 2]})"},
        {"unknown keys dropped, field order kept",
         R"({"later_field": 1, "params": {"host": "127.0.0.1"}, "name": "PLC"})", "", nullptr,
         R"({"name": "PLC", "driver": "SIM", "enabled": true, "poll_ms": 500,
             "reconnect_ms": 2000, "timeout_s": 3.0, "params": {"host": "127.0.0.1"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const DeviceConfig device = DeviceConfig::from_dict(J(c.data), c.key);
        const Json out = device.to_dict();
        ASSERT_EQ(out.size(), 8u);
        std::vector<std::string> keys;
        for (const auto& item : out.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, std::vector<std::string>(std::begin(DeviceConfig::FIELDS),
                                                 std::end(DeviceConfig::FIELDS)));
        if (c.expected_id) {
            EXPECT_EQ(out["device_id"], J(c.expected_id));
        } else {
            EXPECT_TRUE(is_device_id(out["device_id"])) << out["device_id"];
        }
        EXPECT_EQ(without_id(out), c.expected_rest ? J(c.expected_rest) : kDefaults);
        // Reading the written record back gives the same device.
        EXPECT_EQ(DeviceConfig::from_dict(out).to_dict(), out);
    }
    // Two id-less reads without a key get different ids.
    EXPECT_NE(DeviceConfig::from_dict(J("{}")).device_id,
              DeviceConfig::from_dict(J("{}")).device_id);
}

TEST(DeviceConfig, WrongKindsRaise) {
    for (const char* text : {"[]", R"("DEV_1")", "3", "true"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(DeviceConfig::from_dict(J(text)), TypeError);
        EXPECT_THROW(DeviceConfig{J(text)}, TypeError);
    }
    EXPECT_THROW(DeviceConfig(J(R"({"host": "x"})")), KeyError);
}

TEST(DeviceConfig, ConstructorTakesFieldsByName) {
    const DeviceConfig device(J(R"({"driver": "SIEMENS_S7", "poll_ms": 100})"));
    EXPECT_TRUE(is_device_id(device.device_id));
    EXPECT_EQ(device.driver, "SIEMENS_S7");
    EXPECT_EQ(device.poll_ms, 100);
    EXPECT_EQ(device.name, "Dispositivo");
    EXPECT_EQ(DeviceConfig(J(R"({"device_id": "X"})")).device_id, "X");
}

TEST(DeviceConfig, ToDictCopiesParamsDeeply) {
    DeviceConfig device =
        DeviceConfig::from_dict(J(R"({"params": {"tls": {"verify": true}, "hosts": ["a"]}})"));
    Json out = device.to_dict();
    out["params"]["tls"]["verify"] = false;
    out["params"]["hosts"].push_back("b");
    EXPECT_EQ(device.params, J(R"({"tls": {"verify": true}, "hosts": ["a"]})"));
    device.params["tls"]["verify"] = "changed";
    EXPECT_EQ(out["params"]["tls"]["verify"], false);
}

TEST(DeviceConfig, LenientGetters) {
    struct Case {
        const char* data;
        std::int64_t poll;
        std::int64_t reconnect;
        double timeout;
        bool enabled;
    };
    const Case cases[] = {
        {"{}", 500, 2000, 3.0, true},
        {R"({"poll_ms": " 250 ", "reconnect_ms": 1500.9, "timeout_s": "1.5", "enabled": 0})",
         250, 1500, 1.5, false},
        {R"({"poll_ms": "rápido", "reconnect_ms": null, "timeout_s": [], "enabled": "false"})",
         500, 2000, 3.0, true},
        {R"({"poll_ms": true, "reconnect_ms": "2.5", "timeout_s": "nan", "enabled": null})", 1,
         2000, 3.0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const DeviceConfig d = DeviceConfig::from_dict(J(c.data));
        EXPECT_EQ(d.poll_ms_whole(), c.poll);
        EXPECT_EQ(d.reconnect_ms_whole(), c.reconnect);
        EXPECT_DOUBLE_EQ(d.timeout_s_real(), c.timeout);
        EXPECT_EQ(d.enabled_flag(), c.enabled);
    }
    const DeviceConfig odd = DeviceConfig::from_dict(
        J(R"({"device_id": 12, "name": null, "driver": "OPC_UA", "params": "host=x"})"));
    EXPECT_EQ(odd.id_text(), "12");
    EXPECT_EQ(odd.name_text(), "");
    EXPECT_EQ(odd.driver_text(), "OPC_UA");
    EXPECT_EQ(odd.params_map(), Json::object());
    EXPECT_EQ(odd.params, "host=x");
}

TEST(DriverValue, StampedAtConstructionUnlessGiven) {
    const DriverValue failed = DriverValue::failure("sin respuesta");
    EXPECT_TRUE(failed.value.is_null());
    EXPECT_EQ(failed.quality, "BAD");
    EXPECT_EQ(failed.error, "sin respuesta");
    EXPECT_TRUE(std::regex_match(
        failed.timestamp,
        std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?\+00:00)")))
        << failed.timestamp;

    const DriverValue plain;
    EXPECT_TRUE(plain.value.is_null());
    EXPECT_EQ(plain.quality, "BAD");
    EXPECT_FALSE(plain.timestamp.empty());
    EXPECT_EQ(plain.error, "");

    const DriverValue kept(100, "GOOD", "2024-01-02T03:04:05+00:00");
    EXPECT_EQ(kept.timestamp, "2024-01-02T03:04:05+00:00");
    EXPECT_TRUE(kept.value.is_number_integer());  // 100 stays 100, not 100.0
    EXPECT_TRUE(DriverValue(100.0, "GOOD").value.is_number_float());
}

TEST(BrowseItem, ToDictReturnsTheWholeTree) {
    BrowseItem leaf("Temp", "DB1.DBD0", "REAL", true, "PLC/DB1/Temp", {},
                    J(R"({"value": 21.5})"));
    BrowseItem db("DB1", "", "DB", false, "PLC/DB1",
                  {leaf, BrowseItem("Run", "DB1.DBX4.0", "BOOL")});
    BrowseItem root("PLC ñ", "", "OBJECT", false, "PLC", {db}, J(R"({"note": "S7-1500"})"));
    const Json expected = J(R"({
      "name": "PLC ñ", "address": "", "data_type": "OBJECT", "writable": false, "path": "PLC",
      "children": [
        {"name": "DB1", "address": "", "data_type": "DB", "writable": false, "path": "PLC/DB1",
         "children": [
           {"name": "Temp", "address": "DB1.DBD0", "data_type": "REAL", "writable": true,
            "path": "PLC/DB1/Temp", "children": [], "metadata": {"value": 21.5}},
           {"name": "Run", "address": "DB1.DBX4.0", "data_type": "BOOL", "writable": true,
            "path": "", "children": [], "metadata": {}}],
         "metadata": {}}],
      "metadata": {"note": "S7-1500"}})");
    const Json out = root.to_dict();
    EXPECT_EQ(out, expected);  // key order included
    EXPECT_EQ(pretty_json(out), pretty_json(expected));
}

TEST(DriverValue, CrossesThreadsThroughAQueuedSignal) {
    register_device_metatypes();
    DeviceValueSender sender;
    QObject receiver;
    DriverValue received;
    bool got = false;
    QObject::connect(&sender, &DeviceValueSender::value_ready, &receiver,
                     [&](const DriverValue& v) {
                         received = v;
                         got = true;
                     },
                     Qt::QueuedConnection);
    QThread* thread = QThread::create([&] {
        Q_EMIT sender.value_ready(DriverValue(Json(42), "GOOD", "", "WRITE ERROR: x"));
    });
    thread->start();
    thread->wait();
    delete thread;
    for (int i = 0; i < 50 && !got; ++i) QCoreApplication::processEvents();
    ASSERT_TRUE(got);
    EXPECT_EQ(received.value, 42);
    EXPECT_EQ(received.quality, "GOOD");
    EXPECT_EQ(received.error, "WRITE ERROR: x");
}

}  // namespace
}  // namespace orva

#include "device_config_test.moc"
