// Main of the station suites: private namespaces first (no thread may exist yet), then the
// offscreen Qt application (widgets for the engineer's road) around the GoogleTest run.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#ifdef ORVA_E2E_GUI
#include <QApplication>

#include "designer/fonts.h"
#endif

#include "tests/e2e/isolation.h"
#include "tests/support/test_env.h"

int main(int argc, char** argv) {
    orva::e2e::enter_private_namespaces();
    orva::test::prepare_test_environment();
    ::testing::InitGoogleTest(&argc, argv);
#ifdef ORVA_E2E_GUI
    // The engineer's road holds a studio window: widgets on an offscreen 1920x1080 screen.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", ORVA_TEST_QPA_PLATFORM, 1);
    QApplication app(argc, argv);
    orva::install_font_substitutions();
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}
