/*
 * Starts one peer on the first request and hands that same object to later callers, until a gtest
 * environment deletes it at the end of the run.
 */
#include "tests/platform/opcua/shared_peer.h"

#include <gtest/gtest.h>

namespace orva::test {
namespace {

OpcUaPeer* g_shared = nullptr;

class SharedPeerEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete g_shared;
        g_shared = nullptr;
    }
};
// gtest takes ownership of the registered environment, so nothing here deletes it.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new SharedPeerEnvironment);

}  // namespace

OpcUaPeer& shared_opcua_peer() {
    if (!g_shared) {
        g_shared = new OpcUaPeer();
        g_shared->start();
    }
    return *g_shared;
}

}  // namespace orva::test
