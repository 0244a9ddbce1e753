// The simulation window in-process on two offscreen screens (1920x1080 at 0,0 and 1280x1000
// at 1920,0), private data root, recording prompts. Proves:
// - the start screen rule (requested screen, startup_screen, first screen; "runtime_startup");
// - display: windowed centring per monitor, an index beyond the monitors, a window larger
//   than its monitor, full screen without toolbar and status bar, Esc back, Esc again closes;
// - texts per mode (title, badge, dock, status, toolbar) and review PNGs;
// - OFFLINE: a button write and a dock edit on a device tag are stored GOOD at once, no
//   write request, and the device's server sees no request;
// - ONLINE on a libmodbus server: the STARTUP schedule runs before communication starts
//   (its write to the device tag stays local and the next reading replaces it).
#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QWindow>

#include <gtest/gtest.h>

#include "comm/communication_manager.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/panels/simulator_panel.h"
#include "simulator/simulation_window.h"
#include "tests/comm/drivers/modbus_test_peer.h"
#include "tests/simulator/simulator_fixture.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/signal_recorder.h"

namespace orva::sim_test {
namespace {

using test::ModbusTestServer;

// Each test here writes a project document to the private data root and opens a real window on
// that file, so the settings under test reach the window by its own loading and not through
// setters.
class SimulatorWindow : public test::DialogTest {
protected:
    // The counter gives every document its own name (simulation_1.ruzi, simulation_2.ruzi and so
    // on), so a test that opens several windows does not overwrite a file an earlier one was
    // loaded from. Communication is off unless the caller passes online = true.
    std::unique_ptr<SimulationWindow> open(const Json& doc, const std::string& screen = "", bool online = false) {
        const std::string path = write_document(root.file("simulation_" + std::to_string(++files) + ".ruzi"), doc);
        return std::make_unique<SimulationWindow>(path, screen, online);
    }
    // Searches the actions attached to the window itself and returns the first whose shortcut is
    // exactly this one key, or nullptr. Triggering the result runs its handler directly, so no
    // test depends on the offscreen window having keyboard focus.
    static QAction* shortcut(SimulationWindow& window, Qt::Key key) {
        for (QAction* action : window.actions())
            if (action->shortcut() == QKeySequence(key)) return action;
        return nullptr;
    }
    // Reads the toolbar in display order. A label placed in a toolbar is wrapped in an action that
    // does not carry the label's text, so the text is taken from the widget; for an ordinary
    // action the widget is a tool button, the cast gives null and the action's own text is used.
    // Separators are skipped, so list indexes count only entries with text.
    static QStringList toolbar_texts(SimulationWindow& window) {
        QStringList texts;
        for (QAction* action : window.toolbar->actions()) {
            if (action->isSeparator()) continue;
            if (auto* label = qobject_cast<QLabel*>(window.toolbar->widgetForAction(action)))
                texts << label->text();
            else
                texts << action->text();
        }
        return texts;
    }
    // A fixture member, so it outlives the windows, which are locals of the test bodies and are
    // destroyed first.
    test::ScopedDataRoot root;
    int files = 0;
};

// The rows combine a request with the two project settings. "NoExiste" names no screen, so the
// choice falls to startup_screen, "Tendencias"; in the last row the request is empty and "Ninguna"
// does not exist either, which leaves "Principal", the first screen. In the "runtime_startup" row
// the request names an existing screen and still loses.
TEST_F(SimulatorWindow, StartScreenRule) {
    const struct {
        const char* what;
        const char* requested;
        const char* rule;
        const char* startup;
        const char* expected;
    } cases[] = {
        {"the requested screen exists", "Tendencias", "current", "Principal", "Tendencias"},
        {"an unknown requested screen", "NoExiste", "current", "Tendencias", "Tendencias"},
        {"an empty requested screen", "", "current", "Tendencias", "Tendencias"},
        {"runtime_startup ignores the request", "Tendencias", "runtime_startup", "Principal", "Principal"},
        {"no usable startup screen: the first", "", "current", "Ninguna", "Principal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = open(plain_document({{"simulation_startup_screen", c.rule}, {"startup_screen", c.startup}}),
                           c.requested);
        // Checked straight after construction with no event processing, so the start screen has to
        // be chosen and shown by the time the constructor returns.
        EXPECT_EQ(window->current_screen, c.expected);
        EXPECT_EQ(window->screen_label->text(), QString("Pantalla: ") + c.expected);
        EXPECT_TRUE(window->screen_shown());
    }
}

TEST_F(SimulatorWindow, DisplayModes) {
    // Fatal, because the rows below index the second screen and would read past the end of the
    // list with only one.
    ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the suite's configfile gives two screens";
    const struct {
        const char* what;
        int index, width, height;
        // The expected corner in desktop coordinates: monitor origin plus half the free space.
        // First row: (1920-1280)/2 = 320 and (1080-720)/2 = 180. Second monitor: (1280-1024)/2 =
        // 128 is added to its origin 1920, and (1000-600)/2 = 200. For 1600x1200 the free space is
        // negative (-160 and -100 after halving), so the corner stays at the monitor's origin
        // instead.
        QPoint at;
        int screen;
    } cases[] = {
        {"centred on the first monitor", 0, 1280, 720, {320, 180}, 0},
        {"centred on the second monitor", 1, 1024, 600, {1920 + 128, 200}, 1},
        {"index 5 of 2 monitors: the last", 5, 1280, 720, {1920, 140}, 1},
        {"larger than the monitor: its top-left corner", 1, 1600, 1200, {1920, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = open(plain_document({{"simulation_mode", "windowed"},
                                           {"simulation_screen_index", c.index},
                                           {"simulation_window_width", c.width},
                                           {"simulation_window_height", c.height}}));
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isFullScreen());
        EXPECT_EQ(window->pos(), c.at);
        // Holds for the oversized row too: the window keeps its 1600x1200 and only its position is
        // limited.
        EXPECT_EQ(window->size(), QSize(c.width, c.height));
        EXPECT_EQ(window->screen(), QGuiApplication::screens().at(c.screen));
    }

    auto full = open(plain_document({{"simulation_mode", "fullscreen"}, {"simulation_screen_index", 1},
                                     {"simulation_always_on_top", true}}));
    EXPECT_TRUE(full->isFullScreen());
    EXPECT_TRUE(full->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(full->screen(), QGuiApplication::screens().at(1));
    EXPECT_FALSE(full->toolbar->isVisible());
    EXPECT_FALSE(full->statusBar()->isVisible());
    // The same action is triggered twice below; what it does depends on the state of the window at
    // that moment.
    QAction* esc = shortcut(*full, Qt::Key_Escape);
    ASSERT_NE(esc, nullptr);
    // From full screen the first trigger must only restore the window with its toolbar and status
    // bar, not close it.
    esc->trigger();
    EXPECT_FALSE(full->isFullScreen());
    EXPECT_TRUE(full->isVisible());
    EXPECT_TRUE(full->toolbar->isVisible());
    EXPECT_TRUE(full->statusBar()->isVisible());
    // Now windowed, the window closes. The shutdown flag is checked as well as visibility, since a
    // window that was merely hidden would also report itself as not visible.
    esc->trigger();
    EXPECT_FALSE(full->isVisible());
    EXPECT_TRUE(full->is_shut_down());
}

// Both blocks open the same document against the same server, so the online flag alone accounts
// for the differences. The scopes destroy the offline window before the online one is opened.
TEST_F(SimulatorWindow, TextsPerMode) {
    ModbusTestServer server;
    {
        auto window = open(device_document(server.port()), "Principal");
        EXPECT_EQ(window->windowTitle(), "ORVA HMI SIMULATOR OFFLINE — Ejemplo ORVA");
        EXPECT_EQ(window->tag_dock->windowTitle(), "Simulador de TAGs — OFFLINE");
        EXPECT_EQ(window->mode_status->text(), "SIMULACIÓN OFFLINE — sin conexión a PLC.");
        EXPECT_EQ(toolbar_texts(*window),
                  QStringList({"■ Cerrar simulación (F5)", "  OFFLINE — SIN PLC  ", "TAGs (F9)", "⚠ Alarmas",
                               "Recetas", "Operador", "Salir sesión", "Pantalla: Principal"}));
        EXPECT_EQ(window->mode_badge->toolTip(), "Los cambios de TAG quedan sólo en esta simulación.");
        EXPECT_TRUE(window->mode_badge->styleSheet().contains("#174c72"));
        EXPECT_TRUE(window->tag_dock->isVisible());
        EXPECT_GE(window->tag_dock->minimumWidth(), 330);
        EXPECT_EQ(window->dockWidgetArea(window->tag_dock), Qt::RightDockWidgetArea);
        EXPECT_FALSE(window->alarm_dock->isVisible());
        EXPECT_EQ(window->alarm_dock->windowTitle(), "Alarmas Activas");
        EXPECT_FALSE(window->logout_btn->isEnabled());
        // Offline there is no communication manager at all, rather than one that exists but is
        // stopped.
        EXPECT_EQ(window->comm, nullptr);
        // Lets pending layout and paint events run before the picture is taken.
        QApplication::processEvents();
        EXPECT_TRUE(test::save_snapshot(window.get(), "simulator/window_offline"));
        // The dock was found visible above, so one trigger of the toggle has to hide it.
        shortcut(*window, Qt::Key_F9)->trigger();
        EXPECT_FALSE(window->tag_dock->isVisible());
    }
    {
        auto window = open(device_document(server.port()), "Principal", true);
        EXPECT_EQ(window->windowTitle(), "ORVA HMI SIMULATOR ONLINE — Ejemplo ORVA");
        EXPECT_EQ(window->tag_dock->windowTitle(), "TAGs ONLINE — escrituras reales");
        EXPECT_EQ(window->mode_status->text(),
                  "SIMULACIÓN ONLINE — drivers reales activos. Las escrituras HMI pueden llegar al PLC.");
        const QStringList texts = toolbar_texts(*window);
        // Fatal, because the next lines read entries 1 and 2 by index.
        ASSERT_GE(texts.size(), 3);
        EXPECT_EQ(texts.at(1), "  ⚡ ONLINE REAL — PLC / DRIVERS ACTIVOS  ");
        EXPECT_EQ(texts.at(2), "Diagnóstico");
        EXPECT_TRUE(window->mode_badge->styleSheet().contains("#176b3a"));
        ASSERT_TRUE(window->comm && window->comm->running());
        // Readings arrive in their own time, so the quality is polled. GOOD on the device tag also
        // means the snapshot is taken after a real reading.
        ASSERT_TRUE(wait_for([&] { return window->tags->quality("Motor") == "GOOD"; }));
        QApplication::processEvents();
        EXPECT_TRUE(test::save_snapshot(window.get(), "simulator/window_online"));
        // Communication is stopped on the manager, not through the window. The badge is read on
        // the next line without processing events, so it must follow the manager's state at once.
        window->comm->stop();
        EXPECT_EQ(window->mode_badge->text(), "  ⚠ ONLINE DETENIDO — SIN COMUNICACIÓN  ");
    }
}

TEST_F(SimulatorWindow, OfflineWritesStayLocal) {
    ModbusTestServer server;
    // 77 differs from both 33 and 44, the values written below, so a write that reached the device
    // would show in the last check.
    server.set_holding(1, 77);
    Json doc = device_document(server.port());
    // A button on "Principal" that writes 33 to the device tag.
    Json button = doc["screens"]["Principal"]["objects"].back();
    // The button starts as a copy of the last object on the screen, so it has every field an
    // object needs; only its identity, place, tag and events are replaced.
    button["object_id"] = "BUTTON_ESCRIBIR001";
    button["name"] = "Escribir";
    button["x"] = 40.0;
    button["y"] = 630.0;
    button["tag"] = "Motor";
    // Only the click carries an action. With the press and release lists empty, one mouse click
    // leads to one write.
    button["events"] = Json{{"on_click", Json::array({Json{{"type", "WRITE_VALUE"}, {"tag", "Motor"}, {"value", 33}}})},
                            {"on_press", Json::array()},
                            {"on_release", Json::array()}};
    doc["screens"]["Principal"]["objects"].push_back(button);
    auto window = open(doc, "Principal");
    // Connected before the first interaction, so it sees the requests of both the click and the
    // dock edit.
    test::SignalRecorder<QString, Json> writes(window->tags.get(), &TagStore::write_requested);
    HmiGraphicsObject* item = object_named(*window->scene, "Escribir");
    ASSERT_NE(item, nullptr);
    // A mouse click on the view's viewport at the item's position, so the event takes the path of
    // a real operator click through view and scene to the action list.
    test::left_click(window->view->viewport(), view_point(*window->view, *item));
    EXPECT_EQ(window->tags->get("Motor"), Json(33));
    EXPECT_EQ(window->tags->quality("Motor"), "GOOD");
    // The dock's edit of the same tag.
    SimulatorTable* table = window->simulator_panel->table();
    QApplication::processEvents();
    // The row is found by tag name, because the order of the table is not part of this test.
    // Setting the item's text raises the table's change signal, as a finished edit in the cell
    // would.
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, SimulatorPanel::NAME_COLUMN)->text() == "Motor")
            table->item(row, SimulatorPanel::VALUE_COLUMN)->setText("44");
    EXPECT_EQ(window->tags->get("Motor"), Json(44));
    EXPECT_EQ(window->tags->quality("Motor"), "GOOD");
    EXPECT_FALSE(window->tags->online_mode());
    EXPECT_EQ(writes.count(), 0u);
    // Gives anything still queued a chance to go out before the server's request count is read.
    QApplication::processEvents();
    EXPECT_EQ(server.requests(), 0);
    EXPECT_EQ(server.holding(1), 77);
}

TEST_F(SimulatorWindow, OnlineStartupScheduleRunsBeforeCommunication) {
    ModbusTestServer server;
    server.set_holding(1, 77);
    Json doc = device_document(server.port());
    // A SIM tag beside the device tag: no device reading replaces its value, so its 1 remains as
    // evidence that the schedule ran after the 5 in "Motor" has been overwritten.
    doc["tags"]["Arrancado"] = Json{{"address", ""}, {"type", "BOOL"}, {"driver", "SIM"}, {"value", 0}};
    // Replaces the whole schedule list, so this is the only schedule in the project. Its two
    // actions write one device tag and one local tag.
    doc["stage6"]["schedules"] = Json::array(
        {Json{{"schedule_id", "SCH_ARRANQUE01"},
              {"name", "Arranque"},
              {"enabled", true},
              {"mode", "STARTUP"},
              {"time", "00:00"},
              {"weekdays", Json::array()},
              {"interval_seconds", 60},
              {"actions", Json::array({Json{{"type", "WRITE_VALUE"}, {"tag", "Motor"}, {"value", 5}},
                                       Json{{"type", "SET_BIT"}, {"tag", "Arrancado"}}})}}});
    auto window = open(doc, "Principal", true);
    // Read without waiting: the schedule has to be finished when the constructor returns.
    EXPECT_EQ(window->tags->get("Arrancado"), Json(1));
    // The schedule's write stayed in the tag table: the device keeps 77 and its reading wins.
    ASSERT_TRUE(wait_for([&] { return window->tags->get("Motor") == Json(77); }));
    EXPECT_EQ(window->tags->quality("Motor"), "GOOD");
    // A 5 here would mean the startup write had gone out to the device.
    EXPECT_EQ(server.holding(1), 77);
}

}  // namespace
}  // namespace orva::sim_test
