// Test main of the widget tests: an offscreen QApplication with the fonts every GUI main maps.
// ORVA_TEST_QPA_PLATFORM, when defined, is the platform used unless QT_QPA_PLATFORM is set;
// ORVA_TEST_RUNTIME_STYLE draws everything as the runtime does (its style sheet, Qt in Spanish).
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

#include "designer/fonts.h"
#ifdef ORVA_TEST_RUNTIME_STYLE
#include "designer/translations.h"
#include "runtime/window/runtime_style.h"
#endif
#include "tests/support/test_env.h"

int main(int argc, char** argv) {
#ifdef ORVA_TEST_QPA_PLATFORM
    // An executable may ask for its own offscreen screen (a configfile of fixed size).
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", ORVA_TEST_QPA_PLATFORM, 1);
#endif
    orva::test::prepare_test_environment();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    orva::install_font_substitutions();
#ifdef ORVA_TEST_RUNTIME_STYLE
    app.setStyleSheet(QString::fromUtf8(orva::RUNTIME_QSS));
    orva::install_qt_translations();
#endif
    return RUN_ALL_TESTS();
}
