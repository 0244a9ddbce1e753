// Dock manager on the studio's 8 docks (offscreen, window shown), settings in a private INI:
// - first run: names, modes, edge buttons and strips; nothing stored by registration;
// - mode x operation table: dock, edge button, strip and stored value after each operation
//   (per key, title bar buttons, edge button, reveal, show_temporary);
// - bulk operations and the recommended layout; modes survive a restart; a stored text
//   that is none of the three ("PINNED") gives the first-run mode;
// - auto-hide with the real 700 ms timer driven by Enter/Leave: never entered stays open,
//   left hides, pinning a temporarily open dock keeps it, its own pop-up or the pointer
//   back inside keeps it;
// - focus mode hides every dock and strip, stores nothing, and bulk operations during it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QEnterEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QLabel>
#include <QToolBar>

#include <functional>
#include <algorithm>
#include <cmath>
#include <memory>

#include "designer/studio/dock_manager.h"
#include "tests/designer/studio/studio_shell_window.h"
#include "tests/designer/studio/studio_test_env.h"

namespace orva_dock_test {
namespace {

using orva::AutoHideDock;
using orva::EdgeButton;
using orva::test::StudioShellWindow;

// Drives the dock manager through a real window: each test builds one with this helper, acts
// through the manager, a title bar, an edge button or synthetic pointer events, and then reads
// back the result. A mode decides three things together: a pinned dock is shown, an auto-hide dock
// is reduced to a button on its side's strip, and a hidden dock has neither. Temporary opening and
// focus mode change what is visible without changing the stored mode. The settings environment
// must exist before the window, because the docks take their modes from it while the window is
// built.
std::unique_ptr<StudioShellWindow> shown_window() {
    auto window = std::make_unique<StudioShellWindow>();
    window->resize(1366, 768);
    window->show();
    QApplication::processEvents();
    return window;
}

// Maps a side name to the toolbar that holds the edge buttons of that side. A name other than
// "left" or "right" gives the bottom strip.
QToolBar* strip(StudioShellWindow& w, const char* side) {
    const Qt::DockWidgetArea area = QString(side) == "left"    ? Qt::LeftDockWidgetArea
                                    : QString(side) == "right" ? Qt::RightDockWidgetArea
                                                               : Qt::BottomDockWidgetArea;
    return w.docks->edge_bars().at(area);
}

// isHidden reports the widget's own hidden state, while isVisible would also depend on its parents
// being shown.
bool shown(QWidget* w) { return !w->isHidden(); }

// Delivers an Enter event at the centre of the widget without moving the real cursor. sendEvent
// returns after the event has been handled, so the timer state can be read on the next line. Code
// that asks for the cursor position still sees the old one.
void send_enter(QWidget* w) {
    const QPointF local(w->width() / 2.0, w->height() / 2.0);
    QEnterEvent enter(local, local, w->mapToGlobal(local));
    QApplication::sendEvent(w, &enter);
}
// Also leaves the real cursor where it is, so a test that needs the pointer to be truly outside
// has to move it as well.
void send_leave(QWidget* w) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}

// The environment is a member, so it is constructed before SetUp and before the test body creates
// a window, and it outlives that window. GoogleTest makes a new fixture object for each test, so
// each gets its own environment.
class DockManager : public ::testing::Test {
protected:
    void SetUp() override { orva::test::ensure_studio_theme(); }
    orva::test::StudioSettingsEnv env_;
};

TEST_F(DockManager, FirstRunLayout) {
    auto w = shown_window();
    const auto& rows = orva::test::studio_docks();
    // Docks are compared with the expected rows by index below, so registration order counts, and
    // a different number has to stop the test here.
    ASSERT_EQ(w->docks->docks().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.key);
        AutoHideDock* dock = w->dock(row.key);
        ASSERT_NE(dock, nullptr);
        EXPECT_EQ(w->docks->docks()[i].first, QString(row.key));
        EXPECT_EQ(dock->objectName(), QString("dock_") + row.key);
        EXPECT_EQ(w->docks->key_for(dock), QString(row.key));
        EXPECT_EQ(w->docks->mode(dock), QString(row.first_run));
        EXPECT_EQ(shown(dock), QString(row.first_run) == "pinned");
        // The edge button exists for every dock, as the null check further down shows; only its
        // being shown depends on the auto-hide mode.
        EXPECT_EQ(w->docks->edge_button_shown(row.key), QString(row.first_run) == "autohide");
        EXPECT_FALSE(env_.has(QString("workspace/docks/") + row.key)) << "registration stores nothing";

        EdgeButton* edge = w->docks->edge_button(row.key);
        ASSERT_NE(edge, nullptr);
        EXPECT_EQ(edge->text(), QString::fromUtf8(row.title));
        EXPECT_EQ(edge->toolTip(), QString("Mostrar temporalmente ") + QString::fromUtf8(row.title));
        EXPECT_EQ(edge->toolButtonStyle(), Qt::ToolButtonTextOnly);
        // The style may set the button's font only when the widget is polished. Forcing that now
        // makes the font read below the one the button is really drawn with.
        edge->ensurePolished();
        EXPECT_GE(edge->font().pointSizeF(), 7.0);
        EXPECT_LE(edge->font().pointSizeF(), 8.0);
        const int text = static_cast<int>(std::ceil(QFontMetricsF(edge->font()).horizontalAdvance(edge->text())));
        // The width follows the text plus 18 pixels, with a floor of 58. A text 30 pixels wide
        // would need 48 and gets 58; one of 70 pixels gets 88. The measured width is rounded up
        // first so that a fraction of a pixel is not cut off.
        EXPECT_EQ(edge->size(), QSize(std::max(58, text + 18), 30));
        QToolBar* expected_bar = strip(*w, row.area == Qt::LeftDockWidgetArea    ? "left"
                                          : row.area == Qt::RightDockWidgetArea ? "right"
                                                                                : "bottom");
        EXPECT_EQ(w->docks->edge_bar_for_key(row.key), expected_bar);

        auto* bar = dock->title_bar();
        EXPECT_EQ(dock->titleBarWidget(), bar);
        EXPECT_EQ(bar->title_label()->objectName(), QString("DockTitle"));
        EXPECT_EQ(bar->title_label()->text(), QString::fromUtf8(row.title));
        EXPECT_EQ(bar->pin_button()->iconSize(), QSize(14, 14));
        EXPECT_EQ(bar->hide_button()->toolTip(), QString("Mantener panel oculto"));
        // The tooltip names what a click will do, not the current state: a pinned dock offers to
        // auto-hide, and a dock in either other mode offers to pin.
        EXPECT_EQ(bar->pin_button()->toolTip(),
                  QString(row.first_run) == "pinned" ? QString("Auto-ocultar panel") : QString("Fijar panel"));
    }
    const char* names[][2] = {{"left", "edge_autohide_left"}, {"right", "edge_autohide_right"},
                              {"bottom", "edge_autohide_bottom"}};
    for (const auto& [side, name] : names) {
        SCOPED_TRACE(side);
        QToolBar* bar = strip(*w, side);
        EXPECT_EQ(bar->objectName(), QString(name));
        EXPECT_FALSE(bar->isMovable());
        EXPECT_FALSE(bar->isFloatable());
        EXPECT_EQ(bar->iconSize(), QSize(14, 14));
    }
    // A strip is shown only while at least one dock on its side is in auto-hide mode, which is
    // what the next three checks rely on.
    EXPECT_EQ(strip(*w, "left")->windowTitle(), QString("AutoHide Left"));
    EXPECT_TRUE(shown(strip(*w, "left")));     // library
    EXPECT_FALSE(shown(strip(*w, "right")));   // no right dock in auto-hide
    EXPECT_TRUE(shown(strip(*w, "bottom")));   // alarms
}

TEST_F(DockManager, ModeOperationTable) {
    // key names the dock to inspect, which need not be the one op acts on: "reveal unknown" passes
    // a key that does not exist and then checks that project is untouched. side and strip_shown
    // describe the strip of that dock's side.
    struct Row {
        const char* what;
        std::function<void(StudioShellWindow&)> op;
        const char* key;
        bool dock_shown;
        bool edge_shown;
        const char* side;
        bool strip_shown;
        const char* stored;  // nullptr: nothing stored
        const char* mode;
    };
    // Each row starts from the first-run layout, so the strip column depends on the neighbours
    // too. Pinning library empties the left strip, which disappears, but hiding project leaves it
    // up because library still has its button there. Revealing depends on the mode: a hidden dock
    // becomes pinned and that is stored, while an auto-hide dock only opens temporarily, keeps its
    // edge button and stores nothing.
    const Row rows[] = {
        {"show_pinned", [](auto& w) { w.docks->show_pinned("library"); }, "library", true, false, "left", false,
         "pinned", "pinned"},
        {"autohide", [](auto& w) { w.docks->autohide("project"); }, "project", false, true, "left", true, "autohide",
         "autohide"},
        {"hide_permanently", [](auto& w) { w.docks->hide_permanently("alarms"); }, "alarms", false, false, "bottom",
         false, "hidden", "hidden"},
        {"autohide right", [](auto& w) { w.docks->autohide("properties"); }, "properties", false, true, "right", true,
         "autohide", "autohide"},
        {"reveal hidden", [](auto& w) { w.docks->reveal("compiler"); }, "compiler", true, false, "bottom", true,
         "pinned", "pinned"},
        {"reveal autohide", [](auto& w) { w.docks->reveal("library"); }, "library", true, true, "left", true, nullptr,
         "autohide"},
        {"reveal pinned", [](auto& w) { w.docks->reveal("project"); }, "project", true, false, "left", true, nullptr,
         "pinned"},
        {"reveal unknown", [](auto& w) { w.docks->reveal("nope"); }, "project", true, false, "left", true, nullptr,
         "pinned"},
        {"title pin on pinned", [](auto& w) { w.dock("properties")->title_bar()->pin_button()->click(); },
         "properties", false, true, "right", true, "autohide", "autohide"},
        {"title pin on autohide", [](auto& w) { w.dock("library")->title_bar()->toggle_pin(); }, "library", true,
         false, "left", false, "pinned", "pinned"},
        {"title hide", [](auto& w) { w.dock("project")->title_bar()->hide_button()->click(); }, "project", false,
         false, "left", true, "hidden", "hidden"},
        {"edge button", [](auto& w) { w.docks->edge_button("library")->click(); }, "library", true, true, "left",
         true, nullptr, "autohide"},
        {"show_temporary on hidden", [](auto& w) { w.docks->show_temporary(w.dock("offline")); }, "offline", true,
         false, "right", false, "pinned", "pinned"},
        {"unknown mode ignored", [](auto& w) { w.docks->set_mode(w.dock("project"), "floating"); }, "project", true,
         false, "left", true, nullptr, "pinned"},
        {"set_mode without storing", [](auto& w) { w.docks->set_mode(w.dock("tags"), "autohide", false); }, "tags",
         false, true, "bottom", true, nullptr, "autohide"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets an environment of its own, created before the window, so a mode stored by
        // one row cannot become the starting mode of the next. The checks below must therefore
        // read env and not the fixture's env_.
        orva::test::StudioSettingsEnv env;
        auto w = shown_window();
        std::vector<std::pair<QString, QString>> signalled;
        // Connected after the window is built, so the list holds only what the operation causes
        // and not what happens during registration.
        QObject::connect(w->docks, &orva::DockManager::mode_changed,
                         [&](const QString& k, const QString& m) { signalled.emplace_back(k, m); });
        row.op(*w);
        // Lets queued events run before visibility is read.
        QApplication::processEvents();
        AutoHideDock* dock = w->dock(row.key);
        EXPECT_EQ(shown(dock), row.dock_shown);
        EXPECT_EQ(w->docks->edge_button_shown(row.key), row.edge_shown);
        EXPECT_EQ(shown(strip(*w, row.side)), row.strip_shown);
        EXPECT_EQ(w->docks->mode(dock), QString(row.mode));
        const QString key = QString("workspace/docks/") + row.key;
        if (row.stored) {
            EXPECT_EQ(env.stored(key).toString(), QString(row.stored));
            // Stops the row before back() is called on an empty list, which would be undefined
            // behaviour.
            ASSERT_FALSE(signalled.empty());
            // Only the last signal is compared; it has to carry the same key and mode that ended
            // up in the settings.
            EXPECT_EQ(signalled.back(), std::make_pair(QString(row.key), QString(row.mode)));
        } else {
            EXPECT_FALSE(env.has(key));
        }
        // Follows the mode and not the visibility: library opened temporarily from auto-hide still
        // offers to be pinned.
        EXPECT_EQ(dock->title_bar()->pin_button()->toolTip(),
                  QString(row.mode) == "pinned" ? QString("Auto-ocultar panel") : QString("Fijar panel"));
    }
}

TEST_F(DockManager, BulkOperationsAndRecommendedLayout) {
    auto w = shown_window();
    w->docks->hide_all();
    for (const char* side : {"left", "right", "bottom"}) EXPECT_FALSE(shown(strip(*w, side))) << side;
    for (const auto& [key, dock] : w->docks->docks()) {
        EXPECT_FALSE(shown(dock));
        EXPECT_EQ(env_.stored("workspace/docks/" + key).toString(), QString("hidden"));
    }
    // Run right after hide_all, this shows that permanently hidden docks are brought back to the
    // edge as well, and that each side has at least one dock to fill its strip.
    w->docks->auto_hide_all();
    for (const char* side : {"left", "right", "bottom"}) EXPECT_TRUE(shown(strip(*w, side))) << side;
    for (const auto& [key, dock] : w->docks->docks()) EXPECT_TRUE(w->docks->edge_button_shown(key));
    w->docks->pin_all();
    for (const char* side : {"left", "right", "bottom"}) EXPECT_FALSE(shown(strip(*w, side))) << side;
    for (const auto& [key, dock] : w->docks->docks()) EXPECT_TRUE(shown(dock)) << key.toStdString();

    // Starts from everything pinned, so each dock that is not pinned in the list below has to be
    // changed. This layout is not the first-run one: there the bottom strip empties when alarms is
    // hidden, so tags has no button on it, while here tags is set to auto-hide.
    w->docks->restore_defaults();
    const std::pair<const char*, const char*> layout[] = {
        {"project", "pinned"},  {"library", "autohide"},      {"properties", "pinned"}, {"tags", "autohide"},
        {"offline", "hidden"},  {"communication", "hidden"}, {"alarms", "autohide"},   {"compiler", "hidden"}};
    for (const auto& [key, mode] : layout) {
        SCOPED_TRACE(key);
        EXPECT_EQ(w->docks->mode(w->dock(key)), QString(mode));
        EXPECT_EQ(env_.stored(QString("workspace/docks/") + key).toString(), QString(mode));
    }
    // A key that is not one of the docks gets auto-hide as its recommended mode.
    EXPECT_EQ(orva::DockManager::recommended_mode("other"), QString("autohide"));
}

// The values are written before any window exists, because a dock looks up its stored mode when it
// is registered. Matching is exact, case included, and an empty text counts as unknown.
TEST_F(DockManager, StoredModesAndRestart) {
    env_.store("workspace/docks/library", "PINNED");
    env_.store("workspace/docks/project", "hidden");
    env_.store("workspace/docks/tags", "pinned");
    env_.store("workspace/docks/alarms", "Autohide");
    env_.store("workspace/docks/compiler", "");
    {
        auto w = shown_window();
        // This is the telling case: if case were ignored, "PINNED" would give pinned here. For
        // alarms both readings of "Autohide" lead to the same mode.
        EXPECT_EQ(w->docks->mode(w->dock("library")), QString("autohide"));  // first-run mode
        EXPECT_EQ(w->docks->mode(w->dock("project")), QString("hidden"));
        EXPECT_EQ(w->docks->mode(w->dock("tags")), QString("pinned"));
        EXPECT_EQ(w->docks->mode(w->dock("alarms")), QString("autohide"));
        EXPECT_EQ(w->docks->mode(w->dock("compiler")), QString("hidden"));
        EXPECT_EQ(env_.stored("workspace/docks/library").toString(), QString("PINNED")) << "not rewritten";
        // From here on the stored values are the ones the second window must pick up: properties
        // leaves its first-run mode, and library replaces the unknown text with a valid one. The
        // first window is destroyed at the end of this block, before the next is built.
        w->docks->autohide("properties");
        w->docks->show_pinned("library");
    }
    auto again = shown_window();
    EXPECT_EQ(again->docks->mode(again->dock("properties")), QString("autohide"));
    EXPECT_EQ(again->docks->mode(again->dock("library")), QString("pinned"));
    EXPECT_EQ(again->docks->mode(again->dock("project")), QString("hidden"));
    EXPECT_TRUE(shown(again->dock("library")));
    // The right strip is absent on first run, so seeing it now proves that the restored mode also
    // placed the edge button.
    EXPECT_TRUE(shown(strip(*again, "right")));
}

TEST_F(DockManager, AutoHideWithTheRealTimer) {
    auto w = shown_window();
    AutoHideDock* library = w->dock("library");
    w->docks->reveal("library");
    QApplication::processEvents();
    ASSERT_TRUE(shown(library));
    EXPECT_TRUE(library->temporary());
    EXPECT_FALSE(library->hide_timer().isActive()) << "a dock the pointer never entered stays open";

    // Leaving is what starts the countdown, and entering again cancels it. The events are handled
    // synchronously, so the timer can be checked without running the event loop.
    send_enter(library);
    send_leave(library);
    EXPECT_TRUE(library->hide_timer().isActive());
    EXPECT_EQ(library->hide_timer().interval(), 700);
    send_enter(library);
    EXPECT_FALSE(library->hide_timer().isActive()) << "entering again stops the timer";

    send_leave(library);
    // wait_until lets the real timer run out. The checks after it show that closing this way is
    // not a change of mode: the dock stays in auto-hide, keeps its edge button and nothing is
    // written.
    ASSERT_TRUE(orva::test::wait_until([&] { return library->isHidden(); }));
    EXPECT_FALSE(library->temporary());
    EXPECT_EQ(w->docks->mode(library), QString("autohide"));
    EXPECT_TRUE(w->docks->edge_button_shown("library"));
    EXPECT_FALSE(env_.has("workspace/docks/library"));
}

// Pins the dock while the countdown from a temporary opening is still running, the moment at which
// a late timeout could close a dock that the user has just pinned.
TEST_F(DockManager, PinningATemporarilyOpenDockKeepsIt) {
    auto w = shown_window();
    AutoHideDock* library = w->dock("library");
    w->docks->edge_button("library")->click();
    send_enter(library);
    send_leave(library);
    ASSERT_TRUE(library->hide_timer().isActive());
    library->title_bar()->toggle_pin();
    EXPECT_EQ(env_.stored("workspace/docks/library").toString(), QString("pinned"));
    // Waiting until the timer is idle matters: a check made straight after pinning would pass even
    // if a pending timeout hid the dock later. The test accepts either a timer stopped by pinning
    // or one that fires without effect.
    ASSERT_TRUE(orva::test::wait_until([&] { return !library->hide_timer().isActive(); }));
    EXPECT_TRUE(shown(library));
    send_enter(library);
    send_leave(library);
    EXPECT_FALSE(library->hide_timer().isActive()) << "a pinned dock never starts the timer";
}

// Covers two reasons for a timeout not to close the dock. In the first half a combo box list
// belonging to the dock is open, and in the second the real cursor is over the dock. Each half
// ends by removing the reason and waiting for the dock to close, so keeping it open is shown to be
// a delay and not a permanent state.
TEST_F(DockManager, OwnPopupOrPointerInsideKeepsItOpen) {
    auto w = shown_window();
    AutoHideDock* library = w->dock("library");
    auto* combo = library->findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    int fired = 0;
    // Counts timeouts of the dock's own timer, so the test can tell that a timeout was handled and
    // the dock stayed, as opposed to no timeout having happened yet.
    QObject::connect(&library->hide_timer(), &QTimer::timeout, [&] { ++fired; });

    w->docks->reveal("library");
    QApplication::processEvents();
    combo->showPopup();
    QApplication::processEvents();
    // Without an open list the dock would simply close, and the steps below would not test the
    // pop-up case.
    ASSERT_NE(QApplication::activePopupWidget(), nullptr);
    send_leave(library);  // the list took the pointer
    ASSERT_TRUE(orva::test::wait_until([&] { return fired >= 1; }));
    EXPECT_TRUE(shown(library));
    EXPECT_TRUE(library->hide_timer().isActive()) << "restarted while the list is open";
    // The timer restarted during the pop-up is still running, so no further Leave is needed: its
    // next timeout finds the list closed and hides the dock.
    combo->hidePopup();
    ASSERT_TRUE(orva::test::wait_until([&] { return library->isHidden(); }));

    w->docks->reveal("library");
    QApplication::processEvents();
    send_enter(library);
    send_leave(library);
    // Cleared before the cursor moves, so that only timeouts from this second half count.
    fired = 0;
    QCursor::setPos(library->mapToGlobal(library->rect().center()));
    QApplication::processEvents();
    // Either the pointer's arrival stopped the timer or the timer found it inside.
    ASSERT_TRUE(orva::test::wait_until([&] { return fired >= 1 || !library->hide_timer().isActive(); }));
    EXPECT_TRUE(shown(library));
    // Moves the cursor well away from the dock before the last Leave; otherwise the timeout would
    // find it inside again and keep the dock open.
    QCursor::setPos(QPoint(5000, 5000));
    QApplication::processEvents();
    send_leave(library);
    ASSERT_TRUE(orva::test::wait_until([&] { return library->isHidden(); }));
}

TEST_F(DockManager, FocusModeHidesEverythingAndStoresNothing) {
    auto w = shown_window();
    // Opens library without changing its mode, so that leaving focus mode can be checked against
    // the mode and not against what was visible on entering.
    w->docks->reveal("library");  // temporarily open
    // Reads the raw bytes of the settings file, so a change to any key is noticed and not only to
    // the dock modes. The marker text keeps a missing file distinct from an empty one, so creating
    // the file would also show up as a difference.
    const auto ini_text = [&] {
        QFile ini(env_.ini_path());
        return ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray("(no file)");
    };
    const QByteArray before = ini_text();

    w->docks->enter_focus_mode();
    EXPECT_TRUE(w->docks->focus_mode());
    for (const auto& [key, dock] : w->docks->docks()) {
        EXPECT_FALSE(shown(dock)) << key.toStdString();
        EXPECT_FALSE(w->docks->edge_button_shown(key)) << key.toStdString();
    }
    for (const char* side : {"left", "right", "bottom"}) EXPECT_FALSE(shown(strip(*w, side))) << side;
    // The docks are already hidden at this point, so a repeated call must not disturb what
    // exit_focus_mode brings back; the checks after leaving depend on that.
    w->docks->enter_focus_mode();  // again: nothing

    w->docks->exit_focus_mode();
    EXPECT_FALSE(w->docks->focus_mode());
    EXPECT_TRUE(shown(w->dock("project")));
    EXPECT_TRUE(shown(w->dock("properties")));
    // Docks come back according to their modes: the pinned ones reappear, while the temporary
    // opening of library is not resumed.
    EXPECT_FALSE(shown(w->dock("library"))) << "back to an edge button only";
    EXPECT_TRUE(w->docks->edge_button_shown("library"));
    EXPECT_FALSE(shown(w->dock("tags")));
    EXPECT_TRUE(shown(strip(*w, "left")));
    EXPECT_FALSE(shown(strip(*w, "right")));
    EXPECT_TRUE(shown(strip(*w, "bottom")));
    EXPECT_EQ(ini_text(), before);
    w->docks->exit_focus_mode();  // again: nothing
}

// Shows how the bulk operations mix with focus mode. Pinning brings the docks into view at once,
// although focus mode has not been left. Auto-hiding takes them away again, but the strips with
// their buttons wait until focus mode ends.
TEST_F(DockManager, BulkOperationsDuringFocusMode) {
    auto w = shown_window();
    w->docks->enter_focus_mode();
    w->docks->pin_all();
    for (const auto& [key, dock] : w->docks->docks()) EXPECT_TRUE(shown(dock)) << key.toStdString();
    w->docks->auto_hide_all();
    for (const char* side : {"left", "right", "bottom"}) EXPECT_FALSE(shown(strip(*w, side))) << side;
    for (const auto& [key, dock] : w->docks->docks()) EXPECT_FALSE(shown(dock)) << key.toStdString();
    w->docks->exit_focus_mode();
    for (const char* side : {"left", "right", "bottom"}) EXPECT_TRUE(shown(strip(*w, side))) << side;
    // Focus mode itself writes nothing, yet a mode chosen while it is on is stored as usual:
    // compiler has the value from auto_hide_all, the later of the two calls.
    EXPECT_EQ(env_.stored("workspace/docks/compiler").toString(), QString("autohide"));
}

}  // namespace
}  // namespace orva_dock_test
