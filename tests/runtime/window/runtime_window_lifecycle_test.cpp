// The runtime window's presentation on one offscreen screen, kiosk rule, maintenance keys,
// tick, restart after an update, orderly stop and close (offscreen, own data root; the
// detached start, the end of the loop and the heartbeat write are recorded). Proves:
// - presentation table: full screen x "--windowed", sizes limited by the screen, a
//   screen_index past the last screen falls back to screen 0, chrome always hidden;
// - kiosk: the close is refused unless closing or kiosk_mode is off, also with no project;
// - the maintenance keys do nothing unless the variable is exactly "1" at the key press;
// - tick: an own request is dropped; a foreign one (also without requester_pid) restarts
//   through the launcher with the program's absolute path, the kept arguments and its
//   folder; a second request while restarting stays; a request present at start restarts at
//   the first tick; supervised: code 75 and no launch; a failed launch still ends;
// - close: release of held momentary bits, then communication, then the engines in order
//   (recorded step list and engine states); the empty window's heartbeat; a failed
//   heartbeat write still moves the file's modification time; SIGTERM closes in order.
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/communication_manager.h"
#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "core/base/json.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "platform/process/launcher.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"
#include "runtime/store/installed_program_store.h"
#include "runtime/window/runtime_heartbeat.h"
#include "runtime/window/runtime_window.h"
#include "stage4/stage4_services.h"
#include "stage4/stage4_storage.h"
#include "stage6/calculated_tag_engine.h"
#include "stage6/function_key_engine.h"
#include "stage6/scheduler_engine.h"
#include "stage7/runtime_package.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/runtime_program.h"
#include "tests/support/scoped_env.h"

namespace orva::window_lifecycle_tests {
namespace {

using test::wait_until;

// Parsed anew on each call, so a test can change its copy without touching another's. A missing
// example file throws here and fails the test at once.
Json example_document() {
    return parse_json(read_file_bytes(std::string(ORVA_SOURCE_ROOT) + "/examples/example.ruzi").value());
}

void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// Lets queued timers run for a while (a restart is due 100 ms after its tick).
void run_events_for(int ms) {
    // The condition is never true, so the wait always uses up its full time while events are
    // handled.
    wait_until([] { return false; }, ms);
}

class RecordingLauncher : public platform::Launcher {
public:
    long long start_detached(const platform::LaunchCommand& command) override {
        // Recorded before the throw, so a failed launch still counts as one attempt in commands.
        commands.push_back(command);
        if (fail) throw Error("fallo de prueba");
        return 4242;
    }
    std::vector<platform::LaunchCommand> commands;
    bool fail = false;
};

// Returns what follows the marker on each matching line, in file order. With the marker "Cierre
// ordenado: ", a line ending in "Cierre ordenado: recetas cerradas." gives "recetas cerradas.".
std::vector<std::string> log_lines(const std::string& path, const std::string& marker) {
    std::vector<std::string> out;
    const std::string text = test::read_text(path);
    std::size_t at = 0;
    while ((at = text.find(marker, at)) != std::string::npos) {
        // On a last line without a line break this is npos: substr then takes the rest of the
        // text, and the next find from npos ends the loop.
        const std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at + marker.size(), end - at - marker.size()));
        at = end;
    }
    return out;
}

class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override {
        log_path_ = root_.file("runtime_test.log");
        // The named logger outlives the test, so TearDown takes the sink away again before the
        // data root with its log file is removed.
        named_logger("Runtime").set_sink(std::make_shared<RotatingFileSink>(log_path_));
    }
    void TearDown() override { named_logger("Runtime").set_sink(nullptr); }

    std::unique_ptr<orva::RuntimeWindow> window(bool windowed = true) {
        auto w = std::make_unique<orva::RuntimeWindow>(std::nullopt, Json::object(), windowed, std::string("embedded"));
        // A raw pointer to a fixture member: the window must be destroyed before the fixture,
        // which holds because each test keeps it in a local variable.
        w->launcher = &launcher_;
        // Only records the code, so neither the test's event loop nor the window is ended by a
        // restart. Tests that need the real close replace this function.
        w->quit_application = [this](int code) { quits_.push_back(code); };
        return w;
    }
    std::string package(const Json& document, const std::string& name) {
        const std::string path = root_.file(name);
        build_runtime_package(document, path);
        return path;
    }
    std::string log() const { return test::read_text(log_path_); }
    // A null pid or an absent reason leaves its key out of the file, so the window's handling of
    // missing keys can be tested as well.
    void file_request(const Json& pid, const std::optional<std::string>& reason = std::nullopt) {
        Json request = {{"format", RESTART_REQUEST_FORMAT}, {"version", 1}, {"requested_at", "2026-01-01T00:00:00Z"}};
        if (!pid.is_null()) request["requester_pid"] = pid;
        if (reason) request["reason"] = *reason;
        // Written atomically, so a tick cannot read a half-written request.
        atomic_json_write(restart_request_path(), request);
    }
    bool request_waiting() const { return QFileInfo::exists(QString::fromStdString(restart_request_path())); }

    test::ScopedDataRoot root_;
    test::RecordingPrompts prompts_;
    ScopedUiPrompts scope_{&prompts_};
    // An empty optional removes the variable for the test, whatever the shell had set. A value
    // inherited from outside would change what the window does.
    test::ScopedEnv env_{"ORVA_RUNTIME_MAINTENANCE_UI", std::nullopt};
    test::ScopedEnv supervised_{"ORVA_SUPERVISED", std::nullopt};
    test::ScopedEnv allow_{"ORVA_RUNTIME_ALLOW_RUZI", std::nullopt};
    RecordingLauncher launcher_;
    std::vector<int> quits_;
    std::string log_path_;
};

// ---- presentation ------------------------------------------------------------------------------

class RuntimePresentation : public Lifecycle {};

TEST_F(RuntimePresentation, OneScreenTable) {
    // Sizes are compared with the screen the platform reports and not with fixed numbers.
    const QRect monitor = QGuiApplication::primaryScreen()->geometry();
    // The row with screen_index 3 means "past the last" only while there is a single screen.
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    struct Case {
        const char* name;
        bool fullscreen;
        bool windowed;
        int screen_index;
        int width, height;  // the project's display size
        bool full;          // expected full screen
        QSize size;         // expected window size when not full screen
    };
    // The 640 x 480 rows need a screen at least that large, and the last row one no larger than
    // 1920 x 1080, because it expects exactly the screen's size.
    const std::vector<Case> cases = {
        {"full screen", true, false, 0, 1280, 720, true, {}},
        {"screen_index past the last: screen 0", true, false, 3, 1280, 720, true, {}},
        {"--windowed wins over fullscreen", true, true, 0, 640, 480, false, {640, 480}},
        {"windowed setting", false, false, 0, 640, 480, false, {640, 480}},
        {"larger than the screen: limited", false, false, 0, 1920, 1080, false, monitor.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = window(c.windowed);
        w->settings["fullscreen"] = c.fullscreen;
        w->settings["screen_index"] = c.screen_index;
        w->project->set_target_size(c.width, c.height);
        // Called directly on a window without a project, after the settings and the target size
        // have been put in by hand.
        w->_apply_runtime_presentation();
        settle();
        EXPECT_EQ(w->isFullScreen(), c.full);
        // The frameless flag has to follow full screen both ways, so it must also be gone in the
        // windowed rows.
        EXPECT_EQ(bool(w->windowFlags() & Qt::FramelessWindowHint), c.full);
        if (c.full) {
            EXPECT_EQ(w->geometry(), monitor);
        } else {
            EXPECT_EQ(w->size(), c.size);
        }
        // isHidden is true only if the widget itself was hidden. A check on isVisible would also
        // pass merely because its window was not on show.
        EXPECT_TRUE(w->toolbar->isHidden());
        EXPECT_TRUE(w->statusBar()->isHidden());
        EXPECT_TRUE(w->menuBar()->isHidden());
        EXPECT_TRUE(w->comm_dock->isHidden());
        EXPECT_TRUE(w->alarm_dock->isHidden());
    }
}

TEST_F(RuntimePresentation, FitsTheScreenOnceTheLoopTurns) {
    auto w = window();
    ASSERT_TRUE(w->load_project(package(example_document(), "fit.orvarun")));
    settle();
    // The part of the scene now seen through the viewport. The check below shrinks the scene by
    // one unit on each side to allow for rounding.
    const QRectF shown = w->view->mapToScene(w->view->viewport()->rect()).boundingRect();
    // The whole screen is in view, its aspect kept: one side fits exactly.
    EXPECT_TRUE(shown.contains(w->scene->sceneRect().adjusted(1, 1, -1, -1)));
    // An empty scene is left alone.
    w->scene->setSceneRect(QRectF());
    const QTransform before = w->view->transform();
    w->_fit_screen();
    EXPECT_EQ(w->view->transform(), before);
}

// ---- kiosk and maintenance keys ----------------------------------------------------------------

class RuntimeKiosk : public Lifecycle {};

// The rule behind the table is that a close is accepted when _closing is set or kiosk_mode is off.
// The default is on, so a window without a project refuses too.
TEST_F(RuntimeKiosk, CloseTable) {
    const std::string path = package(example_document(), "kiosk.orvarun");
    struct Case {
        const char* name;
        bool project;
        std::optional<bool> kiosk;  // none: as loaded (the default, true)
        bool closing;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"no project: kiosk by default", false, std::nullopt, false, false},
        {"no project, closing", false, std::nullopt, true, true},
        {"project, kiosk", true, std::nullopt, false, false},
        {"project, kiosk, closing", true, std::nullopt, true, true},
        {"project, kiosk off", true, false, false, true},
        {"no project, kiosk off", false, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = window();
        if (c.project) {
            ASSERT_TRUE(w->load_project(path));
        }
        // Applied after the load, to the settings as the project left them. Rows without a value
        // keep what was loaded.
        if (c.kiosk) w->settings["kiosk_mode"] = *c.kiosk;
        w->_closing = c.closing;
        w->show();
        // The event is sent by hand instead of calling close(), so that its accepted flag can be
        // read afterwards.
        QCloseEvent event;
        QApplication::sendEvent(w.get(), &event);
        EXPECT_EQ(event.isAccepted(), c.accepted);
        // An accepted close leaves _closing set even if it was false before, as in the kiosk off
        // rows. A refused one must leave it false.
        EXPECT_EQ(w->_closing, c.accepted);
        // A refused close must leave the window fully at work, with its heartbeat timer running
        // and, in the project rows, communication too. An accepted one stops both.
        EXPECT_EQ(w->heartbeat_timer.isActive(), !c.accepted);
        if (c.project) {
            EXPECT_EQ(w->embedded_comm->running(), !c.accepted);
        }
    }
}

// Finds the action by its key sequence, so a test can trigger it without the window needing
// keyboard focus. Returns null when no action has those keys.
QAction* shortcut_action(QWidget& widget, const char* keys) {
    for (QAction* action : widget.actions())
        if (action->shortcut() == QKeySequence(QString::fromLatin1(keys))) return action;
    return nullptr;
}

TEST_F(RuntimeKiosk, MaintenanceKeysNeedExactlyOne) {
    // Built without the windowed flag, so the window can go full screen and Esc has something to
    // leave.
    auto w = window(false);
    w->settings["allow_escape_windowed"] = true;
    w->_apply_runtime_presentation();
    settle();
    ASSERT_TRUE(w->isFullScreen());
    QAction* toggle = shortcut_action(*w, "Ctrl+Shift+F12");
    QAction* escape = shortcut_action(*w, "Esc");
    ASSERT_TRUE(toggle && escape);
    // None of these is exactly "1": unset, another word for yes, zero, and a "1" with a space
    // before it, which shows that the value is not trimmed.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("true"),
                                                    std::optional<std::string>("0"), std::optional<std::string>(" 1")}) {
        SCOPED_TRACE(value.value_or("<unset>"));
        // Lives for one round only, and its end restores the state set by the fixture.
        test::ScopedEnv env("ORVA_RUNTIME_MAINTENANCE_UI", value);
        toggle->trigger();
        escape->trigger();
        settle();
        EXPECT_TRUE(w->toolbar->isHidden());
        EXPECT_TRUE(w->comm_dock->isHidden());
        EXPECT_TRUE(w->isFullScreen());
    }
    // Read at the key press: set after the window was built.
    test::ScopedEnv env("ORVA_RUNTIME_MAINTENANCE_UI", std::string("1"));
    // The same actions now work although the window was built while the variable was unset, so the
    // value cannot have been stored at construction.
    toggle->trigger();
    EXPECT_FALSE(w->toolbar->isHidden());
    EXPECT_FALSE(w->statusBar()->isHidden());
    EXPECT_FALSE(w->comm_dock->isHidden());
    // Shown by hand, so that the second toggle has to hide this dock as well and does not merely
    // find it hidden.
    w->alarm_dock->show();
    toggle->trigger();
    EXPECT_TRUE(w->toolbar->isHidden());
    EXPECT_TRUE(w->statusBar()->isHidden());
    EXPECT_TRUE(w->comm_dock->isHidden());
    EXPECT_TRUE(w->alarm_dock->isHidden());
    // Esc leaves full screen only with allow_escape_windowed.
    w->settings["allow_escape_windowed"] = false;
    escape->trigger();
    settle();
    EXPECT_TRUE(w->isFullScreen());
    w->settings["allow_escape_windowed"] = true;
    escape->trigger();
    settle();
    EXPECT_FALSE(w->isFullScreen());
}

// ---- tick and restart ------------------------------------------------------------------------

class RuntimeTick : public Lifecycle {};

TEST_F(RuntimeTick, OwnRequestIsDropped) {
    auto w = window();
    // A request that carries this process's own number must be removed without a restart.
    file_request(static_cast<long long>(::getpid()));
    w->_runtime_tick();
    // A restart is due 100 ms after its tick, so after 300 ms a wrongly scheduled one would have
    // shown up in the launcher or in quits_.
    run_events_for(300);
    EXPECT_FALSE(request_waiting());
    EXPECT_FALSE(w->_update_restart_in_progress);
    EXPECT_TRUE(launcher_.commands.empty());
    EXPECT_TRUE(quits_.empty());
    EXPECT_FALSE(w->_closing);
}

TEST_F(RuntimeTick, ForeignRequestRelaunches) {
    struct Case {
        const char* name;
        Json pid;
        std::optional<std::string> reason;
        std::string logged;
    };
    // The first row leaves out the reason and expects PROJECT_UPDATE in the log. The second has a
    // null pid, so file_request writes no requester_pid at all.
    const std::vector<Case> cases = {
        {"pid 1, no reason", 1, std::nullopt, "PROJECT_UPDATE"},
        {"no requester_pid counts as 0", nullptr, std::string("ROLLBACK"), "ROLLBACK"},
    };
    const std::string path = package(example_document(), "running.orvarun");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder belongs to the fixture and is shared by the rows, so it is emptied for each
        // new window.
        launcher_.commands.clear();
        quits_.clear();
        auto w = window();
        ASSERT_TRUE(w->load_project(path));
        ASSERT_EQ(w->active_comm_mode, "embedded");
        // Set by hand in place of real program arguments. They must reach the launcher unchanged
        // and in the same order.
        w->relaunch_arguments = {"--deployment", "/srv/orva/deployment.json", "--windowed"};
        file_request(c.pid, c.reason);
        w->_runtime_tick();
        // The tick only marks the restart and removes the request. The launch and the end come
        // later from a timer, which the wait below lets run.
        EXPECT_TRUE(w->_update_restart_in_progress);
        EXPECT_FALSE(request_waiting());
        EXPECT_NE(log().find("Reinicio solicitado por actualización de desarrollo: " + c.logged), std::string::npos);
        // A second request while restarting is not consumed.
        file_request(1);
        w->_runtime_tick();
        // The file stays until the unlink at the end of the round. Left there, it would restart
        // the next row's window before that row files its own request.
        EXPECT_TRUE(request_waiting());
        ASSERT_TRUE(wait_until([&] { return !quits_.empty(); }, 5000));
        ASSERT_EQ(launcher_.commands.size(), 1u);
        const platform::LaunchCommand& command = launcher_.commands.front();
        // The expected path is made absolute, so the launch does not depend on the folder the
        // program was started from.
        const QFileInfo program(QCoreApplication::applicationFilePath());
        EXPECT_EQ(command.program, program.absoluteFilePath().toStdString());
        EXPECT_EQ(command.arguments, w->relaunch_arguments);
        EXPECT_EQ(command.working_dir, program.absolutePath().toStdString());
        EXPECT_EQ(quits_, std::vector<int>{0});
        EXPECT_EQ(w->exit_code, 0);
        EXPECT_TRUE(w->_closing);
        // By the time the end is asked for, communication must already be stopped, so that the new
        // process does not meet the old one still connected.
        EXPECT_EQ(w->active_comm_mode, "");
        EXPECT_FALSE(w->embedded_comm->running());
        ::unlink(restart_request_path().c_str());
    }
}

TEST_F(RuntimeTick, RequestPresentAtStartRestartsAtFirstTick) {
    // Filed before the window exists. The construction must not act on it; the window's own timer
    // has to find it, as no tick is called here.
    file_request(1);
    auto w = window();
    EXPECT_TRUE(launcher_.commands.empty());
    ASSERT_TRUE(wait_until([&] { return !quits_.empty(); }, 5000));
    EXPECT_EQ(launcher_.commands.size(), 1u);
    EXPECT_EQ(quits_, std::vector<int>{0});
}

TEST_F(RuntimeTick, SupervisedEndsWithRestartCodeWithoutLaunch) {
    // Replaces the fixture's unset value for this test only. The restart is then left to the
    // supervisor, which is told by the exit code.
    test::ScopedEnv supervised("ORVA_SUPERVISED", std::string("1"));
    auto w = window();
    ASSERT_TRUE(w->load_project(package(example_document(), "supervised.orvarun")));
    file_request(1);
    w->_runtime_tick();
    ASSERT_TRUE(wait_until([&] { return !quits_.empty(); }, 5000));
    EXPECT_EQ(quits_, std::vector<int>{RESTART_EXIT_CODE});
    // Pins the number itself. The check above compares with the constant, so it would still pass
    // if the constant were changed.
    EXPECT_EQ(RESTART_EXIT_CODE, 75);
    EXPECT_EQ(w->exit_code, 75);
    EXPECT_TRUE(launcher_.commands.empty());
    EXPECT_TRUE(w->_closing);
    EXPECT_FALSE(w->embedded_comm->running());
}

TEST_F(RuntimeTick, FailedLaunchStillEnds) {
    launcher_.fail = true;
    auto w = window();
    // Called directly, so no request file and no timer are involved and the results can be read at
    // once.
    w->_restart_after_project_update();
    EXPECT_EQ(launcher_.commands.size(), 1u);
    // The failure is logged and the program still ends with 0 instead of staying open half closed.
    EXPECT_EQ(quits_, std::vector<int>{0});
    EXPECT_NE(log().find("No se pudo relanzar Runtime después de actualizar"), std::string::npos);
}

TEST_F(RuntimeTick, RestartClosesInKioskMode) {
    // The end of the loop closes the window; the kiosk does not refuse it.
    auto w = window();
    std::vector<bool> closed;
    // Stands in for the end of the loop by closing the window. With kiosk mode on by default,
    // close() returns true only if _closing was set before this function is called.
    w->quit_application = [&](int) { closed.push_back(w->close()); };
    w->show();
    w->_restart_after_project_update();
    EXPECT_EQ(closed, std::vector<bool>{true});
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(w->heartbeat_timer.isActive());
    EXPECT_EQ(w->exit_code, 0);
}

// ---- close and heartbeat -----------------------------------------------------------------------

class RuntimeClose : public Lifecycle {};

Json close_document() {
    Json d = example_document();
    d["tags"]["Pulso"] = {{"type", "BOOL"}, {"driver", "SIM"}, {"value", 0}};
    // Switched on so that the scheduler really runs, and its stop at the close can be seen.
    d["stage6"]["scheduler_settings"]["enabled"] = true;
    d["security"]["enabled"] = false;  // the pulse is pressed without a login
    // A button that holds the Pulso tag at 1 while pressed. The release delay of 0 lets the
    // release write its 0 without a timer.
    d["screens"]["Principal"]["objects"].push_back(
        {{"kind", "button"},
         {"name", "Pulsador"},
         {"x", 20},
         {"y", 20},
         {"width", 120},
         {"height", 50},
         {"text", "Pulso"},
         {"events", {{"on_press", {Json{{"type", "MOMENTARY_BIT"}, {"tag", "Pulso"}, {"release_delay_ms", 0}}}}}}});
    return d;
}

TEST_F(RuntimeClose, OrderAndEngineStates) {
    auto w = window();
    ASSERT_TRUE(w->load_project(package(close_document(), "close.orvarun")));
    // Lets the close through as an ordinary one, without setting _closing.
    w->settings["kiosk_mode"] = false;
    HmiGraphicsObject* button = nullptr;
    // Looks for the button by what it does. In this screen the added button is the one expected to
    // have momentary actions.
    for (HmiGraphicsObject* item : w->scene->hmi_items())
        if (!item->_momentary_actions().empty()) button = item;
    ASSERT_TRUE(button);
    button->_press_momentary();
    ASSERT_TRUE(button->momentary_active());
    // The fallback is 0, so a tag without a value fails here. After the close the fallback is 1,
    // for the same reason.
    ASSERT_EQ(w->tags->find("Pulso")->value("value", Json(0)), Json(1));
    // Everything checked as stopped below is first shown to be running, otherwise those checks
    // would prove nothing.
    ASSERT_TRUE(w->embedded_comm->running() && w->stage4 && w->stage4->running && w->stage4_storage->is_open());
    ASSERT_TRUE(w->scheduler_engine->running() && w->function_key_engine->running() && w->calculated_engine->running());
    w->show();
    EXPECT_TRUE(w->close());
    // The button is read after the close, so closing must not delete the scene's items while the
    // window object lives.
    EXPECT_FALSE(button->momentary_active());
    EXPECT_EQ(w->tags->find("Pulso")->value("value", Json(1)), Json(0));
    EXPECT_FALSE(w->embedded_comm->running());
    EXPECT_EQ(w->active_comm_mode, "");
    EXPECT_FALSE(w->scheduler_engine->running());
    EXPECT_FALSE(w->function_key_engine->running());
    EXPECT_FALSE(w->stage4->running);
    EXPECT_FALSE(w->stage4_storage->is_open());
    EXPECT_FALSE(w->calculated_engine->running());
    // The states above show only that things stopped; the log shows in which order. The bits are
    // released first because a release is a tag write and needs communication still up, and the
    // database closes after the data services that use it.
    const std::vector<std::string> steps = log_lines(log_path_, "Cierre ordenado: ");
    const std::vector<std::string> expected = {
        "pulsadores liberados.",     "comunicación detenida.",       "planificador detenido.",
        "teclas de función detenidas.", "servicios de datos cerrados.", "base de datos cerrada.",
        "ventanas emergentes cerradas.", "TAGs calculados detenidos.", "recetas cerradas.",
        "seguridad cerrada."};
    EXPECT_EQ(steps, expected);
}

TEST_F(RuntimeClose, EmptyWindowCloseHasOnlyItsOwnSteps) {
    auto w = window();
    // Needed because a window without a project is in kiosk mode by default and would refuse the
    // close.
    w->_closing = true;
    EXPECT_TRUE(w->close());
    EXPECT_EQ(log_lines(log_path_, "Cierre ordenado: "),
              (std::vector<std::string>{"pulsadores liberados.", "comunicación detenida."}));
}

TEST_F(RuntimeClose, EmptyWindowHeartbeat) {
    auto w = window();
    ::unlink(runtime_heartbeat_file().c_str());
    // The file was removed just before, so what is read next can only come from a write after that
    // point.
    w->_runtime_tick();
    const Json beat = test::json_file(runtime_heartbeat_file());
    ASSERT_TRUE(beat.is_object());
    EXPECT_EQ(beat.value("component", ""), "runtime");
    EXPECT_EQ(beat.value("pid", 0LL), static_cast<long long>(::getpid()));
    // The fallback "x" makes a missing key fail: the project, screen and mode must be present and
    // empty, not left out.
    EXPECT_EQ(beat.value("project", "x"), "");
    EXPECT_EQ(beat.value("screen", "x"), "");
    EXPECT_EQ(beat.value("comm_mode", "x"), "");
    EXPECT_EQ(beat.value("comm_connected", true), false);
    EXPECT_FALSE(beat.value("timestamp", "").empty());
}

TEST_F(RuntimeClose, FailedHeartbeatWriteStillMovesTheFileTime) {
    auto w = window();
    // A normal tick first, so there is a good file whose content and time can be compared later.
    w->_runtime_tick();
    const std::string path = runtime_heartbeat_file();
    const std::string before = test::read_text(path);
    ASSERT_FALSE(before.empty());
    const std::time_t hour_ago = std::time(nullptr) - 3600;
    // Both the access and the modification time go back one hour, so a later change shows clearly
    // without waiting.
    const struct utimbuf old_times {hour_ago, hour_ago};
    ASSERT_EQ(::utime(path.c_str(), &old_times), 0);
    int attempts = 0;
    // Replaces the write with one that fails each time, and stays in place for the second tick
    // below.
    w->heartbeat_writer = [&](const RuntimeHeartbeat&) {
        ++attempts;
        throw IoError("No queda espacio en el dispositivo", 28);
    };
    w->_runtime_tick();
    EXPECT_EQ(attempts, 1);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // A moved time is about 3600 s after hour_ago and an unmoved one 0 s after it. The limit of
    // 1800 lies halfway, so coarse file times cannot upset the result.
    EXPECT_GT(info.st_mtime, hour_ago + 1800);
    // Only the time may move: the old content has to survive the failed write whole.
    EXPECT_EQ(test::read_text(path), before);
    EXPECT_NE(log().find("No se pudo escribir runtime heartbeat: No queda espacio en el dispositivo"),
              std::string::npos);
    // No file at all: logged, nothing created.
    ::unlink(path.c_str());
    // The writer still fails, and updating the time of a missing file must not create an empty
    // heartbeat.
    w->_runtime_tick();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path)));
}

TEST_F(RuntimeClose, StopSignalClosesInOrder) {
    auto w = window();
    ASSERT_TRUE(w->load_project(package(example_document(), "signal.orvarun")));
    ASSERT_TRUE(w->embedded_comm->running());
    std::vector<bool> closed;
    // Replaces the fixture's recorder so that the end also closes the window, as the end of the
    // loop would. Both vectors must outlive the wait below.
    w->quit_application = [&](int code) {
        quits_.push_back(code);
        closed.push_back(w->close());
    };
    w->show();
    // The signals are prepared before the window installs its handlers. The SIGTERM raised next
    // would end the test process if nothing caught it.
    orva::RuntimeWindow::prepare_stop_signals();
    w->install_stop_handlers();
    ::raise(SIGTERM);
    // The close runs from the event loop after the signal, so events have to be handled here. The
    // two lines after it restore the default actions, because signal handling belongs to the whole
    // process and would last into later tests.
    ASSERT_TRUE(wait_until([&] { return !quits_.empty(); }, 5000));
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    EXPECT_EQ(quits_, std::vector<int>{0});
    EXPECT_EQ(closed, std::vector<bool>{true});  // kiosk mode on, yet closed
    EXPECT_EQ(w->exit_code, 0);
    EXPECT_FALSE(w->embedded_comm->running());
    // This is the last step of the ordered close, so finding it shows that the sequence ran to its
    // end.
    EXPECT_NE(log().find("Cierre ordenado: seguridad cerrada."), std::string::npos);
}

}  // namespace
}  // namespace orva::window_lifecycle_tests
