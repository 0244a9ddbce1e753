// One node-opcua server shared by the client tests of this binary, started on first use and
// stopped when the test run ends.
#pragma once
#include "tests/support/opcua_peer.h"

namespace orva::test {

OpcUaPeer& shared_opcua_peer();

}  // namespace orva::test
