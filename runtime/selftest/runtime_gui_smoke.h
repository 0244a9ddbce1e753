// The runtime GUI smoke test: builds the runtime window without a project, shows it, lets
// pending events run once, checks that it is visible, deletes it and writes a JSON report
// (SelfTestReport with checks "qapplication", "runtime_window", "visible"). The event loop
// never runs; the window's heartbeat timer is stopped before any event is handled, so the
// test neither beats nor takes a restart request.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace orva {

inline constexpr const char* RUNTIME_SMOKE_PRODUCT = "ORVA HMI Runtime Windows";

// Builds the window under test (tests); the default builds RuntimeWindow with no project,
// an empty deployment record, forced window mode and embedded communication.
using RuntimeSmokeWindowFactory = std::function<std::unique_ptr<QWidget>()>;

// "orva_runtime_gui_smoke.json" in the temporary folder.
std::string default_runtime_gui_smoke_path();

// Why Qt would end the process while making its application object (a platform plug-in
// that cannot be found, a window system that cannot be reached); empty when none is seen.
std::string qt_platform_problem();

// 0 "PASS", 2 "FAIL", 3 the report could not be written.
int run_runtime_gui_smoke(const std::optional<std::string>& output = std::nullopt,
                          const RuntimeSmokeWindowFactory& make_window = {});

}  // namespace orva
