// TagStore: what it proves.
//  - _coerce over every type family and awkward input (one table), with the JSON kind;
//  - add: record layout, qualities, signals, refusals, poll_ms rules;
//  - the write path: local commit, pending device write, read-only and calculated refusals,
//    and the outcome `set` reports;
//  - driver results: prefix table, PENDING ending, null value, history; rows edited in
//    place (type changed or gone, keys removed or moved) and updates in any table order;
//  - write mends: a poll value never ends a pending write, a dropped write ends "ERROR",
//    a reloaded "PENDING" ends "ERROR", `writable` is read with the BOOL words;
//  - device marks, going offline, update_meta, unknown names, names order and the visit in
//    that order after adds, removals and reloads;
//  - load_dict: normalisation, extra keys, order of `changed`, and atomicity on bad rows;
//  - engine references: absent by default, clear themselves, must be QObjects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/base/strings.h"
#include "core/tag_store.h"
#include "tests/support/fake_engines.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

// Every signal of one store, in emission order, as short texts.
class EventLog {
public:
    // The lambdas hold this object's address and no connection is cut when the log goes out of
    // scope, so the store must emit nothing after the log has been destroyed. For the same reason
    // a log must not be copied or moved.
    explicit EventLog(TagStore* store) {
        // The value is written as compact JSON, so the text also shows its kind: a REAL tag logs
        // "changed:Beta=2.0" where an INT tag would log "=2". Expectations on these texts
        // therefore pin the coercion as well as the signal.
        QObject::connect(store, &TagStore::changed, [this](const QString& n, const Json& v) {
            events.push_back("changed:" + u8(n) + "=" + compact_json(v));
        });
        QObject::connect(store, &TagStore::meta_changed,
                         [this](const QString& n) { events.push_back("meta:" + u8(n)); });
        QObject::connect(store, &TagStore::structure_changed,
                         [this] { events.push_back("structure"); });
        // The value logged here is the one handed to the driver side, already coerced to the tag
        // type: set("M", "7") on an INT tag is logged as "write:M=7", without quotes.
        QObject::connect(store, &TagStore::write_requested, [this](const QString& n, const Json& v) {
            events.push_back("write:" + u8(n) + "=" + compact_json(v));
        });
    }
    // Public so that a test can clear it between two phases and then compare the whole list.
    // Comparing the whole list proves the order and that no extra signal was sent.
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so every test starts with an empty store that has
// not been put online.
class TagStoreTest : public ::testing::Test {
protected:
    // A writable Modbus tag "M" of device DEV_1 and a memory tag "S".
    void add_device_tag(const std::string& name = "M", const std::string& type = "INT",
                        bool writable = true) {
        // The initial value 5 is what later tests expect as the untouched value and as the first
        // history entry, {5.0}. A failed ASSERT here returns from this helper alone; the calling
        // test is marked as failed but goes on.
        ASSERT_TRUE(store.add(name, "40001", type, "MODBUS_TCP", 5, "", "DEV_1", 500, writable));
    }
    TagStore store;
};

// ---- coercion -----------------------------------------------------------------------------

struct CoerceCase {
    const char* label;
    Json value;
    const char* type;
    // Both the number and its JSON kind count: 1 and 1.0 are different expectations.
    Json expected;
};

TEST(TagCoerce, EveryTypeFamilyAndAwkwardInput) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The largest unsigned value does not fit in a signed 64-bit integer, so it shows that a
    // conversion never passes through int64 on the way.
    const auto u64max = std::numeric_limits<std::uint64_t>::max();
    const auto i64min = std::numeric_limits<std::int64_t>::min();
    // Integer types cut toward zero, so 12.7 gives 12 and -12.7 gives -12, from a number or from a
    // text. Values beyond 64 bits stop at the limit (1e30 as ULINT gives the uint64 maximum), but
    // there is no narrower limit per type: 300 stays 300 as BYTE. Unreadable input gives the zero
    // of the family, and a type outside the known families is treated as text.
    const CoerceCase cases[] = {
        {"bool true", true, "BOOL", 1},
        {"bool false", false, "BOOL", 0},
        {"bool null", nullptr, "BOOL", 0},
        {"bool number", 2, "BOOL", 1},
        {"bool zero real", 0.0, "BOOL", 0},
        {"bool NaN is non-zero", nan, "BOOL", 1},
        {"bool si with accent and blanks", " sí ", "BOOL", 1},
        {"bool upper-case accented", "SÍ", "BOOL", 1},
        {"bool activo", "Activo", "BOOL", 1},
        {"bool high", "high", "BOOL", 1},
        {"bool inactivo", "inactivo", "BOOL", 0},
        {"bool reset", "RESET", "BOOL", 0},
        {"bool empty text", "", "BOOL", 0},
        {"bool numeric text", "2.5", "BOOL", 1},
        {"bool zero text", "0.0", "BOOL", 0},
        {"bool unknown word", "palabra", "BOOL", 0},
        {"bool text nan is a word", "nan", "BOOL", 0},
        {"bool list", Json::array({1}), "BOOL", 0},
        {"bool lower-case type", "yes", "bool", 1},
        {"int whole", 7, "INT", 7},
        {"int bool", true, "DINT", 1},
        {"int real truncated", 12.7, "INT", 12},
        {"int negative real truncated", -12.7, "INT", -12},
        {"int real text", "12.7", "INT", 12},
        {"int negative real text", "-12.7", "WORD", -12},
        {"int whole text with blanks", " 42 ", "INT", 42},
        {"int exponent text", "1e3", "UDINT", 1000},
        {"sbyte negative text", "-5", "SBYTE", -5},
        {"int word", "palabra", "INT", 0},
        {"int null", nullptr, "INT", 0},
        {"int NaN", nan, "INT", 0},
        {"int infinity", inf, "LINT", 0},
        {"int huge real saturates", 1e30, "ULINT", u64max},
        {"int huge negative saturates", -1e30, "LINT", i64min},
        {"int no per-type clamp", 300, "BYTE", 300},
        {"uint64 above int64 kept", u64max, "UINT64", u64max},
        {"int non-ASCII digits", "١٢", "INT", 0},
        {"int lower-case type", "3", "int", 3},
        {"real whole", 1, "REAL", 1.0},
        {"real bool", true, "LREAL", 1.0},
        {"real text", " 2.5 ", "FLOAT32", 2.5},
        {"real word", "palabra", "REAL", 0.0},
        {"real null", nullptr, "DOUBLE", 0.0},
        {"real text inf is a word", "inf", "REAL", 0.0},
        {"real huge text", "1e400", "REAL", inf},
        {"text of whole", 12, "STRING", "12"},
        {"text of real", 1.0, "STRING", "1.0"},
        {"text of bool", true, "STRING", "True"},
        {"text of null", nullptr, "STRING", ""},
        {"text non-ASCII", "ñandú °C", "STRING", "ñandú °C"},
        {"unknown type gives text", 2.5, "CHAR", "2.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Json got = TagStore::_coerce(c.value, c.type);
        // JSON numbers of different kinds compare equal (1 == 1.0), so the next check alone would
        // let a REAL tag hold a whole number. The kind has to be compared on its own.
        EXPECT_EQ(got.type(), c.expected.type()) << compact_json(got);
        EXPECT_EQ(got, c.expected) << compact_json(got);
    }
    // NaN differs from itself, so this case cannot sit in the table, where it would fail the
    // equality check. A REAL keeps NaN, whereas the table shows INT turning it into 0.
    const Json kept_nan = TagStore::_coerce(nan, "REAL");
    ASSERT_TRUE(kept_nan.is_number_float());
    EXPECT_TRUE(std::isnan(kept_nan.get<double>()));
}

// History holds doubles whatever the tag type is, so each sample needs a number: true counts as
// 1.0, a numeric text is parsed after its blanks are dropped, and a word or null counts as 0.0.
TEST(TagCoerce, HistoryNumber) {
    EXPECT_EQ(TagStore::history_number(3), 3.0);
    EXPECT_EQ(TagStore::history_number(true), 1.0);
    EXPECT_EQ(TagStore::history_number(" 2.5"), 2.5);
    EXPECT_EQ(TagStore::history_number("abc"), 0.0);
    EXPECT_EQ(TagStore::history_number(nullptr), 0.0);
}

// ---- add ----------------------------------------------------------------------------------

TEST_F(TagStoreTest, AddBuildsTheRecordInOrderAndSignals) {
    // Connected before the add, so that both signals of the new tag are caught.
    EventLog log(&store);
    // Every argument needs some normalising: the name is trimmed to "Motor", the type is
    // upper-cased, the blank in the driver becomes an underscore, "sí" becomes 1 and the poll time
    // 12.9 is cut to 12. The minimum of 50 that update_meta applies to poll_ms is not applied
    // here.
    ASSERT_TRUE(store.add("  Motor  ", "DB1.DBX0.0", "bool", "siemens s7", "sí", "Marcha",
                          "DEV_1", 12.9, true));
    // "structure" comes first, so a listener that rebuilds its list of tags already knows the name
    // when its first value arrives.
    EXPECT_EQ(log.events, (Events{"structure", "changed:Motor=1"}));
    const Json& row = store.meta("Motor");
    // The record keeps its keys in insertion order, and that order shows in the dumped table, so
    // it is compared as a list and not as a set.
    std::vector<std::string> keys;
    for (const auto& item : row.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"address", "type", "driver", "device_id", "poll_ms",
                                              "writable", "value", "quality", "timestamp", "error",
                                              "pending_write", "write_status", "write_error",
                                              "last_write_timestamp", "description"}));
    EXPECT_EQ(row["type"], "BOOL");
    EXPECT_EQ(row["driver"], "SIEMENS_S7");
    EXPECT_EQ(row["poll_ms"], 12);
    // A device tag has an initial value but no reading yet, hence OFFLINE and an empty timestamp.
    // The memory tag added below has no device to wait for and starts as GOOD with a timestamp.
    EXPECT_EQ(row["quality"], "OFFLINE");
    EXPECT_EQ(row["timestamp"], "");
    EXPECT_TRUE(row["pending_write"].is_null());
    // The initial value is itself the first history sample, even though the quality is still
    // OFFLINE.
    EXPECT_EQ(store.history("Motor"), std::vector<double>{1.0});

    ASSERT_TRUE(store.add("Mem", "", "REAL"));
    EXPECT_EQ(store.quality("Mem"), "GOOD");
    EXPECT_FALSE(store.timestamp("Mem").empty());
    // No value was given, and the default still takes the kind of the type: a REAL starts as 0.0
    // and not as the whole number 0.
    EXPECT_TRUE(store.get("Mem").is_number_float());
}

TEST_F(TagStoreTest, AddRefusesEmptyTakenAndNonNumericPoll) {
    ASSERT_TRUE(store.add("A"));
    EventLog log(&store);
    EXPECT_FALSE(store.add("   "));
    // The name is trimmed before the lookup, so " A " collides with the existing "A".
    EXPECT_FALSE(store.add(" A "));
    // A poll time that is not a number throws, while a bad name just returns false. The next two
    // checks prove that the throw comes before anything is stored or signalled.
    EXPECT_THROW(store.add("B", "", "INT", "SIM", 0, "", "", "rápido"), ValueError);
    EXPECT_FALSE(store.contains("B"));
    EXPECT_TRUE(log.events.empty());
    // Zero and the empty text both mean "not given" and take the default of 500 ms; neither is an
    // error.
    ASSERT_TRUE(store.add("C", "", "INT", "SIM", 0, "", "", 0));
    EXPECT_EQ(store.meta("C")["poll_ms"], 500);
    ASSERT_TRUE(store.add("D", "", "INT", "SIM", 0, "", "", ""));
    EXPECT_EQ(store.meta("D")["poll_ms"], 500);
}

// ---- write path ---------------------------------------------------------------------------

TEST_F(TagStoreTest, SetOfUnknownNameCreatesBoolMemoryTag) {
    EventLog log(&store);
    // The new tag is a BOOL whatever value was passed, so 42 is stored and signalled as 1.
    EXPECT_EQ(store.set("Nuevo", 42), WriteOutcome::Created);
    EXPECT_EQ(log.events, (Events{"structure", "changed:Nuevo=1"}));
    EXPECT_EQ(store.meta("Nuevo")["type"], "BOOL");
    EXPECT_EQ(store.meta("Nuevo")["driver"], "SIM");
    EXPECT_EQ(store.get("Nuevo"), 1);
    // An empty name cannot become a tag, so nothing is created and the outcome tells the caller
    // so.
    EXPECT_EQ(store.set("", 1), WriteOutcome::Ignored);
}

TEST_F(TagStoreTest, LocalCommitOfMemoryTagAndOfflineDeviceTag) {
    ASSERT_TRUE(store.add("S", "", "REAL"));
    add_device_tag();
    EventLog log(&store);
    // The text "2.5" is coerced by the tag type before it is stored, so the signal below carries a
    // number.
    EXPECT_EQ(store.set("S", "2.5"), WriteOutcome::Committed);
    EXPECT_EQ(store.set("M", 9.9), WriteOutcome::Committed);  // offline: taken at once
    // A local commit sends "changed" and then "meta" for each tag, with 9.9 cut to 9 for the INT.
    // No "write" entry appears, so no driver was asked, not even for the device tag.
    EXPECT_EQ(log.events, (Events{"changed:S=2.5", "meta:S", "changed:M=9", "meta:M"}));
    // The offline commit marks the device tag GOOD although no device confirmed the value, and it
    // leaves write_status empty because no device write took place.
    EXPECT_EQ(store.quality("M"), "GOOD");
    EXPECT_EQ(store.meta("M")["write_status"], "");
    EXPECT_EQ(store.history("S"), (std::vector<double>{0.0, 2.5}));
}

// One tag goes through two complete writes, the first answered with a failure and the second with
// success. The value must follow the answer and not the request.
TEST_F(TagStoreTest, OnlineDeviceWriteIsPendingUntilItsAnswer) {
    add_device_tag();
    store.set_online_mode(true);
    EventLog log(&store);
    EXPECT_EQ(store.set("M", "7"), WriteOutcome::Pending);
    // The record is marked as pending before the request goes out, so a driver that answers
    // straight from the signal would already find the pending state.
    EXPECT_EQ(log.events, (Events{"meta:M", "write:M=7"}));
    // A reference to the live record, not a copy: the checks after each later update read the new
    // state through it.
    const Json& row = store.meta("M");
    // The value stays 5 until the device answers; the requested 7 waits in pending_write.
    EXPECT_EQ(row["value"], 5);
    EXPECT_EQ(row["pending_write"], 7);
    EXPECT_EQ(row["write_status"], "PENDING");
    EXPECT_EQ(row["quality"], "OFFLINE");

    log.events.clear();
    // A null value means that nothing was read. The failure text is general, without a "WRITE "
    // prefix, so it goes both to the tag error and to the error of the write it ends.
    store.apply_driver_update("M", nullptr, "BAD", "", "Modbus: sin respuesta");
    // "changed" is sent even though the value is still 5, because the quality that goes with it
    // may have changed.
    EXPECT_EQ(log.events, (Events{"changed:M=5", "meta:M"}));
    EXPECT_EQ(row["write_status"], "ERROR");
    EXPECT_EQ(row["write_error"], "Modbus: sin respuesta");
    EXPECT_EQ(row["error"], "Modbus: sin respuesta");
    EXPECT_TRUE(row["pending_write"].is_null());
    EXPECT_FALSE(row["last_write_timestamp"].get<std::string>().empty());
    EXPECT_EQ(store.history("M"), std::vector<double>{5.0});  // BAD adds nothing

    // The failed write left nothing pending, so the next one is accepted at once.
    ASSERT_EQ(store.set("M", 8), WriteOutcome::Pending);
    // The answer carries no error, so it ends the write as OK. The given timestamp is stored as it
    // stands, and the GOOD value 8 is added to the history.
    store.apply_driver_update("M", 8, "GOOD", "2024-01-02T03:04:05+00:00");
    EXPECT_EQ(row["write_status"], "OK");
    EXPECT_EQ(row["write_error"], "");
    EXPECT_EQ(row["value"], 8);
    EXPECT_EQ(row["timestamp"], "2024-01-02T03:04:05+00:00");
    EXPECT_EQ(store.history("M"), (std::vector<double>{5.0, 8.0}));
}

TEST_F(TagStoreTest, ReadOnlyDeviceTagIsRefusedOnline) {
    add_device_tag("RO", "INT", false);
    store.set_online_mode(true);
    EventLog log(&store);
    // The refusal is recorded as quality WRITE_BLOCKED plus an error text, while write_status
    // stays empty because no write was started. A calculated tag records its refusal differently,
    // as the next test shows.
    EXPECT_EQ(store.set("RO", 1), WriteOutcome::Refused);
    EXPECT_EQ(log.events, (Events{"meta:RO"}));
    EXPECT_EQ(store.quality("RO"), "WRITE_BLOCKED");
    EXPECT_EQ(store.error("RO"), "TAG configurado como sólo lectura.");
    EXPECT_EQ(store.meta("RO")["write_status"], "");
    EXPECT_EQ(store.get("RO"), 5);
}

TEST_F(TagStoreTest, CalculatedTagRefusesWritesButTakesDriverValues) {
    ASSERT_TRUE(store.add("Calc", "", "REAL", "SIM", 1.5));
    // The mark is an extra key in the record, set straight through the reference that meta()
    // returns. It needs no signal to take effect on the next set.
    store.meta("Calc")["_stage6_calculated"] = true;
    EventLog log(&store);
    // The store is offline here and the tag is a memory tag, so it would normally commit at once.
    // The refusal comes from the mark alone.
    EXPECT_EQ(store.set("Calc", 9), WriteOutcome::Refused);
    EXPECT_EQ(log.events, (Events{"meta:Calc"}));
    const Json& row = store.meta("Calc");
    EXPECT_EQ(row["value"], 1.5);
    EXPECT_EQ(row["write_status"], "BLOCKED");
    EXPECT_EQ(row["write_error"], "TAG calculado de sólo lectura.");
    // The tag error repeats the reason behind a "WRITE BLOCKED: " prefix, while write_error holds
    // the bare reason.
    EXPECT_EQ(row["error"], "WRITE BLOCKED: TAG calculado de sólo lectura.");

    // The "driver" source is how the computed value itself gets in, so it must pass the refusal.
    // It is coerced as usual, "3" to 3.0.
    EXPECT_EQ(store.set("Calc", "3", "driver"), WriteOutcome::Committed);
    EXPECT_EQ(row["value"], 3.0);
    EXPECT_EQ(row["quality"], "GOOD");
    // A value from the driver is not the answer to a write, so the trace of the earlier refusal
    // stays.
    EXPECT_EQ(row["write_status"], "BLOCKED");
}

TEST_F(TagStoreTest, ToggleWritesTheOppositeBit) {
    ASSERT_TRUE(store.add("B"));
    EXPECT_EQ(store.toggle("B"), WriteOutcome::Committed);
    EXPECT_EQ(store.get("B"), 1);
    store.toggle("B");
    EXPECT_EQ(store.get("B"), 0);
    // An unknown name reads as 0, so its opposite is 1 and the tag is created switched on.
    EXPECT_EQ(store.toggle("Nuevo"), WriteOutcome::Created);
    EXPECT_EQ(store.get("Nuevo"), 1);
}

// ---- driver results -----------------------------------------------------------------------

struct PrefixCase {
    const char* error;
    // Whether a write is waiting when the answer arrives; it decides what an error without a known
    // prefix means.
    bool pending;
    const char* status;
};

TEST_F(TagStoreTest, WriteOutcomeFollowsTheErrorPrefix) {
    // A known prefix names the status by itself, even when nothing is pending. Any other error
    // ends a pending write as plain ERROR, and with nothing pending it leaves the write fields
    // alone, as "Timeout" does. "WRITE:" lacks the blank after WRITE, so it counts as a general
    // error and not as a write report.
    const PrefixCase cases[] = {
        {"WRITE REVERTED: el PLC restauró 5", true, "REVERTED"},
        {"WRITE VERIFY FAILED: leído 4", true, "VERIFY_FAILED"},
        {"WRITE BLOCKED: acceso denegado", true, "BLOCKED"},
        {"WRITE ERROR: conexión cerrada", true, "ERROR"},
        {"WRITE ERROR: sin escritura pendiente", false, "ERROR"},
        {"WRITE TIMEOUT: prefijo desconocido", true, "ERROR"},
        {"WRITE: sin blanco tras WRITE", true, "ERROR"},
        {"", false, ""},
        {"Timeout", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // A new store for each case, so a status left by one case cannot satisfy the next.
        TagStore s;
        ASSERT_TRUE(s.add("T", "DB1.DBW0", "INT", "SIEMENS_S7", 0));
        // Plants an older tag error, so that the checks can tell an error that was kept from one
        // that was replaced.
        s.apply_driver_update("T", 1, "BAD", "", "viejo error");
        s.set_online_mode(true);
        if (c.pending) {
            ASSERT_EQ(s.set("T", 4), WriteOutcome::Pending);
        }
        s.apply_driver_update("T", 4, "GOOD", "", c.error);
        const Json& row = s.meta("T");
        EXPECT_EQ(row["write_status"], c.status);
        const std::string error = c.error;
        // rfind with position 0 can match only at the start, so this is a "starts with" test.
        const bool prefixed = error.rfind("WRITE ", 0) == 0;
        // A text that starts with "WRITE " reports on the write and leaves the tag error as it
        // was. Any other text replaces it, and the empty one clears it.
        EXPECT_EQ(row["error"], prefixed ? "viejo error" : error);
        if (std::string(c.status).empty()) {
            EXPECT_EQ(row["write_error"], "");
            EXPECT_EQ(row["last_write_timestamp"], "");
        } else {
            // The full text is kept, prefix included; the status does not replace it.
            EXPECT_EQ(row["write_error"], error);
        }
    }
}

TEST_F(TagStoreTest, VerifyFailedKeepsValueErrorAndAppendsHistory) {
    add_device_tag();
    // Plants the tag error that must survive, and adds a second 5.0 to the history.
    store.apply_driver_update("M", 5, "GOOD", "", "anterior");
    store.set_online_mode(true);
    ASSERT_EQ(store.set("M", 9), WriteOutcome::Pending);
    // The device was asked for 9 but holds 4. The value read back is real and GOOD, so it is
    // stored and sampled even though the write itself failed.
    store.apply_driver_update("M", 4, "GOOD", "", "WRITE VERIFY FAILED: leído 4");
    const Json& row = store.meta("M");
    EXPECT_EQ(row["value"], 4);
    EXPECT_EQ(row["error"], "anterior");
    EXPECT_EQ(row["write_status"], "VERIFY_FAILED");
    EXPECT_EQ(row["write_error"], "WRITE VERIFY FAILED: leído 4");
    // The samples are the initial 5, the earlier update with 5 and the value read back. Equal
    // neighbours are not merged.
    EXPECT_EQ(store.history("M"), (std::vector<double>{5.0, 5.0, 4.0}));
}

TEST_F(TagStoreTest, NullValueKeepsTheValueAndStillSignals) {
    add_device_tag();
    EventLog log(&store);
    // An empty quality is read as BAD, and the null leaves the value alone. Both signals are still
    // sent.
    store.apply_driver_update("M", nullptr, "");
    EXPECT_EQ(log.events, (Events{"changed:M=5", "meta:M"}));
    EXPECT_EQ(store.quality("M"), "BAD");
    EXPECT_EQ(store.get("M"), 5);
}

TEST_F(TagStoreTest, DriverUpdatesFollowRowsEditedInPlace) {
    add_device_tag();
    struct Step {
        const char* label;
        // Applied to the live record just before the update. The edits add up, so each step starts
        // from the row that the previous one left.
        std::function<void(Json&)> edit;
        Json value;
        const char* expected_row;  // compact, in key order
    };
    // Each row is compared as text, which pins the key order too. A key that exists is written
    // where it stands, and a missing one is added at the end, in the order value, quality, error.
    // The type is read afresh at every update: with "real" 7 gives 7.0, without a type "3" gives
    // 3.0, and with the non-text type 5 the value 2.5 becomes "2.5". The type key itself is never
    // corrected or put back.
    const Step steps[] = {
        {"as added", [](Json&) {}, "7",
         R"({"address":"40001","type":"INT","driver":"MODBUS_TCP","device_id":"DEV_1","poll_ms":500,"writable":true,"value":7,"quality":"GOOD","timestamp":"T1","error":"","pending_write":null,"write_status":"","write_error":"","last_write_timestamp":"","description":""})"},
        {"type edited to lower-case real", [](Json& r) { r["type"] = "real"; }, 7,
         R"({"address":"40001","type":"real","driver":"MODBUS_TCP","device_id":"DEV_1","poll_ms":500,"writable":true,"value":7.0,"quality":"GOOD","timestamp":"T2","error":"","pending_write":null,"write_status":"","write_error":"","last_write_timestamp":"","description":""})"},
        {"type removed reads as REAL", [](Json& r) { r.erase("type"); }, "3",
         R"({"address":"40001","driver":"MODBUS_TCP","device_id":"DEV_1","poll_ms":500,"writable":true,"value":3.0,"quality":"GOOD","timestamp":"T3","error":"","pending_write":null,"write_status":"","write_error":"","last_write_timestamp":"","description":""})"},
        {"type back as bool, at the end", [](Json& r) { r["type"] = "bool"; }, "off",
         R"({"address":"40001","driver":"MODBUS_TCP","device_id":"DEV_1","poll_ms":500,"writable":true,"value":0,"quality":"GOOD","timestamp":"T4","error":"","pending_write":null,"write_status":"","write_error":"","last_write_timestamp":"","description":"","type":"bool"})"},
        {"type not a text", [](Json& r) { r["type"] = 5; }, 2.5,
         R"({"address":"40001","driver":"MODBUS_TCP","device_id":"DEV_1","poll_ms":500,"writable":true,"value":"2.5","quality":"GOOD","timestamp":"T5","error":"","pending_write":null,"write_status":"","write_error":"","last_write_timestamp":"","description":"","type":5})"},
        {"written keys removed come back at the end", [](Json& r) {
             r["type"] = "DINT";
             r.erase("quality");
             r.erase("error");
             r.erase("value");
         }, 9,
         R"({"address":"40001","driver":"MODBUS_TCP","device_id":"DEV_1","poll_ms":500,"writable":true,"timestamp":"T6","pending_write":null,"write_status":"","write_error":"","last_write_timestamp":"","description":"","type":"DINT","value":9,"quality":"GOOD","error":""})"},
    };
    int i = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        step.edit(store.meta("M"));
        // A different stamp for each step, T1 to T6, proves that the row was written by this
        // update and not left from the one before.
        const std::string stamp = "T" + std::to_string(++i);
        // Passed as a poll value (last argument false), so the write fields in the expected rows
        // stay empty.
        store.apply_driver_update("M", step.value, "GOOD", stamp, "", false);
        EXPECT_EQ(compact_json(store.meta("M")), step.expected_row);
    }
}

TEST_F(TagStoreTest, DriverUpdatesReachTheirRowInAnyOrder) {
    for (const char* name : {"A", "B", "C", "D"}) ASSERT_TRUE(store.add(name, "1", "INT", "MODBUS_TCP", 0, "", "DEV_1"));
    store.publish_snapshot();
    int round = 0;
    // Writes the new round number to all the names first and reads them back afterwards. A row
    // that was missed would still hold the number of an earlier round.
    auto apply = [&](const std::vector<std::string>& names) {
        ++round;
        for (const std::string& n : names) store.apply_driver_update(n, round, "GOOD", "", "", false);
        for (const std::string& n : names) EXPECT_EQ(store.get(n), round) << n << " round " << round;
    };
    apply({"A", "B", "C", "D"});
    apply({"D", "C", "B", "A"});
    apply({"B", "D", "A", "C"});
    // Removing a tag from the middle moves the ones after it, and adding B again puts it at the
    // end. Any remembered position from the rounds before is now wrong, and updates must still
    // find their row.
    store.remove("B");
    apply({"A", "C", "D"});
    ASSERT_TRUE(store.add("B", "1", "INT", "MODBUS_TCP", 0, "", "DEV_1"));
    apply({"A", "C", "D", "B"});
    store.publish_snapshot();
    apply({"A", "C", "D", "B"});
    store.apply_driver_update("Z", 1);  // unknown: nothing
    EXPECT_FALSE(store.contains("Z"));
    EXPECT_EQ(store.ordered_names(), (std::vector<std::string>{"A", "C", "D", "B"}));
}

TEST_F(TagStoreTest, HistoryKeepsTheLast500GoodValues) {
    ASSERT_TRUE(store.add("H", "", "INT", "SIM", 0));
    // The initial 0 plus 500 updates makes 501 samples, one more than the limit, so the oldest one
    // has to go.
    for (int i = 1; i <= 500; ++i) store.apply_driver_update("H", i);
    auto h = store.history("H");
    ASSERT_EQ(h.size(), 500u);
    EXPECT_EQ(h.front(), 1.0);  // the initial 0 is gone with the 500th update
    store.apply_driver_update("H", 501);
    h = store.history("H");
    ASSERT_EQ(h.size(), 500u);
    EXPECT_EQ(h.front(), 2.0);
    EXPECT_EQ(h.back(), 501.0);
}

// ---- write mends --------------------------------------------------------------------------

TEST_F(TagStoreTest, PollValueNeverEndsAPendingWrite) {
    add_device_tag();
    store.set_online_mode(true);
    ASSERT_EQ(store.set("M", 7), WriteOutcome::Pending);
    // A poll may have read the device before the write got there. It updates value and quality,
    // but must leave the pending value and status for the write's own answer.
    store.apply_driver_update("M", 5, "GOOD", "", "", /*write_result=*/false);
    const Json& row = store.meta("M");
    EXPECT_EQ(row["write_status"], "PENDING");
    EXPECT_EQ(row["pending_write"], 7);
    EXPECT_EQ(row["value"], 5);
    EXPECT_EQ(row["quality"], "GOOD");
    // The write's own failing answer still decides it.
    store.apply_driver_update("M", nullptr, "BAD", "", "Modbus: excepción 2", true);
    EXPECT_EQ(row["write_status"], "ERROR");
    EXPECT_EQ(row["write_error"], "Modbus: excepción 2");
}

TEST_F(TagStoreTest, DriverSourcedSetLeavesAPendingWrite) {
    add_device_tag();
    store.set_online_mode(true);
    ASSERT_EQ(store.set("M", 7), WriteOutcome::Pending);
    // A set from the driver counts as a reading: it is stored at once, even online, and starts no
    // write and ends none.
    store.set("M", 6, "driver");
    EXPECT_EQ(store.meta("M")["write_status"], "PENDING");
    EXPECT_EQ(store.get("M"), 6);
}

TEST_F(TagStoreTest, GoingOfflineEndsPendingWritesAsDropped) {
    add_device_tag("M1");
    add_device_tag("M2");
    ASSERT_TRUE(store.add("S"));
    store.set_online_mode(true);
    ASSERT_EQ(store.set("M1", 3), WriteOutcome::Pending);
    // Gives M2 a GOOD quality and no write, so that going offline has something to change in it
    // without ending a write.
    store.apply_driver_update("M2", 2);
    EventLog log(&store);
    store.set_online_mode(false, "Comunicación detenida.");
    // Only metadata is signalled, because the values stay as they were. The memory tag S does not
    // depend on a device and is not mentioned at all.
    EXPECT_EQ(log.events, (Events{"meta:M1", "meta:M2"}));
    for (const char* name : {"M1", "M2"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(store.quality(name), "OFFLINE");
        EXPECT_TRUE(store.meta(name)["pending_write"].is_null());
    }
    // The dropped write ends as ERROR with the caller's reason. M2 had no write waiting, so its
    // status stays empty instead of showing a failure that never happened.
    EXPECT_EQ(store.meta("M1")["write_status"], "ERROR");
    EXPECT_EQ(store.meta("M1")["write_error"], "Comunicación detenida.");
    EXPECT_EQ(store.meta("M2")["write_status"], "");
    EXPECT_EQ(store.quality("S"), "GOOD");
    // A later poll value cannot turn the dropped write into "OK".
    store.apply_driver_update("M1", 3, "GOOD", "", "", false);
    EXPECT_EQ(store.meta("M1")["write_status"], "ERROR");

    store.set_online_mode(true);
    ASSERT_EQ(store.set("M2", 1), WriteOutcome::Pending);
    store.set_online_mode(false);
    // Without a reason from the caller, a default text is stored, so a dropped write is not left
    // without an explanation.
    EXPECT_EQ(store.meta("M2")["write_error"], "Escritura descartada.");
}

TEST_F(TagStoreTest, DropPendingWriteEndsItWithTheReason) {
    add_device_tag();
    store.set_online_mode(true);
    EventLog log(&store);
    // With no write pending the call does nothing and sends nothing, so a caller need not check
    // first.
    store.drop_pending_write("M", "nada pendiente");
    EXPECT_TRUE(log.events.empty());
    ASSERT_EQ(store.set("M", 7), WriteOutcome::Pending);
    log.events.clear();
    store.drop_pending_write("M", "Worker reemplazado.");
    EXPECT_EQ(log.events, (Events{"meta:M"}));
    EXPECT_EQ(store.meta("M")["write_status"], "ERROR");
    EXPECT_EQ(store.meta("M")["write_error"], "Worker reemplazado.");
    EXPECT_TRUE(store.meta("M")["pending_write"].is_null());
}

TEST_F(TagStoreTest, LoadDictReadsWritableWithTheBoolWords) {
    struct Case {
        Json writable;
        bool expected;
    };
    // Text is read by its meaning and not by being non-empty, so "false", "0" and "no" all give
    // false. A null also gives false, which differs from a missing key, checked after the loop.
    const Case cases[] = {{"false", false}, {"0", false}, {"no", false}, {"", false},
                          {"sí", true},     {true, true}, {1, true},     {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(compact_json(c.writable));
        store.load_dict(Json{{"T", {{"driver", "MODBUS_TCP"}, {"type", "INT"}, {"writable", c.writable}}}});
        EXPECT_EQ(store.meta("T")["writable"], c.expected);
        // The difference shows only online: offline, a device tag commits locally. Going offline
        // again at the end of each pass drops the pending write before the next load.
        store.set_online_mode(true);
        EXPECT_EQ(store.set("T", 1), c.expected ? WriteOutcome::Pending : WriteOutcome::Refused);
        store.set_online_mode(false);
    }
    // A missing key means writable, unlike an explicit null.
    store.load_dict(Json{{"T", {{"driver", "MODBUS_TCP"}}}});
    EXPECT_EQ(store.meta("T")["writable"], true);
}

TEST_F(TagStoreTest, ReloadedPendingStatusEndsAsDropped) {
    // No request survives a reload, so a stored "PENDING" would wait for an answer that cannot
    // come. It is ended as a dropped write, while a finished status such as "OK" is kept.
    store.load_dict(Json{{"T", {{"driver", "S7"}, {"write_status", "PENDING"}}},
                         {"U", {{"driver", "S7"}, {"write_status", "OK"}}}});
    EXPECT_EQ(store.meta("T")["write_status"], "ERROR");
    EXPECT_EQ(store.meta("T")["write_error"], "Escritura descartada.");
    EXPECT_EQ(store.meta("U")["write_status"], "OK");
}

// ---- device marks, metadata, unknown names, order ---------------------------------------

TEST_F(TagStoreTest, MarkDeviceQualityTouchesOnlyThatDevice) {
    add_device_tag("M1");
    ASSERT_TRUE(store.add("Other", "1", "INT", "MODBUS_TCP", 1, "", "DEV_2"));
    store.set_online_mode(true);
    ASSERT_EQ(store.set("M1", 3), WriteOutcome::Pending);
    EventLog log(&store);
    // Marks the tags by their device_id: DEV_1 has just M1, and "Other" belongs to DEV_2.
    store.mark_device_quality("DEV_1", "BAD", "Conexión perdida");
    EXPECT_EQ(log.events, (Events{"changed:M1=5", "meta:M1"}));
    const Json& row = store.meta("M1");
    EXPECT_EQ(row["quality"], "BAD");
    EXPECT_EQ(row["error"], "Conexión perdida");
    // The mark clears the pending value but leaves write_status at "PENDING".
    EXPECT_TRUE(row["pending_write"].is_null());
    EXPECT_EQ(row["write_status"], "PENDING");
    // A quality mark is not a reading, so it adds no sample.
    EXPECT_EQ(store.history("M1"), std::vector<double>{5.0});
    EXPECT_EQ(store.quality("Other"), "OFFLINE");
}

struct MetaCase {
    const char* key;
    Json value;
    const char* field;
    Json expected;
};

TEST_F(TagStoreTest, UpdateMetaEditsOneConfigurationKey) {
    // The rules for poll_ms differ from those of add: a number below the minimum is raised, "10"
    // to 50, and a word gives 500 instead of throwing. 1200.9 is cut to 1200. Type and driver
    // names are upper-cased with blanks turned into underscores, even when the result is not a
    // known type.
    const MetaCase cases[] = {
        {"poll_ms", "10", "poll_ms", 50},
        {"poll_ms", "rápido", "poll_ms", 500},
        {"poll_ms", 1200.9, "poll_ms", 1200},
        {"writable", "false", "writable", false},
        {"writable", "sí", "writable", true},
        {"type", "real", "type", "REAL"},
        {"type", "unsigned int", "type", "UNSIGNED_INT"},
        {"driver", "modbus tcp", "driver", "MODBUS_TCP"},
        {"address", "40002", "address", "40002"},
        {"device_id", "DEV_9", "device_id", "DEV_9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + compact_json(c.value));
        TagStore s;
        ASSERT_TRUE(s.add("T", "40001", "INT", "MODBUS_TCP", 5));
        EventLog log(&s);
        s.update_meta("T", c.key, c.value);
        EXPECT_EQ(s.meta("T")[c.field], c.expected);
        // A configuration edit signals "structure" and then "meta", with no "changed", since value
        // and quality are left alone.
        EXPECT_EQ(log.events, (Events{"structure", "meta:T"}));
        EXPECT_EQ(s.get("T"), 5);
        EXPECT_EQ(s.quality("T"), "OFFLINE");
    }
    ASSERT_TRUE(store.add("T", "", "INT"));
    EventLog log(&store);
    // "quality" belongs to the running state and is not a key that can be edited here, so the call
    // is ignored without a signal, just like the one for an unknown name.
    store.update_meta("T", "quality", "BAD");
    store.update_meta("Nadie", "poll_ms", 100);
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(store.quality("T"), "GOOD");
    // "value" is the one key here that acts like a local write: coerced by the type, 12.7 to 12,
    // and signalled as "changed" and "meta" without "structure".
    store.update_meta("T", "value", "12.7");
    EXPECT_EQ(log.events, (Events{"changed:T=12", "meta:T"}));
}

TEST_F(TagStoreTest, UnknownNamesAreIgnoredOrAnsweredWithDefaults) {
    EventLog log(&store);
    EXPECT_EQ(store.get("X"), 0);
    EXPECT_EQ(store.get("X", "n/a"), "n/a");
    EXPECT_EQ(store.quality("X"), "BAD");
    EXPECT_EQ(store.timestamp("X"), "");
    EXPECT_EQ(store.error("X"), "");
    EXPECT_TRUE(store.history("X").empty());
    // An unknown name gets a reference to an empty object, so a caller can read from it or write
    // to it without a check. What is written there reaches no tag, and the next such call hands
    // out an empty object again.
    Json& scratch = store.meta("X");
    EXPECT_TRUE(scratch.is_object() && scratch.empty());
    scratch["value"] = 3;  // not stored
    EXPECT_TRUE(store.meta("X").empty());
    store.apply_driver_update("X", 1);
    store.mark_device_quality("DEV_X", "BAD");
    store.drop_pending_write("X", "r");
    store.remove("X");
    store.notify_changed("X");
    EXPECT_TRUE(log.events.empty());
    EXPECT_EQ(store.size(), 0u);
}

TEST_F(TagStoreTest, NamesSortWithoutRegardToCase) {
    for (const char* n : {"gamma", "Beta", "alpha", "Álamo", "beta"}) ASSERT_TRUE(store.add(n));
    // Case is ignored for the ASCII letters, so "alpha" comes before "Beta". "Álamo" is not
    // treated as an "a" word and sorts after "gamma".
    EXPECT_EQ(store.names(), (std::vector<std::string>{"alpha", "Beta", "beta", "gamma", "Álamo"}));
    // This list keeps the order in which the tags were added and is independent of the sorted one.
    EXPECT_EQ(store.ordered_names(),
              (std::vector<std::string>{"gamma", "Beta", "alpha", "Álamo", "beta"}));
    EventLog log(&store);
    store.remove("Beta");
    // A removal sends just "structure"; there is no "changed" or "meta" for a tag that no longer
    // exists.
    EXPECT_EQ(log.events, (Events{"structure"}));
    EXPECT_EQ(store.names(), (std::vector<std::string>{"alpha", "beta", "gamma", "Álamo"}));
}

TEST_F(TagStoreTest, VisitByNameFollowsNamesThroughChangesOfTheTable) {
    // The live records in names() order, after adds, a removal and a reload.
    const auto visited = [this] {
        std::vector<std::string> out;
        store.for_each_tag_by_name([&](const std::string& name, const Json& record) {
            // Compares addresses: the visit must hand out the stored record itself, not a copy or
            // an older snapshot.
            EXPECT_EQ(&record, store.find(name));
            out.push_back(name);
        });
        return out;
    };
    for (const char* n : {"gamma", "Beta", "alpha", "Álamo", "beta"}) ASSERT_TRUE(store.add(n));
    EXPECT_EQ(visited(), store.names());
    store.remove("alpha");
    // Added last but visited first, so the sorted order has to be brought up to date after the
    // table changes.
    ASSERT_TRUE(store.add("Alpha2"));
    EXPECT_EQ(visited(), (std::vector<std::string>{"Alpha2", "Beta", "beta", "gamma", "Álamo"}));
    // Empty rows are valid and filled with defaults. The load replaces the whole table, so none of
    // the earlier names may be visited.
    store.load_dict(Json{{"z", Json::object()}, {"B", Json::object()}});
    EXPECT_EQ(visited(), (std::vector<std::string>{"B", "z"}));
    store.load_dict(nullptr);
    EXPECT_EQ(visited(), std::vector<std::string>{});
}

TEST_F(TagStoreTest, MetaReferenceStaysValidWhileTheTableGrows) {
    ASSERT_TRUE(store.add("First"));
    Json& first = store.meta("First");
    // Enough adds to force storage that keeps its records side by side to move them, which would
    // leave the reference above dangling. Records must keep their address for as long as the tag
    // exists.
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(store.add("T" + std::to_string(i)));
    first["kepware_channel"] = "Canal1";
    EXPECT_EQ(store.meta("First")["kepware_channel"], "Canal1");
    EXPECT_EQ(&store.meta("First"), &first);
}

// A listener may remove the tag it is told about; the listeners after it still get the name.
TEST_F(TagStoreTest, ListenerRemovingTheTagLeavesLaterListenersAValidName) {
    // Long enough to outgrow the usual small-string buffer, so the characters live in memory that
    // is freed together with the tag. A name passed on by reference to the removed record would
    // then be unusable.
    const std::string long_name = "Etiqueta_con_un_nombre_bastante_largo_";
    std::vector<std::string> heard;
    // Qt calls the listeners in the order they were connected, so this one deletes the tag before
    // the next one reads the name.
    QObject::connect(&store, &TagStore::meta_changed, [&](const QString& n) { store.remove(u8(n)); });
    QObject::connect(&store, &TagStore::meta_changed, [&](const QString& n) {
        const QString copy = n;
        heard.push_back(u8(copy));
    });

    add_device_tag(long_name + "1");
    add_device_tag(long_name + "2");
    // The store goes through its tags while the listener deletes the one being reported. The
    // second tag must still be reached, so the loop cannot rely on positions or records that the
    // removal invalidates.
    store.set_online_mode(false);
    EXPECT_EQ(heard, (std::vector<std::string>{long_name + "1", long_name + "2"}));
    EXPECT_EQ(store.size(), 0u);

    heard.clear();
    TagStore other;
    ASSERT_TRUE(other.add(long_name, "40001", "INT", "MODBUS_TCP", 5, "", "DEV_1"));
    other.set_online_mode(true);
    ASSERT_EQ(other.set(long_name, 7), WriteOutcome::Pending);
    // Connected after the set, because set itself sends meta_changed and would have the tag
    // removed before there was a pending write to drop.
    QObject::connect(&other, &TagStore::meta_changed, [&](const QString& n) { other.remove(u8(n)); });
    QObject::connect(&other, &TagStore::meta_changed, [&](const QString& n) {
        const QString copy = n;
        heard.push_back(u8(copy));
    });
    // The same demand on the path for a single tag: the name must outlive its record until the
    // last listener has returned.
    other.drop_pending_write(long_name, "Worker reemplazado.");
    EXPECT_EQ(heard, (std::vector<std::string>{long_name}));
}

// ---- load_dict / to_dict -----------------------------------------------------------------

TEST_F(TagStoreTest, LoadDictNormalisesRowsKeepsExtraKeysAndSignalsInNameOrder) {
    // Beta carries the leftovers of an earlier session (error, pending_write, quality), which must
    // not come back to life. It has no type and so becomes REAL, which turns 2 into 2.0. Its
    // device_id 7 becomes the text "7", and gamma has a key that the store does not know.
    const Json table = parse_json(R"({
        "gamma": {"type": "int", "value": "12.7", "kepware_access": "RW"},
        "Beta": {"driver": "modbus tcp", "device_id": 7, "poll_ms": "250", "value": 2,
                 "pending_write": 5, "error": "viejo", "quality": "GOOD"},
        "alpha": {"value": "x"}
    })");
    EventLog log(&store);
    store.load_dict(table);
    // One "structure" for the whole load, then the values in sorted name order, not in the order
    // of the table: alpha, Beta, gamma. The word "x" becomes 0.0, because alpha has no type and is
    // REAL.
    EXPECT_EQ(log.events, (Events{"structure", "changed:alpha=0.0", "changed:Beta=2.0",
                                  "changed:gamma=12"}));
    const Json& beta = store.meta("Beta");
    EXPECT_EQ(beta["type"], "REAL");
    EXPECT_EQ(beta["driver"], "MODBUS_TCP");
    EXPECT_EQ(beta["device_id"], "7");
    EXPECT_EQ(beta["poll_ms"], 250);
    // The saved "GOOD" is dropped, since the device has not been read yet. gamma has no device
    // driver and starts as GOOD.
    EXPECT_EQ(beta["quality"], "OFFLINE");
    EXPECT_EQ(beta["error"], "");
    EXPECT_TRUE(beta["pending_write"].is_null());
    EXPECT_EQ(beta["description"], "");
    const Json& gamma = store.meta("gamma");
    EXPECT_EQ(gamma["kepware_access"], "RW");
    EXPECT_EQ(gamma["quality"], "GOOD");
    EXPECT_EQ(gamma["poll_ms"], 500);
    // The history starts again from the loaded value, after coercion: "12.7" as INT gives 12.
    EXPECT_EQ(store.history("gamma"), std::vector<double>{12.0});

    const Json dumped = store.to_dict();
    std::vector<std::string> order;
    for (const auto& item : dumped.items()) order.push_back(item.key());
    // The dump keeps the order of the loaded table, so loading and dumping does not reshuffle the
    // rows.
    EXPECT_EQ(order, (std::vector<std::string>{"gamma", "Beta", "alpha"}));
    EXPECT_EQ(dumped["gamma"], gamma);

    // Null is accepted and means an empty table. Other values that are not objects are refused, as
    // the next test shows.
    store.load_dict(nullptr);
    EXPECT_EQ(store.size(), 0u);
}

TEST_F(TagStoreTest, LoadDictWithABadRowLeavesTheTableExactlyAsItWas) {
    ASSERT_TRUE(store.add("Keep", "", "INT", "SIM", 1));
    store.apply_driver_update("Keep", 2);
    // Kept to compare addresses later: a failed load must leave the same record in place, not an
    // equal copy.
    Json& live = store.meta("Keep");
    const Json before = store.to_dict();
    const auto history_before = store.history("Keep");
    struct Bad {
        const char* label;
        Json table;
        // Null where just the error type is checked and not its text.
        const char* message;
    };
    // In the two bad tables the good row "A" comes before the bad row "B". A loader that stored
    // rows as it read them would leave "A" behind, so all rows must be checked before the table is
    // touched.
    const Bad bad[] = {
        {"list", Json::array({1}), "La tabla de TAGs debe ser un objeto JSON."},
        {"text", "tags", "La tabla de TAGs debe ser un objeto JSON."},
        {"row not a record", Json{{"A", {{"value", 1}}}, {"B", 3}}, nullptr},
        {"non-numeric poll", Json{{"A", {{"value", 1}}}, {"B", {{"poll_ms", "rápido"}}}}, nullptr},
    };
    EventLog log(&store);
    for (const auto& b : bad) {
        SCOPED_TRACE(b.label);
        try {
            store.load_dict(b.table);
            // Reached only when the load did not throw. It records a failure without throwing, so
            // the checks after the block still run.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            if (b.message) {
                EXPECT_STREQ(e.what(), b.message);
            }
        }
        EXPECT_EQ(store.to_dict(), before);
        EXPECT_EQ(store.history("Keep"), history_before);
        EXPECT_EQ(&store.meta("Keep"), &live);
        EXPECT_FALSE(store.contains("A"));
    }
    // Listeners must hear nothing of a load that failed, not even "structure".
    EXPECT_TRUE(log.events.empty());
}

// ---- engine references ------------------------------------------------------------------

class PlainAudit : public AuditSource {
public:
    // These bodies exist so that the class can be instantiated. What matters is that it implements
    // the interface without being a QObject.
    bool can_execute_operator_action() override { return true; }
    bool record_action(const AuditAction&) override { return true; }
    bool record_tag_change(const AuditTagChange&) override { return true; }
    std::vector<Json> query(int, const Json&) override { return {}; }
};

TEST_F(TagStoreTest, EngineReferencesAreAbsentUntilSetAndClearThemselves) {
    EXPECT_EQ(store.security_source(), nullptr);
    EXPECT_EQ(store.audit_source(), nullptr);
    EXPECT_EQ(store.alarm_source(), nullptr);
    EXPECT_EQ(store.historian_reader(), nullptr);
    EXPECT_FALSE(store.current_user().has_value());
    EXPECT_FALSE(static_cast<bool>(store.export_path_selector()));

    // Plain pointers on purpose: the store does not own the engines, and the test deletes them
    // itself to see the references clear.
    auto* audit = new test::FakeAudit;
    auto* alarms = new test::FakeAlarms;
    store.set_audit_source(audit);
    store.set_alarm_source(alarms);
    // The same object fills two separate places, alarm source and alarm engine, and each is set
    // and cleared on its own.
    store.set_alarm_engine(alarms);
    EXPECT_EQ(store.audit_source(), audit);
    EXPECT_EQ(store.alarm_engine(), alarms);
    delete audit;
    // Nobody told the store about the deletion; the reference turns null by itself, and the alarm
    // one is not affected.
    EXPECT_EQ(store.audit_source(), nullptr);
    EXPECT_EQ(store.alarm_source(), alarms);
    // The owner clears only what is still its own.
    if (store.alarm_source() == alarms) store.set_alarm_source(nullptr);
    EXPECT_EQ(store.alarm_source(), nullptr);
    // Clearing the source leaves the engine reference in place until the object itself is deleted
    // below.
    EXPECT_EQ(store.alarm_engine(), alarms);
    delete alarms;
    EXPECT_EQ(store.alarm_engine(), nullptr);

    PlainAudit plain;
    // A reference can clear itself only if the object's destruction can be observed, which needs a
    // QObject. Anything else is refused with an error, and the reference stays null.
    EXPECT_THROW(store.set_audit_source(&plain), TypeError);
    EXPECT_EQ(store.audit_source(), nullptr);
}

TEST(EngineRefs, FailClosedTreatsAThrowAsRefusal) {
    test::FakeSecurity security;
    EXPECT_TRUE(fail_closed([&] { return security.can("TAG_WRITE"); }));
    // With this text set, the fake throws from can(). The exception must come out as a refusal,
    // neither passed on to the caller nor taken as permission.
    security.raise = "sin base de datos";
    EXPECT_FALSE(fail_closed([&] { return security.can("TAG_WRITE"); }));
    EXPECT_EQ(security.action_permission("SET_BIT"), std::optional<std::string>("TAG_WRITE"));
    EXPECT_EQ(security.action_permission("CAPTURE_RECIPE"), std::optional<std::string>("RECIPE_CAPTURE"));
    // An action without a permission of its own gives no value at all, which a caller can tell
    // apart from a permission name.
    EXPECT_EQ(security.action_permission("CHANGE_SCREEN"), std::nullopt);
}

}  // namespace
}  // namespace orva
