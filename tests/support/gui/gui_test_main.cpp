// Test main of the widget tests: an offscreen QApplication with the fonts every GUI main maps.
#include <QApplication>
#include <gtest/gtest.h>

#include "designer/fonts.h"
#include "tests/support/test_env.h"

int main(int argc, char** argv) {
    orva::test::prepare_test_environment();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    orva::install_font_substitutions();
    return RUN_ALL_TESTS();
}
