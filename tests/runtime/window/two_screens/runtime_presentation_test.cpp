// The runtime window's presentation on two offscreen screens (1920 x 1080 at 0,0 and
// 1280 x 1000 beside it; screens_two.json). Proves:
// - full screen goes to min(screen_index, last): 0 -> the first, 1 and 3 -> the second,
//   frameless, with that screen's whole geometry;
// - windowed on the 1280 x 1000 screen: a 1920 x 1080 project opens at 1280 x 1000, a
//   smaller one at its own size, decorated;
// - review PNGs under snapshots/runtime/: kiosk full screen, the 1280 x 1000 window and the
//   maintenance toggle on, drawn with the runtime style sheet.
#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/hmi_project.h"
#include "runtime/window/runtime_style.h"
#include "runtime/window/runtime_window.h"
#include "stage7/runtime_package.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/scoped_env.h"

namespace orva::presentation_tests {
namespace {

// Brings the window to rest before a check reads it. processEvents does not deliver DeferredDelete
// events, so they are sent by hand; otherwise widgets given to deleteLater would linger. One round
// can post more events, such as layout requests, hence three.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// value() throws when the file cannot be read, so a wrong source root fails here and not later as
// an odd window.
Json example_document() {
    return parse_json(read_file_bytes(std::string(ORVA_SOURCE_ROOT) + "/examples/example.ruzi").value());
}

// The path of "runtime/x" is asked for just to learn the folder, which is made before the picture
// is saved. Callers must check the result: a failed save does not fail the test here.
bool save_review(QWidget* widget, const char* name) {
    QDir().mkpath(QFileInfo(test::snapshot_path(QStringLiteral("runtime/x"))).path());
    return test::save_snapshot(widget, QStringLiteral("runtime/") + QString::fromLatin1(name));
}

class RuntimePresentation : public ::testing::Test {
protected:
    // The sizes expected below are written for this layout. With another one the fatal check ends
    // SetUp and Google Test skips the test body.
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        ASSERT_EQ(QGuiApplication::screens().at(1)->geometry(), QRect(1920, 0, 1280, 1000));
        // As the start-up sets it, so that the pictures show the runtime's colours.
        qApp->setStyleSheet(QString::fromUtf8(RUNTIME_QSS));
    }
    // Returns a window with the document loaded but not yet presented: the test picks the screen
    // first and then calls _apply_runtime_presentation itself. The counter gives each call its own
    // package file (p1.orvarun, p2.orvarun).
    std::unique_ptr<orva::RuntimeWindow> loaded(bool windowed, const Json& document) {
        const std::string path = root_.file("p" + std::to_string(++count_) + ".orvarun");
        build_runtime_package(document, path);
        auto w = std::make_unique<orva::RuntimeWindow>(std::nullopt, Json::object(), windowed, std::string("embedded"));
        EXPECT_TRUE(w->load_project(path));
        return w;
    }
    // winId() forces the native window into being; until then windowHandle() of a fresh window is
    // null and there is nothing to move.
    static void on_screen(QWidget& widget, int index) {
        widget.winId();
        widget.windowHandle()->setScreen(QGuiApplication::screens().at(index));
    }

    test::ScopedDataRoot root_;
    // Declared before scope_, which is given its address: members are destroyed in reverse order,
    // so prompts_ outlives scope_.
    test::RecordingPrompts prompts_;
    ScopedUiPrompts scope_{&prompts_};
    test::ScopedEnv env_{"ORVA_RUNTIME_MAINTENANCE_UI", std::nullopt};
    int count_ = 0;
};

TEST_F(RuntimePresentation, FullScreenOnTheChosenMonitor) {
    struct Case {
        int screen_index;
        int monitor;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{3, 1}}) {
        SCOPED_TRACE(c.screen_index);
        auto w = loaded(false, example_document());
        w->settings["screen_index"] = c.screen_index;
        w->_apply_runtime_presentation();
        settle();
        QScreen* monitor = QGuiApplication::screens().at(c.monitor);
        EXPECT_TRUE(w->isFullScreen());
        EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(w->screen(), monitor);
        EXPECT_EQ(w->geometry(), monitor->geometry());
        EXPECT_TRUE(w->toolbar->isHidden() && w->statusBar()->isHidden() && w->menuBar()->isHidden() &&
                    w->comm_dock->isHidden() && w->alarm_dock->isHidden());
        if (c.screen_index == 3) {
            ASSERT_TRUE(save_review(w.get(), "kiosk_fullscreen_1280x1000"));
        }
    }
}

TEST_F(RuntimePresentation, WindowedSizeLimitedByTheMonitor) {
    struct Case {
        const char* name;
        int width, height;
        QSize expected;
    };
    // Width and height are limited separately: 1000 x 1200 keeps its width and becomes 1000 x
    // min(1200, 1000), without scaling to keep the proportions.
    const std::vector<Case> cases = {
        {"1920 x 1080 on 1280 x 1000", 1920, 1080, {1280, 1000}},
        {"smaller: its own size", 1024, 600, {1024, 600}},
        {"taller only", 1000, 1200, {1000, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json document = example_document();
        document["project"]["display"] = {{"width", c.width}, {"height", c.height}};
        auto w = loaded(true, document);
        // The move comes before the presentation is applied, because the expected sizes are the
        // limits of this screen; 1920 x 1080 would fit the first one.
        on_screen(*w, 1);
        w->project->set_target_size(c.width, c.height, false);
        w->_apply_runtime_presentation();
        settle();
        EXPECT_FALSE(w->isFullScreen());
        EXPECT_FALSE(w->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_EQ(w->size(), c.expected);
        if (c.width == 1920) {
            ASSERT_TRUE(save_review(w.get(), "windowed_1280x1000"));
        }
    }
}

TEST_F(RuntimePresentation, MaintenanceToggleReview) {
    auto w = loaded(true, example_document());
    on_screen(*w, 1);
    w->_apply_runtime_presentation();
    settle();
    // Set after the plain presentation and before the toggle, so the bars checked below are the
    // result of the toggle.
    test::ScopedEnv env("ORVA_RUNTIME_MAINTENANCE_UI", std::string("1"));
    w->toggle_engineering_ui();
    settle();
    w->_fit_screen();
    settle();
    EXPECT_FALSE(w->toolbar->isHidden());
    EXPECT_FALSE(w->statusBar()->isHidden());
    EXPECT_FALSE(w->comm_dock->isHidden());
    ASSERT_TRUE(save_review(w.get(), "maintenance_toggle_on"));
}

}  // namespace
}  // namespace orva::presentation_tests
