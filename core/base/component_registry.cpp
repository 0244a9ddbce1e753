/*
 * Keeps a process-wide list of named probes behind one mutex; listing hands out a copy, and
 * probing runs the function stored under a name.
 */
#include "core/base/component_registry.h"

#include <dlfcn.h>

#include <mutex>

#include "core/base/errors.h"

namespace orva {

namespace {

std::mutex g_mutex;

// Built on first use, so it does not depend on static initialisation order. Callers hold g_mutex
// while they use the reference.
std::vector<Component>& table() {
    static std::vector<Component> entries;
    return entries;
}

}  // namespace

void register_component(const std::string& name, const std::string& purpose, std::function<std::string()> probe) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (Component& entry : table()) {
        if (entry.name != name) continue;
        entry.purpose = purpose;
        entry.probe = std::move(probe);
        return;
    }
    table().push_back(Component{name, purpose, std::move(probe)});
}

std::vector<Component> registered_components() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return table();
}

std::string probe_component(const std::string& name) {
    // Copied under the lock and run after it is released, so a probe may itself call the registry
    // without deadlock.
    std::function<std::string()> probe;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const Component& entry : table())
            if (entry.name == name) probe = entry.probe;
    }
    // An entry registered with an empty function ends here too, like an unknown name.
    if (!probe) throw KeyError("'" + name + "'");
    return probe();
}

void clear_components() {
    std::lock_guard<std::mutex> lock(g_mutex);
    table().clear();
}

std::string file_of_address(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

}  // namespace orva
