// Test main of the engine tests that need key and window events: an offscreen
// QGuiApplication around the GoogleTest run.
#include <QGuiApplication>
#include <gtest/gtest.h>

#include "tests/support/test_env.h"


int main(int argc, char** argv) {
    orva::test::prepare_test_environment();
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
