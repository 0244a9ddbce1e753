// Function-key engine under a QGuiApplication, key events sent with sendEvent to a plain
// object (so sendEvent answers true exactly when the engine consumed the event):
// - the screen row wins over the global row, a disabled screen row does not hide it;
// - F1 and F2 held: F3's press is consumed and runs nothing, its release passes on;
// - a press that changes the screen: the release runs the row resolved at the press;
// - auto-repeat runs the press once; Shift+F1 counts as F1; other keys and events pass;
// - role rows: run for a user holding the role id, pass on for others, run for everyone
//   with security disabled or absent, refused when asking fails; the same with the real
//   security engine (an operator, a supervisor, nobody, security off);
// - focus loss (window deactivation, application inactive) and stop run the release
//   actions of the held keys and forget them; a failing press is consumed and forgotten;
// - the actions run in operator mode (the permission check is asked).
#include "stage6/function_key_engine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/action_engine.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage5/security_engine.h"
#include "tests/stage5/security_fixture.h"
#include "tests/support/fake_engines.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

// Role ids of the logged-in user, as the security engine answers them.
class FakeRoles : public QObject, public RoleSource {
public:
    // The throw comes before the answer, so raise wins over enabled and stands for a security
    // store that cannot be asked.
    bool is_enabled() override {
        if (raise) throw Error("security store unavailable");
        return enabled;
    }
    std::vector<std::string> current_role_ids() override { return role_ids; }
    bool enabled = true;
    bool raise = false;
    // Holds ids such as ROLE_OPERATOR, the same form the rows list in their roles; display names
    // do not match them.
    std::vector<std::string> role_ids;
};

// Each run adds 1, so the value of the tag tells how often an action list ran, which a set bit
// could not show.
Json inc(const std::string& tag) { return Json{{"type", "INCREMENT"}, {"tag", tag}, {"value", 1}}; }

// An empty screen makes a global row, and an empty role list makes a row for everyone. Press and
// release count on different tags, so a test can tell which of the two lists ran. The enabled
// field is left out, and a row without it is active.
Json key_row(const std::string& key, const std::string& press_tag, const std::string& release_tag,
             const std::string& screen = "", Json roles = Json::array()) {
    return Json{{"key", key},
                {"context", screen.empty() ? "GLOBAL" : "SCREEN"},
                {"screen", screen},
                {"press_actions", Json::array({inc(press_tag)})},
                {"release_actions", Json::array({inc(release_tag)})},
                {"roles", std::move(roles)}};
}

// Holds a tag table, a project, an action engine and the key engine under test. A test hands its
// rows to make_engine, sends key events to the target, and then reads the tags to see which action
// lists ran. The target is a plain QObject that handles no keys itself, so an accepted event can
// only come from the engine's filter.
class FunctionKeyTest : public ::testing::Test {
protected:
    // The screen callback writes current, and the key engine reads current through its own
    // callback. A CHANGE_SCREEN action therefore changes which rows apply from the next press on.
    FunctionKeyTest()
        : project(&tags), actions(tags, [this](const std::string& screen) { current = screen; }) {}
    // Stopping runs the release actions of keys still held, for instance after a failed assertion,
    // so it has to happen while the tag table and the action engine are alive.
    ~FunctionKeyTest() override {
        if (engine) engine->stop();
    }

    // The rows go into the project before start, because start is when the engine reads them. The
    // security source is a bare pointer: a caller that passes a local object must drop the engine
    // before that object dies.
    void make_engine(const Json& rows, RoleSource* security = nullptr) {
        project.function_keys = rows;
        // The screen is passed as a function and not as a value, so each press is looked up
        // against the screen shown at that moment.
        engine = std::make_unique<FunctionKeyEngine>(
            project, actions, [this] { return current; }, security);
        engine->start();
    }
    // True when the engine consumed the event.
    bool key(QEvent::Type type, Qt::Key k, bool repeat = false,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // sendEvent delivers before it returns, so the event can live on the stack and the counts
        // can be read straight after the call.
        QKeyEvent event(type, k, modifiers, QString(), repeat);
        return QCoreApplication::sendEvent(&target, &event);
    }
    bool press(Qt::Key k, bool repeat = false) { return key(QEvent::KeyPress, k, repeat); }
    bool release(Qt::Key k, bool repeat = false) { return key(QEvent::KeyRelease, k, repeat); }
    // The counter tags are mostly not registered beforehand; one that was not written yet reads as
    // 0 instead of being looked up. The value goes through double, so it does not matter whether
    // the table holds an integer or a float.
    int count(const std::string& tag) const {
        return tags.contains(tag) ? static_cast<int>(tags.get(tag).get<double>()) : 0;
    }

    // The order of these members matters: the project and the action engine are built on the tag
    // table, and the key engine, declared last, is destroyed before all it refers to.
    TagStore tags;
    HmiProject project;
    std::string current = "Principal";
    ActionEngine actions;
    QObject target;
    std::unique_ptr<FunctionKeyEngine> engine;
};

TEST_F(FunctionKeyTest, ScreenRowBeforeGlobalRow) {
    Json disabled = key_row("F4", "F4_SCREEN", "F4_SCREEN_UP", "Principal");
    disabled["enabled"] = false;
    // The global F3 row stands before the screen row, so the screen row must win by its context
    // and not by its place in the list.
    make_engine(Json::array({key_row("F3", "G", "G_UP"), key_row("F3", "S", "S_UP", "Principal"),
                             disabled, key_row("F4", "F4_GLOBAL", "F4_GLOBAL_UP")}));
    test::SignalRecorder<QString, QString> triggered(engine.get(), &FunctionKeyEngine::triggered);
    const struct { const char* screen; Qt::Key key; const char* press_tag; const char* release_tag; } cases[] = {
        {"Principal", Qt::Key_F3, "S", "S_UP"},
        {"Motores", Qt::Key_F3, "G", "G_UP"},
        {"Principal", Qt::Key_F4, "F4_GLOBAL", "F4_GLOBAL_UP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.screen) + " " + c.press_tag);
        current = c.screen;
        // The tags live through the whole loop, so each case compares with the value before it
        // instead of with a fixed number.
        const int before_press = count(c.press_tag);
        const int before_release = count(c.release_tag);
        EXPECT_TRUE(press(c.key));
        EXPECT_EQ(count(c.press_tag), before_press + 1);
        // The press alone must leave the release list untouched.
        EXPECT_EQ(count(c.release_tag), before_release);
        EXPECT_TRUE(release(c.key));
        EXPECT_EQ(count(c.release_tag), before_release + 1);
    }
    // The disabled row is skipped as if it were absent, which lets the global F4 row run on the
    // same screen.
    EXPECT_EQ(count("F4_SCREEN"), 0);
    // Three cases with one press and one release each give six signals.
    ASSERT_EQ(triggered.count(), 6u);
    EXPECT_EQ(triggered.at(0), std::make_tuple(QString("F3"), QString("PRESS")));
    EXPECT_EQ(triggered.at(1), std::make_tuple(QString("F3"), QString("RELEASE")));
}

TEST_F(FunctionKeyTest, KeyCases) {
    // The last field is the answer expected from sendEvent: true when the engine keeps the event.
    struct Step { bool is_press; Qt::Key key; bool repeat; bool consumed; };
    // In the first case F3 is swallowed while F1 and F2 are down, but it is not held, so its
    // release passes on and both P3 and R3 stay at 0. In the auto-repeat case five events come in
    // and only the first press and the last release are consumed, leaving P1 and R1 at 1.
    const struct {
        const char* what;
        std::vector<Step> steps;
        std::vector<std::pair<std::string, int>> counts;
    } cases[] = {
        {"third key while two are held",
         {{true, Qt::Key_F1, false, true}, {true, Qt::Key_F2, false, true}, {true, Qt::Key_F3, false, true},
          {false, Qt::Key_F3, false, false}, {false, Qt::Key_F1, false, true}, {false, Qt::Key_F2, false, true}},
         {{"P1", 1}, {"P2", 1}, {"P3", 0}, {"R3", 0}, {"R1", 1}, {"R2", 1}}},
        {"auto-repeat runs the press once",
         {{true, Qt::Key_F1, false, true}, {true, Qt::Key_F1, true, false}, {false, Qt::Key_F1, true, false},
          {true, Qt::Key_F1, true, false}, {false, Qt::Key_F1, false, true}},
         {{"P1", 1}, {"R1", 1}}},
        {"a second press of a held key is consumed",
         {{true, Qt::Key_F1, false, true}, {true, Qt::Key_F1, false, true}, {false, Qt::Key_F1, false, true},
          {false, Qt::Key_F1, false, false}},
         {{"P1", 1}, {"R1", 1}}},
        {"a key without a row passes on",
         {{true, Qt::Key_F9, false, false}, {false, Qt::Key_F9, false, false}}, {}},
        {"other keys pass on",
         {{true, Qt::Key_A, false, false}, {false, Qt::Key_A, false, false},
          {true, Qt::Key_Escape, false, false}, {true, Qt::Key_F13, false, false}}, {}},
        {"a release without a press passes on", {{false, Qt::Key_F2, false, false}}, {{"R2", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_engine(Json::array({key_row("F1", "P1", "R1"), key_row("F2", "P2", "R2"), key_row("F3", "P3", "R3")}));
        // The tag table outlives the case, so the counters start from 0 again each time.
        for (const char* tag : {"P1", "P2", "P3", "R1", "R2", "R3"}) tags.set(tag, 0);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& s = c.steps[i];
            EXPECT_EQ(key(s.is_press ? QEvent::KeyPress : QEvent::KeyRelease, s.key, s.repeat), s.consumed);
        }
        for (const auto& [tag, expected] : c.counts) EXPECT_EQ(count(tag), expected) << tag;
        // Each step list ends with no key held, including the ones whose last event passed on.
        EXPECT_TRUE(engine->held_keys().empty());
        engine->stop();
    }
}

TEST_F(FunctionKeyTest, ModifiersDoNotMatter) {
    make_engine(Json::array({key_row("F1", "P1", "R1")}));
    EXPECT_TRUE(key(QEvent::KeyPress, Qt::Key_F1, false, Qt::ShiftModifier));
    // The release carries other modifiers than the press, so the held key must be found by the key
    // alone.
    EXPECT_TRUE(key(QEvent::KeyRelease, Qt::Key_F1, false, Qt::ShiftModifier | Qt::ControlModifier));
    EXPECT_EQ(count("P1"), 1);
    EXPECT_EQ(count("R1"), 1);
}

TEST_F(FunctionKeyTest, ReleaseRunsTheRowOfThePress) {
    Json principal = key_row("F5", "P_MAIN", "R_MAIN", "Principal");
    // The screen change comes after the increment in the same press list, so current is already
    // Motores when the press returns.
    principal["press_actions"].push_back(Json{{"type", "CHANGE_SCREEN"}, {"screen", "Motores"}});
    make_engine(Json::array({principal, key_row("F5", "P_MOT", "R_MOT", "Motores")}));
    EXPECT_TRUE(press(Qt::Key_F5));
    EXPECT_EQ(current, "Motores");
    // By now Motores has its own F5 row. R_MAIN counting and R_MOT staying at 0 show that the
    // release uses the row kept from the press and is not looked up again.
    EXPECT_TRUE(release(Qt::Key_F5));
    EXPECT_EQ(count("R_MAIN"), 1);
    EXPECT_EQ(count("R_MOT"), 0);
    EXPECT_EQ(count("P_MOT"), 0);
}

TEST_F(FunctionKeyTest, RoleFilter) {
    // The rows separate two kinds of absence: with security off or no source the role list is not
    // applied, while an empty set of roles under active security matches nothing. An exception
    // when asking counts as a refusal, even though the user holds the right id.
    const struct {
        const char* what;
        bool with_security;
        bool enabled;
        bool raise;
        std::vector<std::string> role_ids;
        bool runs;
    } cases[] = {
        {"holder of the role id", true, true, false, {"ROLE_X", "ROLE_OPERATOR"}, true},
        {"other roles", true, true, false, {"ROLE_VIEWER"}, false},
        {"role names are not matched", true, true, false, {"Operador"}, false},
        {"nobody logged in", true, true, false, {}, false},
        {"security disabled", true, false, false, {}, true},
        {"no security engine", false, true, false, {}, true},
        {"asking fails", true, true, true, {"ROLE_OPERATOR"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRoles roles;
        roles.enabled = c.enabled;
        roles.raise = c.raise;
        roles.role_ids = c.role_ids;
        // F7 has no roles and serves as the control: it must work in every case, also when the
        // source throws.
        make_engine(Json::array({key_row("F6", "P6", "R6", "", {"ROLE_OPERATOR"}), key_row("F7", "P7", "R7")}),
                    c.with_security ? &roles : nullptr);
        tags.set("P6", 0);
        tags.set("P7", 0);
        // A press refused by its roles passes on, unlike the third key above, so neither the press
        // nor the release is consumed.
        EXPECT_EQ(press(Qt::Key_F6), c.runs);
        EXPECT_EQ(release(Qt::Key_F6), c.runs);
        EXPECT_EQ(count("P6"), c.runs ? 1 : 0);
        EXPECT_TRUE(press(Qt::Key_F7));  // a row without roles runs for everyone
        EXPECT_TRUE(release(Qt::Key_F7));
        EXPECT_EQ(count("P7"), 1);
        // The role source is local to this round of the loop, so the engine that points to it has
        // to go first.
        engine->stop();
        engine.reset();
    }
}

// The same role rows answered by the real security engine (it implements RoleSource).
TEST_F(FunctionKeyTest, RoleFilterWithTheSecurityEngine) {
    test::ScopedDataRoot root;
    project.current_file = root.file("plant/planta.ruzi");
    project.name = "Planta";
    project.security_settings = test::secured_settings();
    // The engine works on the same project object whose settings were just filled in, so those
    // have to be in place before this line.
    auto security = std::make_unique<SecurityEngine>(&project, nullptr, false);
    make_engine(Json::array({key_row("F6", "P6", "R6", "", {"ROLE_OPERATOR"})}), security.get());
    // The cases build on each other and must stay in this order: each one starts from the session
    // the one before left behind. The supervisor is refused because the row names only
    // ROLE_OPERATOR; a higher role does not stand in for it.
    const struct {
        const char* what;
        std::function<void()> session;
        bool runs;
    } cases[] = {
        {"nobody logged in", [] {}, false},
        {"an operator", [&] { ASSERT_TRUE(security->login("op1", test::PW_OP).ok); }, true},
        {"a supervisor", [&] { ASSERT_TRUE(security->login("sup", test::PW_OP).ok); }, false},
        {"after the logout", [&] { security->logout(); }, false},
        {"security disabled", [&] {
             // The current settings are copied and only one field is changed, so the users and
             // roles are handed back as they were.
             Json settings = security->settings();
             settings["enabled"] = false;
             ASSERT_TRUE(security->configure(settings));
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The key engine was started once before the loop, so a changed outcome shows that roles
        // are asked at each press and not kept from the start. A failed ASSERT inside the lambda
        // leaves only the lambda; the expectations below still run.
        c.session();
        tags.set("P6", 0);
        tags.set("R6", 0);
        EXPECT_EQ(press(Qt::Key_F6), c.runs);
        EXPECT_EQ(release(Qt::Key_F6), c.runs);
        EXPECT_EQ(count("P6"), c.runs ? 1 : 0);
        EXPECT_EQ(count("R6"), c.runs ? 1 : 0);
        EXPECT_TRUE(engine->held_keys().empty());
    }
    // The fixture's engine would outlive the local security engine it points to, so it is stopped
    // and destroyed here first.
    engine->stop();
    engine.reset();
    security->close();
}

TEST_F(FunctionKeyTest, FocusLossAndStopReleaseHeldKeys) {
    // The press sets the bit and the release clears it, as for a jog button. A bit left at 1 would
    // mean that the release list did not run.
    const auto jog = [](const std::string& key, const std::string& tag) {
        return Json{{"key", key},
                    {"press_actions", Json::array({Json{{"type", "SET_BIT"}, {"tag", tag}}})},
                    {"release_actions", Json::array({Json{{"type", "RESET_BIT"}, {"tag", tag}}})}};
    };
    tags.add("JOG1");
    tags.add("JOG2");
    const struct { const char* what; std::function<void()> lose_focus; } cases[] = {
        {"window deactivated", [this] {
             QEvent event(QEvent::WindowDeactivate);
             // The engine reacts to the deactivation but lets the event through, so sendEvent
             // answers false.
             EXPECT_FALSE(QCoreApplication::sendEvent(&target, &event));
         }},
        {"application inactive", [] {
             // This event goes to the application object and not to the target, since the state
             // belongs to the whole application.
             QApplicationStateChangeEvent event(Qt::ApplicationInactive);
             QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
         }},
        {"stop", [this] { engine->stop(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        make_engine(Json::array({jog("F1", "JOG1"), jog("F2", "JOG2")}));
        test::SignalRecorder<QString, QString> triggered(engine.get(), &FunctionKeyEngine::triggered);
        EXPECT_TRUE(press(Qt::Key_F1));
        EXPECT_TRUE(press(Qt::Key_F2));
        EXPECT_EQ(tags.get("JOG1"), 1);
        EXPECT_EQ(tags.get("JOG2"), 1);
        c.lose_focus();
        EXPECT_EQ(tags.get("JOG1"), 0);
        EXPECT_EQ(tags.get("JOG2"), 0);
        EXPECT_TRUE(engine->held_keys().empty());
        // Two presses and two releases make four signals. The third is the release of F1: the keys
        // are let go in the order they were pressed.
        ASSERT_EQ(triggered.count(), 4u);
        EXPECT_EQ(triggered.at(2), std::make_tuple(QString("F1"), QString("RELEASE")));
        // The late releases find nothing held: they pass on and run nothing.
        EXPECT_FALSE(release(Qt::Key_F1));
        EXPECT_FALSE(release(Qt::Key_F2));
        EXPECT_EQ(triggered.count(), 4u);
        engine->stop();
    }
}

TEST_F(FunctionKeyTest, FailingPressIsConsumedAndForgotten) {
    Json row = key_row("F8", "P8", "R8");
    // The value abc is no number, so the second of three actions fails. The first has already
    // counted, and the third would raise P8 to 2 if the list went on.
    row["press_actions"].push_back(Json{{"type", "INCREMENT"}, {"tag", "P8"}, {"value", "abc"}});
    row["press_actions"].push_back(inc("P8"));
    tags.add("P8", "", "INT");
    make_engine(Json::array({row}));
    test::SignalRecorder<QString, QString> triggered(engine.get(), &FunctionKeyEngine::triggered);
    EXPECT_TRUE(press(Qt::Key_F8));
    EXPECT_EQ(count("P8"), 1);  // the list ended at the failing action
    EXPECT_TRUE(engine->held_keys().empty());
    EXPECT_FALSE(release(Qt::Key_F8));
    EXPECT_EQ(count("R8"), 0);
    // The signal is not sent for a press that failed, although its first action ran.
    EXPECT_EQ(triggered.count(), 0u);
    // The next press works again.
    EXPECT_TRUE(press(Qt::Key_F8));
    // Again just the first action counts, so the second press takes P8 from 1 to 2.
    EXPECT_EQ(count("P8"), 2);
}

TEST_F(FunctionKeyTest, OperatorModeAndLifecycle) {
    // This source is attached to the tag table, where single actions are checked. It is not the
    // role source of the key rows, which is left out here.
    test::FakeSecurity security;
    security.refused_types = {"INCREMENT"};
    tags.set_security_source(&security);
    make_engine(Json::array({key_row("F1", "P1", "R1")}));
    EXPECT_TRUE(engine->running());
    engine->start();  // a second start does nothing
    EXPECT_TRUE(press(Qt::Key_F1));  // the action is refused, the key is still the engine's
    EXPECT_TRUE(release(Qt::Key_F1));
    EXPECT_EQ(count("P1"), 0);
    // One check for the press list and one for the release list. Having exactly two also shows
    // that the second start did not make the key run twice.
    EXPECT_EQ(security.checked_types, (std::vector<std::string>{"INCREMENT", "INCREMENT"}));
    ASSERT_EQ(security.denials.size(), 2u);
    // The source is a local object, so the table has to let go of it before the test ends.
    tags.set_security_source(nullptr);
    engine->stop();
    EXPECT_FALSE(engine->running());
    EXPECT_FALSE(press(Qt::Key_F1));  // the filter is gone
    // Rows are read again at start.
    project.function_keys = Json::array({key_row("F2", "P2", "R2")});
    engine->start();
    // F1 had a row before the restart and now passes on, so the old rows are replaced and not
    // added to.
    EXPECT_FALSE(press(Qt::Key_F1));
    EXPECT_TRUE(press(Qt::Key_F2));
    EXPECT_TRUE(release(Qt::Key_F2));
    EXPECT_EQ(count("P2"), 1);
}

}  // namespace
}  // namespace orva
