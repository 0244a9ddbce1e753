// Shared bits of the polish tests: the three offscreen screens of the executable, placing a
// dialog on one, letting the 0-ms polishes run, and the installed filter.
#pragma once
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include "designer/dialog_polish.h"
#include "designer/icons.h"

namespace orva::test {

// "s1920" (1920x1080 at 0,0), "s1366" (1366x728) and "s800" (800x600), side by side.
inline QScreen* screen_named(const QString& name) {
    for (QScreen* s : QGuiApplication::screens())
        if (s->name() == name) return s;
    return nullptr;
}

inline void place_on(QWidget* dialog, const QString& screen) {
    QScreen* s = screen_named(screen);
    ASSERT_NE(s, nullptr) << screen.toStdString();
    dialog->setScreen(s);
    dialog->move(s->geometry().topLeft() + QPoint(5, 5));
}

inline void settle(int rounds = 6) {
    for (int i = 0; i < rounds; ++i) QApplication::processEvents();
}

// Every polish test runs with the filter installed and the icons of the source tree.
class PolishTest : public ::testing::Test {
protected:
    PolishTest() : filter(install_dialog_polish()) {
        set_icon_folder_for_tests(ORVA_SOURCE_ROOT "/assets/icons");
    }
    ~PolishTest() override {
        set_dialog_geometry_for_tests({});
        settle();
    }
    DialogPolishFilter* filter;
};

}  // namespace orva::test
