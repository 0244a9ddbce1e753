// The runtime start-up: the start script's self-test dispatch, the argument normaliser, the
// command-line parser, `run_runtime` (install, rollback, update, the restart-request short
// cut, project choice, window, event loop) and the splash start-up.
#pragma once
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QApplication;
class QSplashScreen;

namespace orva {

// Reserved release self-test switches, in the order they are looked for.
extern const std::vector<std::string> RUNTIME_SELF_TEST_SWITCHES;

// The start script's choice: which self-test switch decides (empty: none, the runtime
// runs), its report path, and whether "--output" came last (exit code 4).
struct StartChoice {
    std::string self_test;
    std::optional<std::string> output;
    bool output_missing = false;
};
StartChoice choose_start_path(const std::vector<std::string>& args);

// Runs the self-test the choice names: the runtime GUI smoke test, the S7 packaging gate or
// its worker; the other switches answer one line on standard error and 2 (not in this
// build). "--output" last: 4. An error that reaches here: its text on standard error, 1.
int run_self_test(const StartChoice& choice);

// A package given as a plain argument becomes "--package" right after the program path.
std::vector<std::string> normalize_runtime_argv(const std::vector<std::string>& argv);

struct RuntimeOptions {
    std::string package;
    std::string project;
    std::string deployment;
    bool windowed = false;
    bool embedded = false;
    bool service = false;
    bool update_project = false;
    bool rollback_project = false;
    // Arguments the parser does not know, in their order (for the application object).
    std::vector<std::string> unknown;
};

struct ParseResult {
    RuntimeOptions options;
    std::optional<int> exit_code;  // set: end the process (help 0, a missing value 2)
    std::string out;               // text for standard output
    std::string err;               // text for standard error
};

// The command line of a relaunch after an update: "--deployment" (made absolute, since the
// relaunch starts in the program's folder), "--windowed", "--embedded", "--service" and the
// options left to the window system, in that order; the package, project, update and
// rollback options are dropped, so the new process starts from the installed program.
std::vector<std::string> relaunch_arguments(const RuntimeOptions& options);

// Needs no application object.
ParseResult parse_runtime_options(const std::vector<std::string>& args, const std::string& program = "ORVA_HMI_Runtime");
std::string runtime_usage(const std::string& program = "ORVA_HMI_Runtime");

// The start script: dispatch, then `run_runtime` on the normalised arguments.
int runtime_start_script(int argc, char** argv);

// `args` without the program path. The application object and splash are optional.
int run_runtime(const std::vector<std::string>& args, QApplication* app = nullptr, QSplashScreen* splash = nullptr);
int run_runtime_bootstrap(const std::vector<std::string>& args = {});

std::string splash_path();
QSplashScreen* _make_splash(QApplication& app);
void _msg(QApplication& app, QSplashScreen* splash, const QString& text);

// Another runtime is alive (its heartbeat at most `max_age_s` old, a live foreign pid).
bool _runtime_heartbeat_is_recent(double max_age_s = 5.0);

}  // namespace orva
