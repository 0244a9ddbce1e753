// Test main of the widget tests: an offscreen QApplication with the fonts every GUI main maps.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

#include "designer/fonts.h"

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    orva::install_font_substitutions();
    return RUN_ALL_TESTS();
}
