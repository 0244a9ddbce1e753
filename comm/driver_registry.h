// The process-wide map from driver id to driver class. It is filled once by
// register_builtin_drivers() (first use of driver_registry()) and only read afterwards;
// separate instances serve tests.
//
// A driver class is described by a DriverClass: id, label, flags, the dependency check
// and a factory. driver_class<D>() builds one from a BaseDriver subclass's static members.
#pragma once
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "comm/base_driver.h"
#include "core/base/errors.h"

namespace orva {

// Raised by create() for an id that is not registered: "Driver no registrado: {id}".
class DriverNotRegistered : public Error { using Error::Error; };

struct DriverClass {
    std::string id;
    std::string label;
    bool supports_browse = false;
    bool supports_write = true;
    std::function<DependencyStatus()> dependency_status;
    // May throw (a driver validating its settings).
    std::function<std::unique_ptr<BaseDriver>(const DeviceConfig&)> create;
};

template <typename D>
DriverClass driver_class() {
    DriverClass c;
    c.id = D::DRIVER_ID;
    c.label = D::LABEL;
    c.supports_browse = D::SUPPORTS_BROWSE;
    c.supports_write = D::SUPPORTS_WRITE;
    c.dependency_status = [] { return D::dependency_status(); };
    c.create = [](const DeviceConfig& config) -> std::unique_ptr<BaseDriver> {
        return std::make_unique<D>(config);
    };
    return c;
}

// One record of entries(): {id, label, available, detail, browse, write}.
struct DriverEntry {
    std::string id;
    std::string label;
    bool available = false;
    std::string detail;
    bool browse = false;
    bool write = false;

    Json to_dict() const;
};

using DriverClassPtr = std::shared_ptr<const DriverClass>;

class DriverRegistry {
public:
    DriverRegistry() = default;
    DriverRegistry(const DriverRegistry&) = delete;
    DriverRegistry& operator=(const DriverRegistry&) = delete;

    // Stores the class under its id as written (not upper-cased), replacing an earlier
    // class of the same id in its place. (`register` is a C++ keyword.)
    DriverClassPtr register_driver(DriverClass cls);
    // The class of the upper-cased id (blanks are not trimmed), or null.
    DriverClassPtr get(std::string_view driver_id) const;
    // A new driver built on the record; DriverNotRegistered for an unknown id.
    std::unique_ptr<BaseDriver> create(std::string_view driver_id, const DeviceConfig& config) const;
    // One record per class, dependency asked anew, stable-sorted by label (code points).
    std::vector<DriverEntry> entries() const;
    std::size_t size() const;

private:
    mutable std::shared_mutex mutex_;
    std::vector<DriverClassPtr> classes_;  // registration order
};

// Registers the fifteen built-in driver classes, in their registration order. Drivers
// whose code is not part of this build are listed with their dependency missing.
void register_builtin_drivers(DriverRegistry& registry);

// The process registry, built-in drivers registered on first use. Never destroyed, so a
// worker thread that outlives main can still read it.
DriverRegistry& driver_registry();

}  // namespace orva
