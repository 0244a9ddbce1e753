// The simulator's start-up: command line, application, window, event loop; answers the
// process exit code (0 after a close or a stop signal, 1 when the simulation could not be
// built, 2 on a usage error before any application object exists).
// Test builds: ORVA_TEST_AUTOACCEPT_DIALOGS=1 accepts every box; ORVA_TEST_SIMULATOR_GRAB=<png>
// saves a picture of the window once the start screen shows; ORVA_TEST_SIMULATOR_FAIL_AFTER=<step>
// fails the window's construction after that step.
#pragma once
#include <string>
#include <vector>

namespace orva {

// `args` without the program name.
int run_simulator(const std::vector<std::string>& args);
int run_simulator(int argc, char** argv);

}  // namespace orva
