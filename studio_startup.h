// The studio's start flow: the reserved self-test switches, the application object with a
// fixed one-entry argument list, dialog polish, splash, theme, the main window, a project
// named as first argument, then (when none opened) the recovery offer and the welcome centre.
#pragma once
#include <string>
#include <vector>

namespace orva {

class StudioWindow;

// `argv` as the process got it (program first). Answers the process exit code: 4 for a
// self-test switch with "--output" last, the GUI smoke test's code for "--release-gui-smoke",
// 2 for "--release-selftest" (not in this build), 1 when the window cannot be built, else
// the event loop's code.
int run_studio_bootstrap(const std::vector<std::string>& argv);

// The deferred part of the start, 100 ms after the window shows when no project was opened.
void startup_flow(StudioWindow& window);

// Whether the first argument names an existing ".ruzi" file (extension in any case).
bool names_project_file(const std::vector<std::string>& args);

}  // namespace orva
