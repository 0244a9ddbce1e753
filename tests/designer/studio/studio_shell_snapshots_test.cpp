// Review pictures of the studio shell at 1366x768 and 1920x1080 (window sized by the test):
// each preset, the folded ribbon, a dock shown from its edge button and focus mode, written
// to <build>/snapshots/studio_shell/. Each picture comes with checks: the picture has the
// window's size, no ribbon label is cut, and what should show does.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QLabel>
#include <QTabWidget>

#include <cmath>
#include <memory>

#include "tests/designer/studio/studio_shell_window.h"
#include "tests/designer/studio/studio_test_env.h"

namespace orva_shell_snapshots {
namespace {

using orva::test::StudioShellWindow;

class StudioShellSnapshots : public ::testing::TestWithParam<QSize> {
protected:
    void SetUp() override { orva::test::ensure_studio_theme(); }
    orva::test::StudioSettingsEnv env_;
};

QString size_name(const QSize& size) { return QString("%1x%2").arg(size.width()).arg(size.height()); }

void shoot(StudioShellWindow& w, const QSize& size, const QString& state) {
    QApplication::processEvents();
    QApplication::processEvents();
    const QImage image = w.grab().toImage();
    EXPECT_EQ(image.size(), size * image.devicePixelRatio());
    EXPECT_TRUE(orva::test::studio_snapshot(&w, size_name(size) + "_" + state)) << state.toStdString();
}

void expect_no_label_cut(StudioShellWindow& w) {
    QApplication::processEvents();  // the bar's layout settles in two turns
    QApplication::processEvents();
    // The shown page's groups, titles included, fit its height (nothing clipped below).
    QWidget* page = w.ribbon->tabs()->currentWidget();
    QWidget* content = w.ribbon->page_contents().at(w.ribbon->tabs()->tabText(w.ribbon->tabs()->currentIndex()));
    EXPECT_GE(page->height(), content->minimumSizeHint().height());
    for (orva::FullTextToolButton* button : w.ribbon->commands()) {
        if (button->toolButtonStyle() == Qt::ToolButtonIconOnly) continue;
        const QFontMetricsF metrics(button->font());
        const double text = metrics.horizontalAdvance(button->full_text());
        EXPECT_LE(text, button->width() - 14 + 0.999) << button->full_text().toStdString();
        // Drawn whole, not elided: the ink spans about the label's advance.
        EXPECT_GE(orva::test::label_ink_width(button), text - 4) << button->full_text().toStdString();
    }
}

TEST_P(StudioShellSnapshots, ShellStates) {
    const QSize size = GetParam();
    StudioShellWindow w;
    w.resize(size);
    w.show();
    QApplication::processEvents();
    ASSERT_EQ(w.size(), size);

    for (const char* preset : {"compact", "normal", "large", "icons"}) {
        SCOPED_TRACE(preset);
        w.ribbon->set_mode(preset);
        expect_no_label_cut(w);
        shoot(w, size, QString("preset_") + preset);
    }
    w.ribbon->set_mode("compact");
    w.ribbon->tabs()->setCurrentIndex(3);  // "Ingeniería": the coloured buttons
    shoot(w, size, "ingenieria");
    w.ribbon->tabs()->setCurrentIndex(0);

    w.ribbon->set_collapsed(true);
    QApplication::processEvents();
    EXPECT_LE(w.ribbon->tabs()->height(), 28);
    shoot(w, size, "collapsed");
    w.ribbon->set_collapsed(false);

    w.docks->edge_button("library")->click();
    QApplication::processEvents();
    EXPECT_TRUE(w.dock("library")->isVisible());
    shoot(w, size, "library_from_edge");
    w.docks->edge_button("alarms")->click();
    QApplication::processEvents();
    EXPECT_TRUE(w.dock("alarms")->isVisible());
    shoot(w, size, "alarms_from_edge");

    w.ribbon->set_collapsed(true);
    w.docks->enter_focus_mode();
    QApplication::processEvents();
    for (const auto& [key, dock] : w.docks->docks()) EXPECT_FALSE(dock->isVisible()) << key.toStdString();
    shoot(w, size, "focus_mode");
    w.docks->exit_focus_mode();
    w.ribbon->set_collapsed(false);
    w.docks->auto_hide_all();
    shoot(w, size, "all_autohide");
}

INSTANTIATE_TEST_SUITE_P(Sizes, StudioShellSnapshots, ::testing::Values(QSize(1366, 768), QSize(1920, 1080)),
                         [](const ::testing::TestParamInfo<QSize>& info) {
                             return size_name(info.param).toStdString();
                         });

}  // namespace
}  // namespace orva_shell_snapshots
