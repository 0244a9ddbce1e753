// The contract every protocol driver implements. One instance serves one configured
// device and is used by one thread at a time (its worker, or the caller of a connection
// test or browse); only a subscription callback may arrive on a thread of the driver's
// client library.
//
// For driver developers:
//  - derive from BaseDriver, give the class the static members DRIVER_ID, LABEL,
//    SUPPORTS_BROWSE, SUPPORTS_WRITE and (when it needs an outside library)
//    `static DependencyStatus dependency_status()`;
//  - implement connect/disconnect/is_connected and do_read/do_write; override
//    do_read_many to batch, and the optional operations as the protocol allows;
//  - read(), write() and read_many() never throw: an exception escaping do_* becomes a
//    "BAD" result carrying the exception's text;
//  - to hand changed settings back to the project (a learned connection profile, family
//    defaults), change `config.params` and call params_changed();
//  - list the class in register_builtin_drivers() (driver_registry.cpp).
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/model/device_config.h"
#include "core/base/json.h"

namespace orva {

// (ok, detail) of a driver's outside library.
struct DependencyStatus {
    bool ok = true;
    std::string detail;
};

// One entry of read_many: address, data type and the tag's row (null when none).
struct ReadRequest {
    std::string address;
    std::string data_type;
    std::shared_ptr<const Json> meta;

    // The row, or a null value when there is none.
    const Json& meta_or_null() const;
};

// One tag of a subscription.
struct SubscriptionItem {
    std::string tag_name;
    std::string address;
    std::string data_type;
    Json meta;
};

// (tag name, value, quality, timestamp, error); may be called from any thread.
using SubscriptionCallback =
    std::function<void(const std::string& tag_name, const Json& value, const std::string& quality,
                       const std::string& timestamp, const std::string& error)>;

// The answer of test_connection.
struct ConnectionTest {
    bool ok = false;
    std::string message;
    Json info = Json::object();
};

class BaseDriver {
public:
    static constexpr const char* DRIVER_ID = "BASE";
    static constexpr const char* LABEL = "Base";
    static constexpr bool SUPPORTS_BROWSE = false;
    static constexpr bool SUPPORTS_WRITE = true;
    static DependencyStatus dependency_status() { return {true, ""}; }

    explicit BaseDriver(DeviceConfig config);
    virtual ~BaseDriver();
    BaseDriver(const BaseDriver&) = delete;
    BaseDriver& operator=(const BaseDriver&) = delete;

    // Opens the connection with the settings of `config`; fails by throwing an error whose
    // message the user sees. true on success.
    virtual bool connect() = 0;
    // Closes whatever is open; callable when nothing is open and more than once.
    virtual void disconnect() = 0;
    virtual bool is_connected() = 0;

    // Never throw. A failed read answers "BAD" with the error text and no value.
    DriverValue read(const std::string& address, const std::string& data_type,
                     const Json& meta = nullptr) noexcept;
    // Answers the value read back after writing (see the write-outcome prefixes).
    DriverValue write(const std::string& address, const Json& value, const std::string& data_type,
                      const Json& meta = nullptr) noexcept;
    // One result per request, in request order (a driver may answer fewer; the worker
    // pads the rest).
    std::vector<DriverValue> read_many(const std::vector<ReadRequest>& tags) noexcept;

    // true when the subscription runs; the base starts nothing. The callback may run on a
    // thread of the client library, or synchronously for items the server rejects.
    virtual bool start_subscription(const std::vector<SubscriptionItem>& tags,
                                    SubscriptionCallback callback, int publishing_ms = 250);
    // Ends the subscription; once it returns, the callback is no longer running and is
    // never called again.
    virtual void stop_subscription();
    // The device's nodes, at most `max_nodes` items; stops early when `cancel` is set (a
    // driver that cannot cancel ignores it). The base answers nothing.
    virtual std::vector<BrowseItem> browse(const std::string& root = "", int max_nodes = 2000,
                                           const std::atomic<bool>* cancel = nullptr);
    virtual Json connection_info();
    // connect, is_connected, connection_info, disconnect: (ok, "Conexión correcta" or
    // "No conectado", info); on an error (false, its text, {}) after a disconnect.
    virtual ConnectionTest test_connection();

    // Where params_changed() delivers the new params (set by the owner; may be empty).
    using ParamsHook = std::function<void(const Json& params)>;
    void set_params_hook(ParamsHook hook) { params_hook_ = std::move(hook); }

    // The driver's own copy of the device record.
    DeviceConfig config;

protected:
    virtual DriverValue do_read(const std::string& address, const std::string& data_type,
                                const Json& meta) = 0;
    virtual DriverValue do_write(const std::string& address, const Json& value,
                                 const std::string& data_type, const Json& meta) = 0;
    // The base reads one entry after another.
    virtual std::vector<DriverValue> do_read_many(const std::vector<ReadRequest>& tags);

    // Hands `config.params` to the owner, which applies it to the project on its thread.
    void params_changed();

private:
    ParamsHook params_hook_;
};

}  // namespace orva
