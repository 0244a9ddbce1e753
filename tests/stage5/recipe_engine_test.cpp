// Recipes on a real tag table (SIM tags, and device tags with the table online where the
// test itself answers each write through apply_driver_update, "WRITE …" prefixes
// included), a real recipe store in a temporary data root, and the recording security and
// audit fakes:
// - the same-value rule (reals within a relative tolerance, BOOL text by the table's words);
// - a SIM recipe written once per item, in order, one progress signal per item;
// - refusals of apply in their order, none writing anything;
// - device refusals ("WRITE BLOCKED: …"), stop on error, roll back of GOOD snapshots only;
// - a write that stays PENDING times out on the injected clock; stop_on_error off tries all;
// - close during an application writes nothing more and records the abandoned run;
// - capture, edits, removal, RECIPE_EDIT refusals, CSV round trip and a failed import;
// - run-time overrides pinned across configure, restore to the document's recipes, and a
//   store save that fails half-way keeping every row as it was.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage4/sqlite_db.h"
#include "stage5/recipe_engine.h"
#include "stage5/recipe_runtime_store.h"
#include "tests/support/data_root.h"
#include "tests/support/fake_engines.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

using test::FakeAudit;
using test::FakeSecurity;
using test::SignalRecorder;
using namespace std::chrono_literals;

// The value keeps its JSON type, so 12.0 stays a float and 7 an integer; the CSV round trip
// depends on that difference. The description is present but empty.
Json item(const std::string& tag, Json value) { return Json{{"tag", tag}, {"value", std::move(value)}, {"description", ""}}; }

// Each recipe starts at revision 1, so an expected revision of 2 in a test means exactly one
// accepted change. The description, modified_at and modified_by keys are left out, so the engine
// also has to work with documents that lack them.
Json recipe(const std::string& id, const std::string& name, Json items, bool enabled = true) {
    return Json{{"recipe_id", id}, {"name", name}, {"enabled", enabled}, {"revision", 1}, {"items", std::move(items)}};
}

// Shared state for the tests below. Members are destroyed in reverse order of declaration: the
// project, which holds a pointer to the tag table, goes before the table, and the data root goes
// last. An engine made inside a test body is gone before any of them.
class RecipeEngineTest : public ::testing::Test {
protected:
    // R, I, B and RO are SIM tags; RO is added with a final false and is the tag that apply
    // refuses as read-only. D1, D2 and D3 belong to DEV_1 and start at 1.0, 2.0 and 3.0, the
    // values a roll back has to write again.
    RecipeEngineTest() {
        tags.add("R", "", "REAL", "SIM", 0.0);
        tags.add("I", "", "INT", "SIM", 0);
        tags.add("B", "", "BOOL", "SIM", 0);
        tags.add("RO", "", "INT", "SIM", 0, "", "", 500, false);
        tags.add("D1", "40001", "REAL", "MODBUS_TCP", 1.0, "", "DEV_1");
        tags.add("D2", "40003", "REAL", "MODBUS_TCP", 2.0, "", "DEV_1");
        tags.add("D3", "40005", "REAL", "MODBUS_TCP", 3.0, "", "DEV_1");
        // This only records the request and never answers it. A device write therefore stays
        // pending until the test itself calls apply_driver_update, which lets a test hold an
        // application half-way.
        QObject::connect(&tags, &TagStore::write_requested, &tags, [this](const QString& name, const Json& value) {
            device_writes.emplace_back(name.toStdString(), value);
        });
        // The default path of the recipe store is computed from the project's file and name, so
        // both must be set before an engine with persistence is built.
        project.name = "Recetas";
        project.current_file = root.file("proyecto.ruzi");
    }

    // Puts the given recipes and settings into the shared project before the engine is built. The
    // engine writes captures back into the same project, so calling this again with the original
    // document also undoes what an earlier engine left there. With persist off there are no
    // run-time overrides.
    std::unique_ptr<RecipeEngine> make(Json recipes, Json settings = Json::object(), bool persist = false,
                                       bool with_security = false) {
        project.recipes = std::move(recipes);
        project.recipe_settings = std::move(settings);
        return std::make_unique<RecipeEngine>(project, tags, with_security ? &security : nullptr, &audit, persist);
    }

    // Puts every device tag online with a GOOD value, as after a first poll.
    void go_online() {
        // The last argument false marks a poll reading; true marks the answer to a write. The
        // pending-write test relies on that difference.
        tags.set_online_mode(true);
        for (const char* name : {"D1", "D2", "D3"}) tags.apply_driver_update(name, tags.get(name), "GOOD", "", "", false);
    }

    // Runs the event loop until the engine finishes (or 5 s pass).
    bool run_until_finished(RecipeEngine& engine) {
        // Real time is measured here because the injected clock moves only when a test advances
        // it; a limit based on that clock would never expire. On a hang the function returns
        // false, so the caller's ASSERT_TRUE fails instead of blocking the whole run.
        QElapsedTimer timer;
        timer.start();
        while (engine.active() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return !engine.active();
    }

    // Returns copies in the order they were recorded. The audit fake collects through the whole
    // test, over several engines if there are more than one, so loops and longer tests look at
    // back() for the latest record.
    std::vector<AuditAction> records(const std::string& type) const {
        std::vector<AuditAction> out;
        for (const AuditAction& a : audit.actions)
            if (a.action_type == type) out.push_back(a);
        return out;
    }

    // Declared first so that the temporary data root exists before any other member is built and
    // outlives them all.
    test::ScopedDataRoot root;
    std::shared_ptr<ManualClock> manual = std::make_shared<ManualClock>(std::chrono::system_clock::now());
    // Must follow the manual clock, since it is initialised from it.
    ScopedClock scoped_clock{manual};
    TagStore tags;
    HmiProject project{&tags};
    FakeAudit audit;
    FakeSecurity security;
    std::vector<std::pair<std::string, Json>> device_writes;
};

// Checks the comparison that decides whether a written value has arrived. A REAL tag may return a
// value rounded to 32 bits: 1234.56 comes back about 0.00006 away, which has to count as equal.
// Around zero a purely relative tolerance would accept nothing but zero, so a small absolute
// margin applies: 0.0000009 passes and 0.000002 does not.
TEST(RecipeSameValue, Table) {
    struct Case {
        Json expected;
        Json actual;
        const char* type;
        bool same;
    };
    // The type name is matched without regard to case. Integers are not truncated before
    // comparing, so 12.7 against 12 differs, while 12 against 12.0 is equal. For BOOL only the
    // truth value counts: 2 equals 1, "false" equals 0 and "off" differs from 1. Text that is not
    // a number falls back to plain equality, even for a REAL.
    const std::vector<Case> cases = {
        {12.5, 12.5000004, "REAL", true},
        {100.1, static_cast<double>(static_cast<float>(100.1)), "real", true},
        {1234.56, static_cast<double>(static_cast<float>(1234.56)), "FLOAT32", true},
        {12.5, 12.6, "REAL", false},
        {0.0, 0.0000009, "LREAL", true},
        {0.0, 0.000002, "DOUBLE", false},
        {"abc", "abc", "REAL", true},
        {"1.5", 1.5, "FLOAT", true},
        {12.7, 12, "INT", false},
        {12, 12.0, "DINT", true},
        {"12", 12, "INT", true},
        {true, 1, "WORD", true},
        {2, 1, "BOOL", true},
        {0, false, "BOOL", true},
        {"false", 0, "BOOL", true},
        {"off", 1, "BOOL", false},
        {"a", "a", "STRING", true},
        {"a", "b", "STRING", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.dump() + " vs " + c.actual.dump() + " as " + c.type);
        EXPECT_EQ(RecipeEngine::_same_value(c.expected, c.actual, c.type), c.same);
    }
}

// apply only starts the run and returns; the remaining work happens in the event loop. The
// recorders are connected before apply so that signals emitted during the call itself are counted
// too.
TEST_F(RecipeEngineTest, SimRecipeWritesEachItemOnceInOrder) {
    auto engine = make(Json::array({recipe("RCP_0000000001", "Mezcla",
                                           Json::array({item("R", 12.5), item("I", 7), item("B", true)}))}));
    SignalRecorder<QString, Json> writes(&tags, &TagStore::changed);
    SignalRecorder<QString, int, int, QString> progress(engine.get(), &RecipeEngine::apply_progress);
    SignalRecorder<QString, bool, QString> finished(engine.get(), &RecipeEngine::apply_finished);
    SignalRecorder<QString> started(engine.get(), &RecipeEngine::apply_started);

    const OpResult result = engine->apply("RCP_0000000001", std::nullopt);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Aplicación iniciada.");
    ASSERT_TRUE(run_until_finished(*engine));

    ASSERT_EQ(started.count(), 1u);
    ASSERT_EQ(progress.count(), 3u);
    const std::vector<std::string> order = {"R", "I", "B"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Progress counts from one, so the three items report 1, 2 and 3 of 3.
        EXPECT_EQ(std::get<1>(progress.at(i)), static_cast<int>(i + 1));
        EXPECT_EQ(std::get<2>(progress.at(i)), 3);
        EXPECT_EQ(std::get<3>(progress.at(i)).toStdString(), order[i]);
    }
    ASSERT_EQ(writes.count(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(std::get<0>(writes.at(i)).toStdString(), order[i]);
    EXPECT_EQ(tags.get("R"), 12.5);
    // The recipe holds true, but the BOOL tag stores 1; the check after the write has to treat the
    // two as the same value.
    EXPECT_EQ(tags.get("B"), 1);

    ASSERT_EQ(finished.count(), 1u);
    EXPECT_TRUE(std::get<1>(finished.at(0)));
    EXPECT_EQ(std::get<2>(finished.at(0)).toStdString(), "Receta aplicada correctamente.");
    const auto applied = records("RECIPE_APPLY");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_TRUE(applied[0].success);
    EXPECT_EQ(applied[0].description, "Receta 'Mezcla': OK");
    // No user was passed and the tag table has no current user, so the record falls back to this
    // name. Edits fall back to a different one, INGENIERIA.
    EXPECT_EQ(applied[0].user_name, "OPERADOR");
    EXPECT_EQ(applied[0].details["recipe_id"], "RCP_0000000001");
}

// The whole recipe is validated before the first write. The first recipe starts with a valid item
// for R, yet R must stay untouched because two later items are bad; both problems are reported at
// once, one per line, in item order.
TEST_F(RecipeEngineTest, RefusalsWriteNothing) {
    auto engine = make(Json::array({
        recipe("RCP_0000000001", "Mala", Json::array({item("R", 1.0), item("FALTA", 1), item("RO", 3)})),
        recipe("RCP_0000000002", "Apagada", Json::array({item("R", 1.0)}), false),
        recipe("RCP_0000000003", "Vacía", Json::array()),
        recipe("RCP_0000000004", "Buena", Json::array({item("D1", 5.0)})),
    }));
    SignalRecorder<QString, Json> writes(&tags, &TagStore::changed);
    struct Case {
        const char* id;
        std::string message;
        bool refuse_permission = false;
    };
    const std::vector<Case> cases = {
        {"RCP_0000000001", "TAG inexistente: FALTA\nTAG sólo lectura: RO"},
        {"RCP_0000000002", "La receta está deshabilitada."},
        {"RCP_0000000003", "La receta no contiene TAGs."},
        {"RCP_0000000009", "Receta inexistente."},
        {"RCP_0000000004", "Permiso denegado.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Refusals are reset for each row and the security fake is attached only where a
        // permission refusal is wanted, so the single denial counted after the loop can come only
        // from the last row.
        security.refused_permissions.clear();
        engine->set_security(c.refuse_permission ? &security : nullptr);
        if (c.refuse_permission) security.refused_permissions.insert("RECIPE_APPLY");
        const OpResult result = engine->apply(c.id, std::nullopt);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
        EXPECT_FALSE(engine->active());
    }
    // Covers SIM tags through the changed signal, and the next line covers device tags through the
    // write requests.
    EXPECT_EQ(writes.count(), 0u);
    EXPECT_TRUE(device_writes.empty());
    ASSERT_EQ(security.denials.size(), 1u);
    EXPECT_EQ(security.denials[0], std::make_pair(std::string("RECIPE_APPLY"), std::string("Receta RCP_0000000004")));

    // A second application while one runs (a device write waiting for its answer).
    engine->set_security(nullptr);
    // The tags must be online here so that D1 is sent to the device and waits. Nobody answers, so
    // the first application is still active when the second one is asked for.
    go_online();
    ASSERT_TRUE(engine->apply("RCP_0000000004", std::nullopt).ok);
    const OpResult second = engine->apply("RCP_0000000004", std::nullopt);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.message, "Ya existe una receta en aplicación.");
    // The one request belongs to the first application, which sends its first item inside apply
    // itself. The refused second call adds none.
    EXPECT_EQ(device_writes.size(), 1u);
    // Neither a refused application nor one still running leaves a RECIPE_APPLY record; the record
    // comes when a run ends.
    EXPECT_TRUE(records("RECIPE_APPLY").empty());
}

// Runs the same three-item recipe against a fake device that accepts everything except the value
// 20.25 for D2. The list of device writes shows both where the run stopped and what was written
// back.
TEST_F(RecipeEngineTest, DeviceWritesConfirmedOrRefused) {
    struct Case {
        const char* title;
        const char* answer_error;  // the device's answer to the write of D2
        bool stop_on_error;
        bool rollback;
        std::vector<std::string> written;  // device writes in order (tag=value)
        bool success;
        std::string message;
    };
    // In the roll back row D1 is confirmed and D2 refused, after which 1.0 and 2.0 are written
    // back in recipe order; the refused item is restored too. In the row without stop_on_error the
    // roll back option is on, but nothing is written back: all three items are tried and the run
    // just ends as failed.
    const std::vector<Case> cases = {
        {"confirmed", "", true, false, {"D1=10.5", "D2=20.25", "D3=30.0"}, true, "Receta aplicada correctamente."},
        {"blocked stops", "WRITE BLOCKED: registro protegido", true, false, {"D1=10.5", "D2=20.25"}, false,
         "D2: WRITE BLOCKED: registro protegido"},
        {"blocked rolls back GOOD snapshots", "WRITE BLOCKED: registro protegido", true, true,
         {"D1=10.5", "D2=20.25", "D1=1.0", "D2=2.0"}, false, "D2: WRITE BLOCKED: registro protegido"},
        {"reverted without stop", "WRITE REVERTED: vuelto atrás", false, true, {"D1=10.5", "D2=20.25", "D3=30.0"},
         false, "D2: WRITE REVERTED: vuelto atrás"},
        {"plain error", "WRITE ERROR: ", true, false, {"D1=10.5", "D2=20.25"}, false, "D2: WRITE ERROR: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        device_writes.clear();
        // The tag table is shared by all rows, so each row goes offline and puts the three
        // starting values back. Otherwise the snapshots of one row would hold what the previous
        // one wrote.
        tags.set_online_mode(false);
        for (const auto& [name, value] : {std::pair{"D1", 1.0}, std::pair{"D2", 2.0}, std::pair{"D3", 3.0}})
            tags.apply_driver_update(name, value, "GOOD", "", "", false);
        go_online();
        // Has to come after go_online, which marks every device tag GOOD.
        tags.apply_driver_update("D3", 3.0, "BAD", "", "sin respuesta", false);  // no GOOD snapshot for D3
        auto engine = make(Json::array({recipe("RCP_00000000D1", "Planta",
                                               Json::array({item("D1", 10.5), item("D2", 20.25), item("D3", 30.0)}))}),
                           Json{{"inter_item_delay_ms", 0}, {"stop_on_error", c.stop_on_error},
                                {"rollback_on_failure", c.rollback}});
        // The fake device answers each write on the next pass of the event loop.
        const std::string error = c.answer_error;
        // A second listener beside the recording one of the fixture, so requests are both logged
        // and answered.
        const auto answer = QObject::connect(&tags, &TagStore::write_requested, &tags,
                                             [this, error](const QString& name, const Json& value) {
            const std::string tag = name.toStdString();
            // Only the recipe's own value is refused. The roll back writes 2.0 to D2, which the
            // device accepts.
            const bool refuse = tag == "D2" && !error.empty() && value == 20.25;
            // Answering directly inside the signal would confirm the write while the engine is
            // still sending it. The values are captured by copy because the lambda runs after the
            // slot's references are gone.
            QTimer::singleShot(0, &tags, [this, tag, value, refuse, error] {
                // A refusal carries a null value together with the error text, and the final true
                // marks it as the answer to a write rather than a poll.
                tags.apply_driver_update(tag, refuse ? Json() : value, "GOOD", "", refuse ? error : "", true);
            });
        });
        SignalRecorder<QString, bool, QString> finished(engine.get(), &RecipeEngine::apply_finished);
        ASSERT_TRUE(engine->apply("RCP_00000000D1", "ana").ok);
        ASSERT_TRUE(run_until_finished(*engine));
        // Answers still queued, for example to roll back writes, are delivered now and cannot
        // reach the next row after its reset.
        QCoreApplication::processEvents();
        // Without this each row would add one more listener, and later writes would be answered
        // several times, with the error texts of earlier rows.
        QObject::disconnect(answer);

        std::vector<std::string> written;
        // to_text keeps the decimal part of a whole float, which is why the table says 30.0 and
        // not 30.
        for (const auto& [tag, value] : device_writes) written.push_back(tag + "=" + to_text(value));
        EXPECT_EQ(written, c.written);
        ASSERT_EQ(finished.count(), 1u);
        EXPECT_EQ(std::get<1>(finished.at(0)), c.success);
        EXPECT_EQ(std::get<2>(finished.at(0)).toStdString(), c.message);
        const auto applied = records("RECIPE_APPLY");
        ASSERT_FALSE(applied.empty());
        EXPECT_EQ(applied.back().user_name, "ana");
        EXPECT_EQ(applied.back().success, c.success);
    }
}

// Service mode: a memory tag that lives in the service is written like a device tag; the
// recipe waits for the service's value and "OK" instead of comparing the local row at once.
TEST_F(RecipeEngineTest, MirroredMemoryTagWaitsForTheServiceAnswer) {
    // Only R is reported as mirrored. It is a SIM tag like I, so any difference in how the two are
    // written comes from the mirror.
    struct Mirror : QObject, TagMirror {
        bool mirrors(const std::string& name) const override { return name == "R"; }
    } mirror;
    tags.set_tag_mirror(&mirror);
    go_online();
    const auto answer = QObject::connect(&tags, &TagStore::write_requested, &tags, [this](const QString& name, const Json& value) {
        QTimer::singleShot(0, &tags, [this, tag = name.toStdString(), value] {
            // Changes the row directly instead of going through apply_driver_update, and announces
            // it only after value, status and pending write are all in place, so a listener never
            // sees a half-updated row.
            Json& row = tags.meta(tag);  // what the link client applies from the service's records
            row["value"] = value;
            row["write_status"] = "OK";
            row["pending_write"] = nullptr;
            tags.notify_changed(tag);
        });
    });
    auto engine = make(Json::array({recipe("RCP_00000000R1", "Servicio", Json::array({item("R", 7.5), item("I", 3)}))}),
                       Json{{"inter_item_delay_ms", 0}});
    SignalRecorder<QString, bool, QString> finished(engine.get(), &RecipeEngine::apply_finished);
    ASSERT_TRUE(engine->apply("RCP_00000000R1", "ana").ok);
    ASSERT_TRUE(run_until_finished(*engine));
    QObject::disconnect(answer);
    ASSERT_EQ(device_writes.size(), 1u);
    EXPECT_EQ(device_writes[0].first, "R");
    ASSERT_EQ(finished.count(), 1u);
    EXPECT_TRUE(std::get<1>(finished.at(0))) << std::get<2>(finished.at(0)).toStdString();
    EXPECT_EQ(tags.get("R"), 7.5);
    EXPECT_EQ(tags.get("I"), 3);  // not mirrored: committed here
}

// Drives the engine by hand with step and the manual clock, without running the event loop, so the
// exact moment of the timeout can be checked.
TEST_F(RecipeEngineTest, PendingWriteTimesOutOnTheClock) {
    go_online();
    auto engine = make(Json::array({recipe("RCP_0000000001", "Lenta", Json::array({item("D1", 4.0)}))}),
                       Json{{"verify_timeout_ms", 1000}});
    SignalRecorder<QString, bool, QString> finished(engine.get(), &RecipeEngine::apply_finished);
    ASSERT_TRUE(engine->apply("RCP_0000000001", std::nullopt).ok);
    ASSERT_EQ(device_writes.size(), 1u);

    // A poll that already shows the value does not end the pending write.
    tags.apply_driver_update("D1", 4.0, "GOOD", "", "", false);
    // The limit is inclusive: with a timeout of 1000 ms the write is still waiting at 999 ms and
    // fails at exactly 1000 ms.
    manual->advance(999ms);
    engine->step();
    EXPECT_TRUE(engine->active());
    manual->advance(1ms);
    engine->step();
    EXPECT_FALSE(engine->active());
    ASSERT_EQ(finished.count(), 1u);
    // The tag appears twice because the engine puts it before every item error and the timeout
    // text names it as well.
    EXPECT_EQ(std::get<2>(finished.at(0)).toStdString(), "D1: Timeout esperando confirmación de D1.");
}

// Both items would fail with verification on: D1 is never answered, and an INT tag cannot hold
// 12.7. With it off the run still ends as a success.
TEST_F(RecipeEngineTest, WithoutVerificationEveryWriteIsAcceptedAfterTheDelay) {
    go_online();
    auto engine = make(Json::array({recipe("RCP_0000000001", "Ciega", Json::array({item("D1", 4.0), item("I", 12.7)}))}),
                       Json{{"verify_after_write", false}, {"inter_item_delay_ms", 0}});
    SignalRecorder<QString, bool, QString> finished(engine.get(), &RecipeEngine::apply_finished);
    ASSERT_TRUE(engine->apply("RCP_0000000001", std::nullopt).ok);
    ASSERT_TRUE(run_until_finished(*engine));
    EXPECT_EQ(device_writes.size(), 1u);
    // The run has finished while the device write is still open, so success here means sent, not
    // confirmed.
    EXPECT_EQ(tags.meta("D1")["write_status"], "PENDING");
    ASSERT_EQ(finished.count(), 1u);
    EXPECT_TRUE(std::get<1>(finished.at(0)));
}

// Two of the four items cannot match after the write, since INT tags do not hold 12.7 or 3.9. The
// last item also has no description key, which apply must accept.
TEST_F(RecipeEngineTest, WithoutStopOnErrorEveryItemIsTried) {
    auto engine = make(Json::array({recipe("RCP_0000000001", "Todo",
                                           Json::array({item("I", 12.7), item("R", 1.5), item("B", 1),
                                                        Json{{"tag", "RO2"}, {"value", 3.9}}}))}),
                       Json{{"inter_item_delay_ms", 0}, {"stop_on_error", false}});
    // The tag is added after the engine was built, so apply has to look tags up when it is called.
    // Adding it before the recorder is connected keeps the count of changes to the recipe's own
    // writes.
    tags.add("RO2", "", "INT", "SIM", 0);
    SignalRecorder<QString, Json> writes(&tags, &TagStore::changed);
    SignalRecorder<QString, bool, QString> finished(engine.get(), &RecipeEngine::apply_finished);
    ASSERT_TRUE(engine->apply("RCP_0000000001", std::nullopt).ok);
    ASSERT_TRUE(run_until_finished(*engine));
    // The failing items are counted too: a mismatch is found only after the value has been
    // written.
    EXPECT_EQ(writes.count(), 4u);
    ASSERT_EQ(finished.count(), 1u);
    // One failed item is enough to fail the run, even though all were tried. The errors are joined
    // one per line in recipe order.
    EXPECT_FALSE(std::get<1>(finished.at(0)));
    EXPECT_EQ(std::get<2>(finished.at(0)).toStdString(),
              "I: El valor local no coincide después de escribir.\n"
              "RO2: El valor local no coincide después de escribir.");
}

// The application is closed while D1 waits for its answer and D2 has not been sent.
TEST_F(RecipeEngineTest, CloseMidApplicationWritesNothingMoreAndRecordsIt) {
    go_online();
    auto engine = make(Json::array({recipe("RCP_0000000001", "Cortada", Json::array({item("D1", 4.0), item("D2", 5.0)}))}),
                       Json{{"inter_item_delay_ms", 0}});
    SignalRecorder<QString, bool, QString> finished(engine.get(), &RecipeEngine::apply_finished);
    ASSERT_TRUE(engine->apply("RCP_0000000001", "luis").ok);
    ASSERT_EQ(device_writes.size(), 1u);
    engine->close();
    // The answer arrives late. It, a direct step and several passes of the event loop are all
    // chances to send D2, and none may do so.
    tags.apply_driver_update("D1", 4.0, "GOOD", "", "", true);
    engine->step();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(device_writes.size(), 1u);
    // An abandoned run does not emit apply_finished; the audit record below is the only trace of
    // how it ended.
    EXPECT_EQ(finished.count(), 0u);
    EXPECT_FALSE(engine->active());
    const auto applied = records("RECIPE_APPLY");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_FALSE(applied[0].success);
    EXPECT_EQ(applied[0].user_name, "luis");
    EXPECT_EQ(applied[0].details["errors"], Json::array({"Aplicación abandonada."}));
}

// Capture replaces item values with the current tag values. An item whose tag does not exist keeps
// its stored value and is not counted, so the first recipe reports 1 although it has two items.
TEST_F(RecipeEngineTest, CaptureTakesLiveValues) {
    auto engine = make(Json::array({
        recipe("RCP_0000000001", "Viva", Json::array({item("R", 0.0), item("FALTA", 9)})),
        recipe("RCP_0000000002", "Huérfana", Json::array({item("X1", 1), item("X2", 2)})),
    }));
    tags.set("R", 3.25);
    // Used as modified_by when capture gets no user; an explicit user, as in the second capture,
    // takes precedence.
    tags.set_current_user(std::string("pedro"));
    SignalRecorder<QString> captured(engine.get(), &RecipeEngine::recipe_captured);

    OpResult result = engine->capture("RCP_0000000001", std::nullopt);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.message, "Capturados 1 TAGs.");
    // This pointer leads into the engine's own list, so it is read before the next capture and get
    // is called again afterwards.
    const Json* live = engine->get("RCP_0000000001");
    ASSERT_NE(live, nullptr);
    EXPECT_EQ((*live)["items"][0]["value"], 3.25);
    EXPECT_EQ((*live)["items"][1]["value"], 9);
    EXPECT_EQ((*live)["revision"], 2);
    EXPECT_EQ((*live)["modified_by"], "pedro");
    // The capture also reaches the project's recipes, not just the engine's copy.
    EXPECT_EQ(project.recipes[0]["items"][0]["value"], 3.25);

    result = engine->capture("RCP_0000000002", "ana");
    EXPECT_EQ(result.message, "Capturados 0 TAGs.");
    // The revision rises even when no value was captured, and the signal and audit record follow
    // as well.
    EXPECT_EQ((*engine->get("RCP_0000000002"))["revision"], 2);
    EXPECT_EQ(captured.count(), 2u);
    const auto recs = records("RECIPE_CAPTURE");
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].description, "Captura de receta 'Viva' (1 TAGs).");
    EXPECT_EQ(recs[1].user_name, "ana");

    EXPECT_EQ(engine->capture("RCP_0000000009", std::nullopt).message, "Receta inexistente.");
    engine->set_security(&security);
    security.refused_permissions.insert("RECIPE_CAPTURE");
    EXPECT_EQ(engine->capture("RCP_0000000001", std::nullopt).message, "Permiso denegado.");
    // Still 2: the refused capture changed nothing.
    EXPECT_EQ((*engine->get("RCP_0000000001"))["revision"], 2);
}

// Follows one recipe through edits, creation and removal, then repeats the edits with the
// permission refused.
TEST_F(RecipeEngineTest, EditsRemovalAndRefusedEdits) {
    auto engine = make(Json::array({recipe("RCP_0000000001", "Base", Json::array({item("R", 1.0)}))}));
    SignalRecorder<> changed(engine.get(), &RecipeEngine::changed);

    Json edited = *engine->get("RCP_0000000001");
    edited["name"] = "Base 2";
    EXPECT_TRUE(engine->update_recipe(edited, std::nullopt));
    // The edited copy still carries revision 1, so the engine raises it itself. Both updates fit
    // the larger of stored + 1 and the given number: max(2, 1) is 2, and later max(3, 7) is 7.
    EXPECT_EQ((*engine->get("RCP_0000000001"))["revision"], 2);
    EXPECT_EQ((*engine->get("RCP_0000000001"))["modified_by"], "INGENIERIA");
    edited["revision"] = 7;
    EXPECT_TRUE(engine->update_recipe(edited, "eva"));
    EXPECT_EQ((*engine->get("RCP_0000000001"))["revision"], 7);

    const std::string fresh = engine->create_recipe("Nueva");
    EXPECT_EQ(engine->list_recipes().size(), 2u);
    // An unknown id is not an error: the recipe is added, and audited as created rather than
    // updated.
    EXPECT_TRUE(engine->update_recipe(recipe("RCP_00000000AA", "Otra", Json::array()), std::nullopt));
    EXPECT_EQ(project.recipes.size(), 3u);
    EXPECT_TRUE(engine->remove_recipe(fresh));
    EXPECT_FALSE(engine->remove_recipe(fresh));
    // Two updates, one create, one added recipe and one removal. The second removal finds nothing
    // and emits no signal.
    EXPECT_EQ(changed.count(), 5u);

    std::vector<std::string> descriptions;
    for (const AuditAction& a : records("RECIPE_EDIT")) descriptions.push_back(a.description);
    // create_recipe appears in the signal count but not here, as it writes no RECIPE_EDIT record.
    EXPECT_EQ(descriptions, (std::vector<std::string>{"Receta 'Base 2' actualizada.", "Receta 'Base 2' actualizada.",
                                                       "Receta 'Otra' creada.", "Receta eliminada: " + fresh}));

    // With security enabled, editing needs RECIPE_EDIT.
    engine->set_security(&security);
    security.refused_permissions.insert("RECIPE_EDIT");
    const Json before = engine->list_recipes();
    const std::string csv = root.file("otras.csv");
    // Export works without the edit permission. It also gives the import below a valid file, so
    // that the import can fail only because of the permission.
    engine->export_csv(csv);
    EXPECT_FALSE(engine->update_recipe(edited, std::nullopt));
    EXPECT_FALSE(engine->remove_recipe("RCP_0000000001"));
    // Import reports the refusal with an exception, while update_recipe and remove_recipe return
    // false.
    EXPECT_THROW(engine->import_csv(csv), PermissionError);
    EXPECT_EQ(engine->list_recipes(), before);
    // One denial each for update, removal and import; the export added none.
    EXPECT_EQ(security.denials.size(), 3u);
}

TEST_F(RecipeEngineTest, CsvRoundTrip) {
    // Holds what breaks a careless CSV writer: the separator, quotes, a line break in the
    // description and text with a comma. TXT is not in the tag table, so export and import must
    // not depend on the tag existing.
    Json tricky = recipe("RCP_0000000001", "Con ; y \"comillas\"",
                         Json::array({item("R", 12.0), item("I", 7), item("B", true), item("TXT", "1,5")}));
    tricky["description"] = "línea 1\nlínea 2";
    auto engine = make(Json::array({tricky, recipe("RCP_0000000002", "Vacía", Json::array(), false)}));
    const std::string path = root.file("sub/carpeta/recetas.csv");
    EXPECT_EQ(engine->export_csv(path), path);
    const std::string text = read_file_bytes(path).value();
    // rfind with position 0 tests for a prefix: the file starts with the UTF-8 byte order mark,
    // then the header, with CRLF line ends.
    EXPECT_EQ(text.rfind("\xEF\xBB\xBFrecipe_id;recipe_name;recipe_description;enabled;revision;modified_at;"
                         "modified_by;tag;value;item_description\r\n",
                         0),
              0u);
    EXPECT_NE(text.find("\"Con ; y \"\"comillas\"\"\""), std::string::npos);
    // The decimal part must be written out, otherwise the value would come back as an integer.
    EXPECT_NE(text.find(";R;12.0;"), std::string::npos);
    // A recipe without items still gets one row, with the tag and value fields blank; without it
    // the recipe would be lost on import.
    EXPECT_NE(text.find("RCP_0000000002;Vacía;;0;1;;;;;\r\n"), std::string::npos);

    HmiProject other_project{&tags};
    RecipeEngine other(other_project, tags, nullptr, &audit);
    // The count is of recipes, not rows; the file has five data rows.
    EXPECT_EQ(other.import_csv(path), 2);
    const Json* back = other.get("RCP_0000000001");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ((*back)["name"], tricky["name"]);
    EXPECT_EQ((*back)["description"], tricky["description"]);
    const Json& items = (*back)["items"];
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(items[0]["value"].is_number_float());
    EXPECT_EQ(items[0]["value"], 12.0);
    EXPECT_TRUE(items[1]["value"].is_number_integer());
    // A boolean returns as text, unlike the numbers. The BOOL comparison accepts words, so such a
    // value can still be checked against a tag.
    EXPECT_EQ(items[2]["value"], "True");
    EXPECT_EQ(items[3]["value"], "1,5");
    EXPECT_FALSE((*other.get("RCP_0000000002"))["enabled"].get<bool>());
    EXPECT_TRUE((*other.get("RCP_0000000002"))["items"].empty());
}

// Columns are found by header name, so their order is free and some may be missing. Fields of the
// recipe itself come from its first row.
TEST_F(RecipeEngineTest, CsvImportRules) {
    auto engine = make(Json::array({recipe("RCP_0000000001", "Vieja", Json::array({item("R", 1.0)}))}));
    const std::string good = root.file("buena.csv");
    // The second row joins the first because spaces around the id are trimmed, and its enabled 0
    // and revision 9 are ignored. The third row has no id and is skipped. The fourth has no tag
    // and makes a recipe without items. That leaves two recipes.
    atomic_write_file(good,
                      "value;tag;recipe_id;enabled;revision\n"
                      "1.5;R;RCP_0000000001;FALSE;3\n"
                      "x;I; RCP_0000000001 ;0;9\n"
                      "2;B;;;\n"
                      ";;RCP_00000000BB;false;\n");
    EXPECT_EQ(engine->import_csv(good), 2);
    const Json* first = engine->get("RCP_0000000001");
    EXPECT_TRUE((*first)["enabled"].get<bool>());  // "FALSE" is not one of the off words
    EXPECT_EQ((*first)["revision"], 3);            // max(old + 1, 3)
    EXPECT_EQ((*first)["name"], "RCP_0000000001");  // no name column
    // The imported items replace the old list instead of being added to it.
    ASSERT_EQ((*first)["items"].size(), 2u);
    EXPECT_EQ((*first)["items"][1]["value"], "x");
    EXPECT_FALSE((*engine->get("RCP_00000000BB"))["enabled"].get<bool>());

    const Json before = engine->list_recipes();
    const std::size_t audits = audit.actions.size();
    const std::string bad = root.file("mala.csv");
    // The first row is valid and only the second has a revision that is not a number.
    // RCP_00000000CC must not appear either, so the file is read completely before anything is
    // changed.
    atomic_write_file(bad, "recipe_id;revision;tag;value\nRCP_00000000CC;2;R;1\nRCP_00000000DD;dos;R;1\n");
    EXPECT_THROW(engine->import_csv(bad), ValueError);
    EXPECT_THROW(engine->import_csv(root.file("no_existe.csv")), IoError);
    EXPECT_EQ(engine->list_recipes(), before);
    EXPECT_EQ(audit.actions.size(), audits);
}

// Builds several engines one after another on the same document and store. Each call to make puts
// the original recipes back in the project, so a captured value seen by a new engine can only come
// from the store.
TEST_F(RecipeEngineTest, RuntimeOverridesPinnedAndRestoredToTheDocument) {
    const Json document = Json::array({recipe("RCP_0000000001", "Doc", Json::array({item("R", 1.0)})),
                                       recipe("RCP_0000000002", "Doc 2", Json::array({item("I", 2)}))});
    {
        // Built without persistence, so there is nothing to restore. The inner scope destroys this
        // engine before the next one uses the project.
        auto studio = make(document);
        EXPECT_EQ(studio->restore_project_recipes().message, "No hay overrides Runtime en esta sesión.");
    }
    auto engine = make(document, Json::object(), true);
    ASSERT_TRUE(engine->has_store());
    tags.set("R", 8.5);
    ASSERT_TRUE(engine->capture("RCP_0000000001", std::nullopt).ok);
    engine->create_recipe("Sólo runtime");
    // The engine is destroyed before its successor opens the same store.
    engine.reset();

    // A new engine on the same document finds the capture; the run-time recipe stays out.
    auto again = make(document, Json::object(), true);
    // The override for a known recipe is applied, but the recipe created at run time has no
    // counterpart in the document and is not listed.
    ASSERT_EQ(again->list_recipes().size(), 2u);
    EXPECT_EQ((*again->get("RCP_0000000001"))["items"][0]["value"], 8.5);
    EXPECT_EQ((*again->get("RCP_0000000002"))["revision"], 1);

    // The runtime re-configures from the project (which synchronising overwrote) before
    // the restore: the restore still brings back the document's recipes.
    ASSERT_TRUE(again->capture("RCP_0000000002", std::nullopt).ok);
    again->configure();
    const OpResult restored = again->restore_project_recipes();
    EXPECT_TRUE(restored.ok);
    EXPECT_EQ(restored.message, "Recetas restauradas desde el proyecto.");
    EXPECT_EQ((*again->get("RCP_0000000001"))["items"][0]["value"], 1.0);
    // The restore takes the whole recipe back, revision included, instead of counting as another
    // edit.
    EXPECT_EQ((*again->get("RCP_0000000002"))["revision"], 1);
    EXPECT_EQ(project.recipes[0]["items"][0]["value"], 1.0);
    EXPECT_EQ(records("RECIPE_EDIT").back().description, "Recetas Runtime restauradas desde el proyecto RUZI.");
    again.reset();
    // The restore must have emptied the store too, or this engine would find 8.5 again.
    auto third = make(document, Json::object(), true);
    EXPECT_EQ((*third->get("RCP_0000000001"))["items"][0]["value"], 1.0);
}

// With a storage key the overrides belong to the key and not to the project's path, so they
// survive when the same project is opened from another file.
TEST_F(RecipeEngineTest, RuntimeOverridesFollowTheStorageKeyAcrossProjectFiles) {
    const Json document = Json::array({recipe("RCP_0000000001", "Doc", Json::array({item("R", 1.0)}))});
    project.recipes = document;
    const std::string key = root.file("store/current.orvarun");
    {
        RecipeEngine engine(project, tags, nullptr, &audit, true, nullptr, key);
        tags.set("R", 8.5);
        ASSERT_TRUE(engine.capture("RCP_0000000001", std::nullopt).ok);
    }
    project.current_file = root.file("cache/otro-paquete/project.ruzi");
    // The capture was also written into the project, so the document is put back; otherwise 8.5
    // could come from there and not from the store. The same is done before the engine without a
    // key.
    project.recipes = document;
    RecipeEngine keyed(project, tags, nullptr, &audit, true, nullptr, key);
    EXPECT_EQ((*keyed.get("RCP_0000000001"))["items"][0]["value"], 8.5);
    project.recipes = document;
    // Without a key the store is chosen by the project's current file, which has changed, so the
    // earlier capture is not found.
    RecipeEngine unkeyed(project, tags, nullptr, &audit, true);
    EXPECT_EQ((*unkeyed.get("RCP_0000000001"))["items"][0]["value"], 1.0);
}

// Works on the store directly, without an engine. A failure at the second of two rows must also
// undo the first.
TEST_F(RecipeEngineTest, StoreSavesAllOrNothing) {
    RecipeRuntimeStore store(recipe_store_path(project.current_file, project.name));
    EXPECT_NE(store.path().find("_recipes.sqlite3"), std::string::npos);
    store.save_all(Json::array({recipe("RCP_0000000001", "Uno", Json::array()),
                                recipe("RCP_0000000002", "Dos", Json::array())}));
    // Created after the first save, once both rows exist, so the next save has to update them. The
    // trigger aborts at the second recipe, when the first has already been processed.
    store.db().exec_script(
        "CREATE TRIGGER refuse BEFORE UPDATE ON recipe_override WHEN NEW.recipe_id = 'RCP_0000000002' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_THROW(store.save_all(Json::array({recipe("RCP_0000000001", "Uno bis", Json::array()),
                                             recipe("RCP_0000000002", "Dos bis", Json::array())})),
                 StorageError);
    // The third id has no row. It is left out of the result and causes no error.
    const auto rows = store.load_for({"RCP_0000000001", "RCP_0000000002", "RCP_0000000003"});
    ASSERT_EQ(rows.size(), 2u);
    // The old name shows that the change to the first row was rolled back along with the failed
    // one.
    EXPECT_EQ(rows.at("RCP_0000000001")["name"], "Uno");
    // A row that is not valid JSON is skipped when loading, so one damaged override does not stop
    // the others from being read.
    store.db().execute("INSERT INTO recipe_override VALUES('RCP_0000000003', '{roto', 0)");
    EXPECT_EQ(store.load_for({"RCP_0000000003"}).size(), 0u);
    store.remove("RCP_0000000001");
    // Only the named row is removed; the second recipe is still there.
    EXPECT_EQ(store.load_for({"RCP_0000000001", "RCP_0000000002"}).size(), 1u);
    store.clear_all();
    EXPECT_TRUE(store.load_for({"RCP_0000000002"}).empty());
}

}  // namespace
}  // namespace orva
