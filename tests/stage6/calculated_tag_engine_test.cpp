// Calculated tags on a real tag table and project:
// - rows become read-only marked tags; Total/total gives one tag; a name of an ordinary tag
//   is left alone and reported each cycle; dropped rows lose their tags, disabled rows keep
//   theirs;
// - the evaluation order (dependencies first, cycles broken at the revisit) so a chain is
//   current within one cycle; a self-reference reads the previous value;
// - failures turn the tag BAD with the message and it recovers; results take the tag's type;
// - a result from an input that is not GOOD carries that input's quality;
// - timer interval and start/stop; validate_row; no nested cycle from a listener;
// - with the real security engine and audit trail: operator writes to inputs are checked
//   and stored, calculated results write no audit row.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/action_engine.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/stage4_storage.h"
#include "stage5/security_engine.h"
#include "stage6/calculated_tag_engine.h"
#include "tests/stage5/security_fixture.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

using test::SignalRecorder;

Json row(const std::string& name, const std::string& expression, const std::string& type = "REAL",
         bool enabled = true) {
    return Json{{"name", name}, {"expression", expression}, {"data_type", type}, {"enabled", enabled}};
}

class CalculatedTagTest : public ::testing::Test {
protected:
    void set_rows(Json rows) { project.calculated_tags = std::move(rows); }

    TagStore tags;
    HmiProject project{&tags};
};

TEST_F(CalculatedTagTest, RowsBecomeReadOnlyMarkedTags) {
    tags.add("A", "", "INT", "SIM", 4);
    set_rows(Json::array({row("Total", R"(tag("A") * 2)"), row("total", R"(tag("A") * 100)"),
                          Json{{"name", "Doble"}, {"expression", "1"}, {"description", "Mi doble"}}}));
    CalculatedTagEngine engine(project, tags);

    ASSERT_TRUE(tags.contains("Total"));
    EXPECT_FALSE(tags.contains("total"));
    const Json& total = tags.meta("Total");
    EXPECT_EQ(total["driver"], "SIM");
    EXPECT_EQ(total["writable"], false);
    EXPECT_EQ(total["type"], "REAL");
    EXPECT_EQ(total["description"], "TAG calculado Etapa 6");
    EXPECT_EQ(total[CalculatedTagEngine::MARKER], true);
    EXPECT_EQ(tags.meta("Doble")["description"], "Mi doble");

    engine.evaluate_all();
    EXPECT_EQ(tags.get("Total"), 8.0);
    EXPECT_EQ(tags.quality("Total"), "GOOD");

    // Operators cannot write it.
    EXPECT_EQ(tags.set("Total", 1), WriteOutcome::Refused);
    EXPECT_EQ(tags.meta("Total")["write_status"], "BLOCKED");
    EXPECT_EQ(tags.get("Total"), 8.0);
}

TEST_F(CalculatedTagTest, OrdinaryTagOfTheSameNameIsLeftAlone) {
    tags.add("Presion", "", "REAL", "SIM", 3.5);
    set_rows(Json::array({row("Presion", "99")}));
    CalculatedTagEngine engine(project, tags);
    SignalRecorder<QString, QString> errors(&engine, &CalculatedTagEngine::calculation_error);

    engine.evaluate_all();
    engine.evaluate_all();
    EXPECT_EQ(tags.get("Presion"), 3.5);
    EXPECT_EQ(tags.meta("Presion")["writable"], true);
    EXPECT_FALSE(tags.meta("Presion").contains(CalculatedTagEngine::MARKER));
    ASSERT_EQ(errors.count(), 2u);
    EXPECT_EQ(std::get<1>(errors.at(1)), QString::fromUtf8("Nombre en conflicto con un TAG normal."));
    EXPECT_EQ(tags.set("Presion", 4.0), WriteOutcome::Committed);
}

TEST_F(CalculatedTagTest, ReconfigureRemovesDroppedRowsDisabledKeepValue) {
    set_rows(Json::array({row("Uno", "1"), row("Dos", "2")}));
    CalculatedTagEngine engine(project, tags);
    engine.evaluate_all();
    EXPECT_EQ(tags.get("Dos"), 2.0);

    set_rows(Json::array({row("Uno", "10"), row("Dos", "20", "REAL", false)}));
    engine.configure();
    engine.evaluate_all();
    EXPECT_EQ(tags.get("Uno"), 10.0);
    EXPECT_EQ(tags.get("Dos"), 2.0);  // disabled: last value and quality
    EXPECT_EQ(tags.quality("Dos"), "GOOD");

    set_rows(Json::array({row("Dos", "20")}));
    SignalRecorder<> structure(&tags, &TagStore::structure_changed);
    engine.configure();
    EXPECT_FALSE(tags.contains("Uno"));
    EXPECT_TRUE(tags.contains("Dos"));
    EXPECT_EQ(structure.count(), 1u);

    // A changed row retypes its tag in place.
    set_rows(Json::array({row("Dos", "2.5", "INT")}));
    engine.configure();
    EXPECT_EQ(tags.meta("Dos")["type"], "INT");
    engine.evaluate_all();
    EXPECT_EQ(tags.get("Dos"), 2);
}

TEST_F(CalculatedTagTest, EvaluationOrder) {
    struct OrderCase {
        const char* title;
        Json rows;
        std::vector<std::string> order;
    };
    const std::vector<OrderCase> cases = {
        {"chain listed backwards", Json::array({row("C", R"(tag("B") + 1)"), row("B", R"(tag("A") * 2)")}),
         {"B", "C"}},
        {"cycle reached from A", Json::array({row("A", R"(tag("B"))"), row("B", R"(tag("A"))")}), {"B", "A"}},
        {"self reference", Json::array({row("N", R"(tag("N") + 1)")}), {"N"}},
        {"dependencies in reference order",
         Json::array({row("X", R"(tag("Z") + tag("Y") * 2)"), row("Y", "1"), row("Z", "2")}), {"Z", "Y", "X"}},
        {"invalid expression has none", Json::array({row("P", "tag(Q"), row("Q", "1")}), {"P", "Q"}},
        {"three-cycle", Json::array({row("A", R"(tag("C"))"), row("B", R"(tag("A"))"), row("C", R"(tag("B"))")}),
         {"B", "C", "A"}},
        {"deep chain", Json::array({row("E", R"(tag("D"))"), row("D", R"(tag("C"))"), row("C", R"(tag("B"))"),
                                    row("B", R"(tag("A"))"), row("A", "1")}),
         {"A", "B", "C", "D", "E"}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.title);
        TagStore store;
        HmiProject p(&store);
        p.calculated_tags = c.rows;
        CalculatedTagEngine engine(p, store);
        EXPECT_EQ(engine.evaluation_order(), c.order);
    }
}

TEST_F(CalculatedTagTest, ChainSettlesInOneCycleAndCounterCounts) {
    tags.add("A", "", "INT", "SIM", 3);
    set_rows(Json::array({row("C", R"(tag("B") + 1)"), row("B", R"(tag("A") * 2)"),
                          row("N", R"(tag("N") + 1)", "INT")}));
    CalculatedTagEngine engine(project, tags);
    engine.evaluate_all();
    EXPECT_EQ(tags.get("B"), 6.0);
    EXPECT_EQ(tags.get("C"), 7.0);
    EXPECT_EQ(tags.get("N"), 1);
    tags.set("A", 10);
    engine.evaluate_all();
    EXPECT_EQ(tags.get("C"), 21.0);
    EXPECT_EQ(tags.get("N"), 2);
}

TEST_F(CalculatedTagTest, FailureTurnsBadAndRecovers) {
    tags.add("Div", "", "INT", "SIM", 0);
    set_rows(Json::array({row("Q", R"(10 / tag("Div"))"), row("Mal", "tag(x)"), row("Ok", "1")}));
    CalculatedTagEngine engine(project, tags);
    engine.evaluate_all();
    const Json before = tags.get("Q");

    SignalRecorder<QString, QString> errors(&engine, &CalculatedTagEngine::calculation_error);
    SignalRecorder<QString, Json> changed(&tags, &TagStore::changed);
    SignalRecorder<QString, Json> calculated(&engine, &CalculatedTagEngine::calculated);
    engine.evaluate_all();
    EXPECT_EQ(tags.quality("Q"), "BAD");
    EXPECT_EQ(tags.error("Q"), "division by zero");
    EXPECT_EQ(tags.get("Q"), before);
    EXPECT_EQ(tags.quality("Mal"), "BAD");
    EXPECT_EQ(tags.error("Mal"), "tag() debe usar un nombre literal.");
    ASSERT_EQ(errors.count(), 2u);
    EXPECT_EQ(std::get<0>(errors.at(0)), "Q");
    EXPECT_EQ(std::get<1>(errors.at(0)), "division by zero");
    ASSERT_EQ(changed.count(), 3u);  // Q and Mal with their old value, Ok published
    EXPECT_EQ(std::get<0>(changed.at(0)), "Q");
    EXPECT_EQ(std::get<1>(changed.at(0)), before);
    ASSERT_EQ(calculated.count(), 1u);
    EXPECT_EQ(std::get<0>(calculated.at(0)), "Ok");

    tags.set("Div", 4);
    engine.evaluate_all();
    EXPECT_EQ(tags.quality("Q"), "GOOD");
    EXPECT_EQ(tags.error("Q"), "");
    EXPECT_EQ(tags.get("Q"), 2.5);
}

TEST_F(CalculatedTagTest, ResultTakesTheTagType) {
    set_rows(Json::array({row("B", "2.5", "BOOL"), row("I", "2.5", "INT"), row("S", "2.5", "STRING"),
                          row("R", "True", "REAL"), row("T", R"("x" * 2)", "INT")}));
    CalculatedTagEngine engine(project, tags);
    SignalRecorder<QString, Json> calculated(&engine, &CalculatedTagEngine::calculated);
    engine.evaluate_all();
    EXPECT_EQ(tags.get("B"), 1);
    EXPECT_EQ(tags.get("I"), 2);
    EXPECT_EQ(tags.get("S"), "2.5");
    EXPECT_EQ(tags.get("R"), 1.0);
    EXPECT_EQ(tags.get("T"), 0);
    ASSERT_EQ(calculated.count(), 5u);
    EXPECT_EQ(std::get<1>(calculated.at(2)), "2.5");
}

TEST_F(CalculatedTagTest, InputQualityCarriesOver) {
    tags.add("Dev", "40001", "INT", "MODBUS_TCP", 7);  // a device tag: OFFLINE until polled
    tags.add("Mem", "", "INT", "SIM", 1);
    set_rows(Json::array({row("Suma", R"(tag("Mem") + tag("Dev"))"), row("Solo", R"(tag("Mem") * 3)"),
                          row("Cuenta", R"(tag("Cuenta") + 1)"), row("Sigue", R"(tag("Suma"))")}));
    CalculatedTagEngine engine(project, tags);
    engine.evaluate_all();
    EXPECT_EQ(tags.get("Suma"), 8.0);
    EXPECT_EQ(tags.quality("Suma"), "OFFLINE");
    EXPECT_EQ(tags.quality("Sigue"), "OFFLINE");  // from a calculated input
    EXPECT_EQ(tags.quality("Solo"), "GOOD");

    tags.apply_driver_update("Dev", 9);
    engine.evaluate_all();
    EXPECT_EQ(tags.get("Suma"), 10.0);
    EXPECT_EQ(tags.quality("Suma"), "GOOD");
    EXPECT_EQ(tags.quality("Sigue"), "GOOD");

    // Its own BAD past does not pin a counter.
    tags.meta("Cuenta")["quality"] = "BAD";
    engine.evaluate_all();
    EXPECT_EQ(tags.quality("Cuenta"), "GOOD");
}

TEST_F(CalculatedTagTest, TimerStartStopAndInterval) {
    project.stage6_settings = Json{{"calculated_poll_ms", 120}};
    set_rows(Json::array({row("Uno", "1")}));
    CalculatedTagEngine engine(project, tags);
    EXPECT_EQ(engine.interval_ms(), 120);
    EXPECT_FALSE(engine.running());
    EXPECT_EQ(tags.get("Uno"), 0.0);
    engine.start();
    EXPECT_TRUE(engine.running());
    EXPECT_EQ(tags.get("Uno"), 1.0);  // one cycle at once
    project.stage6_settings = Json{{"calculated_poll_ms", 5}};
    engine.configure();
    EXPECT_EQ(engine.interval_ms(), 50);
    EXPECT_TRUE(engine.running());
    engine.stop();
    EXPECT_FALSE(engine.running());
    EXPECT_TRUE(tags.contains("Uno"));
}

TEST_F(CalculatedTagTest, ValidateRow) {
    tags.add("A");
    set_rows(Json::array());
    CalculatedTagEngine engine(project, tags);
    const auto [refs, missing] = engine.validate_row(row("Yo", R"(tag("Falta") + tag("A") + tag("Yo"))"));
    EXPECT_EQ(refs, (std::vector<std::string>{"Yo", "Falta", "A"}));  // level order
    EXPECT_EQ(missing, std::vector<std::string>{"Falta"});
    EXPECT_THROW(engine.validate_row(row("Yo", "open(1)")), ExpressionError);
}

TEST_F(CalculatedTagTest, ListenerCannotNestACycle) {
    set_rows(Json::array({row("Uno", "1"), row("Dos", "2")}));
    CalculatedTagEngine engine(project, tags);
    int published = 0;
    QObject::connect(&engine, &CalculatedTagEngine::calculated, [&](const QString&, const Json&) {
        ++published;
        engine.evaluate_all();  // as a nested event loop's timer would
        engine.configure();     // and an editor saved meanwhile
    });
    engine.evaluate_all();
    EXPECT_EQ(published, 2);
}

// With the real security engine and audit trail on a temp-dir database: the operator's
// write to an input is checked and stored, the calculated tag follows within one cycle and
// its results (engine values, not operator changes) write no audit row even when the tag
// is selected for logging; with nobody logged in the write is denied and stored as such.
class CalculatedTagSecuredTest : public ::testing::Test, public test::SecurityProject {
protected:
    void SetUp() override {
        tags.add("In", "", "INT", "SIM", 2);
        project.calculated_tags = Json::array({row("Doble", R"(tag("In") * 2)", "INT")});
        storage = std::make_unique<Stage4Storage>(storage_path_for_project(project.current_file, project.name));
        audit = std::make_unique<AuditTrailEngine>(
            storage.get(), Json{{"enabled", true},
                                {"log_all_actions", true},
                                {"logged_tags", Json{{"In", ""}, {"Doble", ""}}}});
        tags.set_audit_source(audit.get());
        security = std::make_unique<SecurityEngine>(&project, audit.get(), false);
    }
    void TearDown() override { security->close(); }
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        const std::vector<Json> stored = audit->query(1000, nullptr);
        for (auto it = stored.rbegin(); it != stored.rend(); ++it)
            out.push_back((*it)["action_type"].get<std::string>() + "|" + (*it)["user_name"].get<std::string>() + "|" +
                          (*it)["tag"].get<std::string>() + "|" + std::to_string((*it)["success"].get<int>()));
        return out;
    }
    static Json write_in(int value) { return Json{{"type", "WRITE_VALUE"}, {"tag", "In"}, {"value", value}}; }

    ActionEngine actions{tags};
    std::unique_ptr<Stage4Storage> storage;
    std::unique_ptr<AuditTrailEngine> audit;
    std::unique_ptr<SecurityEngine> security;
};

TEST_F(CalculatedTagSecuredTest, OperatorWritesAreCheckedAndStoredCalculationsAreNot) {
    CalculatedTagEngine engine(project, tags);
    engine.evaluate_all();
    EXPECT_EQ(tags.get("Doble"), 4);

    EXPECT_FALSE(actions.execute(write_in(5)));  // nobody logged in
    engine.evaluate_all();
    EXPECT_EQ(tags.get("Doble"), 4);
    EXPECT_EQ(rows(), (std::vector<std::string>{"ACCESS_DENIED|GUEST||0"}));

    ASSERT_TRUE(security->login("op1", test::PW_OP).ok);
    EXPECT_TRUE(actions.execute(write_in(5)));
    engine.evaluate_all();
    EXPECT_EQ(tags.get("Doble"), 10);
    engine.evaluate_all();
    const std::vector<std::string> stored = rows();
    ASSERT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored[1].rfind("LOGIN|op1|", 0), 0u);
    EXPECT_EQ(stored[2], "WRITE_VALUE|op1|In|1");
    EXPECT_EQ(stored[3], "WRITE_VALUE|op1|In|1");  // the selected tag's change record
    for (const std::string& r : stored) EXPECT_EQ(r.find("|Doble|"), std::string::npos);
    EXPECT_TRUE(audit->verify_integrity().ok);
}

}  // namespace
}  // namespace orva
