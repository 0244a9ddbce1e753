/*
 * Fills the component registry with one entry per runtime part, each made of a name, a description
 * and a probe. A probe holds the address of something defined by that part, either a function, a
 * Qt meta-object or a type_info, and looks up the file containing it when called. Taking these
 * addresses also makes the program refer to every listed part at link time.
 */
#include "runtime/selftest/runtime_components.h"

#include <typeinfo>

#include "comm/drivers/modbus_driver.h"
#include "comm/drivers/s7_driver.h"
#include "core/base/component_registry.h"
#include "runtime/cache/state_cache.h"
#include "runtime/link/remote_comm_client.h"
#include "runtime/maintenance/admin_service.h"
#include "runtime/store/installed_program_store.h"
#include "runtime/supervisor/runtime_supervisor.h"
#include "runtime/window/runtime_window.h"
#include "stage4/stage4_storage.h"
#include "stage5/security_engine.h"
#include "stage6/scheduler_engine.h"
#include "stage7/package_archive.h"

namespace orva {

namespace {

// The library that holds `address`; calling the probe proves it is loaded.
std::function<std::string()> held_by(const void* address) {
    // Only the address is captured here; the file lookup waits until the probe is called.
    return [address] { return file_of_address(address); };
}

// A function pointer does not convert to a data pointer implicitly, so this cast is spelled out
// once. Meta-objects and type_info are ordinary objects and go to held_by directly.
template <typename F>
const void* function_address(F* function) {
    return reinterpret_cast<const void*>(function);
}

}  // namespace

// The names are keys that the functional gate looks for, so renaming or dropping one here must be
// matched in its module list.
void register_runtime_components() {
    register_component("runtime/main_window", "Runtime renderer", held_by(&RuntimeWindow::staticMetaObject));
    register_component("runtime/installed_program_store", "Installed-program store",
                       held_by(function_address(&installation_summary)));
    register_component("runtime/maintenance_gate", "Maintenance gate", held_by(function_address(&admin_auth_path)));
    register_component("runtime/supervisor", "Runtime supervisor", held_by(function_address(&supervisor::supervisor_main)));
    register_component("runtime/state_cache", "State cache", held_by(function_address(&read_cache)));
    register_component("runtime/remote_comm", "Runtime IPC", held_by(&RemoteCommClient::staticMetaObject));
    register_component("comm/drivers/s7", "S7 driver", held_by(function_address(&resolve_s7_host)));
    register_component("comm/drivers/modbus", "Modbus driver", held_by(&typeid(ModbusTcpDriver)));
    register_component("stage4", "Data services, alarms and historian", held_by(&Stage4Storage::staticMetaObject));
    register_component("stage5", "Security, recipes and dynamics", held_by(&SecurityEngine::staticMetaObject));
    register_component("stage6", "Scheduler, function keys and faceplates", held_by(&SchedulerEngine::staticMetaObject));
    register_component("stage7", "ORVARUN packager", held_by(function_address(&read_package_archive)));
}

}  // namespace orva
