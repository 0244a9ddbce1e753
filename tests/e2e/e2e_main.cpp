// Main of the station suites: private namespaces first (no thread may exist yet), then the
// offscreen Qt application around the GoogleTest run.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "tests/e2e/isolation.h"
#include "tests/support/test_env.h"

int main(int argc, char** argv) {
    orva::e2e::enter_private_namespaces();
    orva::test::prepare_test_environment();
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
