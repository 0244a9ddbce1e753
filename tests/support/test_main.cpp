// Test main: an offscreen Qt application around the GoogleTest run.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "tests/support/test_env.h"


int main(int argc, char** argv) {
    orva::test::prepare_test_environment();
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
