/*
 * Keeps the list of driver classes, from which a device's driver is looked up by id and built. A
 * shared mutex lets lookups run side by side while a registration has the list to itself. Classes
 * are handed out as shared pointers to const, so they stay valid after the lock is released and
 * even after being replaced. driver_registry() fills the process-wide instance with the built-in
 * drivers on first use.
 */
#include "comm/driver_registry.h"

#include <algorithm>
#include <mutex>

#include "comm/drivers/arduino_driver.h"
#include "comm/drivers/logix_driver.h"
#include "comm/drivers/kepware_driver.h"
#include "comm/drivers/opcua_driver.h"
#include "comm/drivers/modbus_driver.h"
#include "comm/drivers/s7_driver.h"
#include "comm/drivers/siemens_family.h"
#include "comm/drivers/sim_driver.h"
#include "comm/messages.h"
#include "core/base/errors.h"

namespace orva {

Json DriverEntry::to_dict() const {
    Json out = Json::object();
    out["id"] = id;
    out["label"] = label;
    out["available"] = available;
    out["detail"] = detail;
    out["browse"] = browse;
    out["write"] = write;
    return out;
}

// A class with a known id takes over the old one's place in the list, so ids stay unique. get()
// upper-cases what it looks for, so an id registered with lower-case letters would not be found.
DriverClassPtr DriverRegistry::register_driver(DriverClass cls) {
    auto ptr = std::make_shared<const DriverClass>(std::move(cls));
    std::unique_lock<std::shared_mutex> lock(mutex_);
    for (auto& existing : classes_) {
        if (existing->id == ptr->id) {
            existing = ptr;
            return ptr;
        }
    }
    classes_.push_back(ptr);
    return ptr;
}

DriverClassPtr DriverRegistry::get(std::string_view driver_id) const {
    // Ids are ASCII words; upper-case the ASCII letters only, keep blanks.
    std::string key(driver_id);
    // Written out by hand so that the result doesn't depend on the locale, as toupper() would.
    for (char& c : key) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    std::shared_lock<std::shared_mutex> lock(mutex_);
    for (const auto& cls : classes_) {
        if (cls->id == key) return cls;
    }
    return nullptr;
}

std::unique_ptr<BaseDriver> DriverRegistry::create(std::string_view driver_id,
                                                   const DeviceConfig& config) const {
    DriverClassPtr cls = get(driver_id);
    // get() answers null for an unknown id; here that becomes an exception, so a caller doesn't
    // have to test for a missing class.
    if (!cls) throw DriverNotRegistered(comm_text::driver_not_registered(std::string(driver_id)));
    return cls->create(config);
}

std::vector<DriverEntry> DriverRegistry::entries() const {
    // The list is copied under the lock and the dependency checks run after its release, so a slow
    // check doesn't hold up a registration.
    std::vector<DriverClassPtr> classes;
    {
        std::shared_lock<std::shared_mutex> lock(mutex_);
        classes = classes_;
    }
    std::vector<DriverEntry> out;
    out.reserve(classes.size());
    for (const auto& cls : classes) {
        DriverEntry e;
        e.id = cls->id;
        e.label = cls->label;
        DependencyStatus dep{true, ""};
        if (cls->dependency_status) {
            // A check that throws a std::exception marks its own driver as unavailable, with the
            // text as detail, and the other drivers are still listed.
            try {
                dep = cls->dependency_status();
            } catch (const std::exception& ex) {
                dep = {false, ex.what()};
            }
        }
        e.available = dep.ok;
        e.detail = dep.detail;
        e.browse = cls->supports_browse;
        e.write = cls->supports_write;
        out.push_back(std::move(e));
    }
    // UTF-8 byte order is code-point order.
    std::stable_sort(out.begin(), out.end(),
                     [](const DriverEntry& a, const DriverEntry& b) { return a.label < b.label; });
    return out;
}

std::size_t DriverRegistry::size() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return classes_.size();
}

void register_builtin_drivers(DriverRegistry& r) {
    // Registration order; entries() lists them by label.
    r.register_driver(driver_class<SimDriver>());
    r.register_driver(driver_class<OpcUaDriver>());
    r.register_driver(driver_class<KepwareOpcUaDriver>());
    r.register_driver(driver_class<ModbusTcpDriver>());
    r.register_driver(driver_class<ModbusRtuDriver>());
    r.register_driver(driver_class<SiemensS7Driver>());
    r.register_driver(driver_class<AllenBradleyDriver>());
    r.register_driver(driver_class<KepwareNativeDriver>());
    r.register_driver(driver_class<ArduinoNativeDriver>());
    r.register_driver(driver_class<SiemensS7200EthernetDriver>());
    r.register_driver(driver_class<SiemensS7300EthernetDriver>());
    r.register_driver(driver_class<SiemensS7400EthernetDriver>());
    r.register_driver(driver_class<SiemensS71200EthernetDriver>());
    r.register_driver(driver_class<SiemensS71500EthernetDriver>());
    r.register_driver(driver_class<SiemensS7200PpiDriver>());
}

DriverRegistry& driver_registry() {
    // Initialisation of a function-local static runs once, even if several threads arrive
    // together. The registry is never deleted, so the plain pointer that a worker keeps stays
    // valid until the process ends.
    static DriverRegistry* instance = [] {
        auto* r = new DriverRegistry;
        register_builtin_drivers(*r);
        return r;
    }();
    return *instance;
}

}  // namespace orva
