// The simulator's command line, parsed by hand before any application object exists: the
// long options "--project PATH" (required), "--screen NAME" (may be empty) and "--online",
// each also as "--opt=value" and as an unambiguous prefix ("--proj", "--scr"); "-h" and
// "--help" print the usage (exit 0). A missing "--project" or value, an unknown option
// (window-system options such as "-platform" included) or a surplus argument prints the
// usage and the error to standard error (exit 2).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace orva {

struct SimulatorOptions {
    std::string project;
    std::string screen;
    bool online = false;
};

struct SimulatorParse {
    SimulatorOptions options;
    std::optional<int> exit_code;  // set: end the process with it (help 0, usage error 2)
    std::string out;               // for standard output
    std::string err;               // for standard error
};

inline constexpr const char* SIMULATOR_PROGRAM = "ORVA_HMI_Simulator";

// `args` without the program name.
SimulatorParse parse_simulator_options(const std::vector<std::string>& args,
                                       const std::string& program = SIMULATOR_PROGRAM);
std::string simulator_usage(const std::string& program = SIMULATOR_PROGRAM);
std::string simulator_help(const std::string& program = SIMULATOR_PROGRAM);

}  // namespace orva
