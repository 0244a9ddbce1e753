/*
 * Turns one run of the runtime process into a plain result, copying state and log out of a data
 * root whose scope ends on return.
 */
#include "tests/designer/studio/window/runtime_package_run.h"

#include "runtime/model/data_folders.h"
#include "runtime/store/installed_program_store.h"
#include "tests/support/data_root.h"
#include "tests/support/runtime_program.h"

namespace orva::test {

RuntimeRun run_runtime_on_package(const QString& package, const std::string& start_screen) {
    RuntimeRun run;
    // Locals are destroyed in reverse, so the root outlives the reaper and the child.
    ScopedDataRoot root;
    ProgramReaper reaper(ORVA_HMI_RUNTIME, root.path());
    Child runtime;
    runtime.start(QStringLiteral(ORVA_HMI_RUNTIME),
                  {QStringLiteral("--package"), package, QStringLiteral("--windowed"), QStringLiteral("--embedded")});
    // A heartbeat with another pid does not count; on timeout this stays false and the state and
    // log are still collected.
    run.beat_on_start_screen = wait_until([&] {
        const Json beat = json_file(runtime_heartbeat_file());
        return beat.is_object() && beat.value("pid", 0LL) == runtime.pid() && beat.value("screen", "") == start_screen;
    });
    run.active_state = json_file(active_state_path());
    run.log = read_text(logs_dir() + "/runtime.log");
    runtime.end();
    return run;
}

}  // namespace orva::test
