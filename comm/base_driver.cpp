/*
 * Turns exceptions thrown by a protocol driver's do_* operations into failed DriverValue results,
 * and gives the optional operations defaults that do nothing or answer empty. The public read,
 * write and read_many are the guarded entry points over the protected virtuals. The default batch
 * goes back through read, so one bad address fails alone.
 */
#include "comm/base_driver.h"

#include "comm/messages.h"

namespace orva {

namespace {
// Allocated once and never deleted, so the reference stays valid even while other statics are
// destroyed at process exit.
const Json& null_json() {
    static const Json* value = new Json(nullptr);
    return *value;
}
}  // namespace

const Json& ReadRequest::meta_or_null() const { return meta ? *meta : null_json(); }

BaseDriver::BaseDriver(DeviceConfig config_in) : config(std::move(config_in)) {}

BaseDriver::~BaseDriver() = default;

DriverValue BaseDriver::read(const std::string& address, const std::string& data_type,
                             const Json& meta) noexcept {
    try {
        return do_read(address, data_type, meta);
    } catch (const std::exception& e) {
        return DriverValue::failure(e.what());
    } catch (...) {
        return DriverValue::failure(comm_text::UNKNOWN_ERROR);
    }
}

DriverValue BaseDriver::write(const std::string& address, const Json& value,
                              const std::string& data_type, const Json& meta) noexcept {
    try {
        return do_write(address, value, data_type, meta);
    } catch (const std::exception& e) {
        return DriverValue::failure(e.what());
    } catch (...) {
        return DriverValue::failure(comm_text::UNKNOWN_ERROR);
    }
}

std::vector<DriverValue> BaseDriver::read_many(const std::vector<ReadRequest>& tags) noexcept {
    try {
        return do_read_many(tags);
    } catch (const std::exception& e) {
        // A batch that failed as a whole: every entry carries the failure.
        try {
            return std::vector<DriverValue>(tags.size(), DriverValue::failure(e.what()));
        } catch (...) {
            // Building the failure entries allocates and may throw again; leaving a noexcept
            // function that way would end the process, so the answer is empty, shorter than the
            // request.
            return {};
        }
    } catch (...) {
        try {
            return std::vector<DriverValue>(tags.size(), DriverValue::failure(comm_text::UNKNOWN_ERROR));
        } catch (...) {
            return {};
        }
    }
}

std::vector<DriverValue> BaseDriver::do_read_many(const std::vector<ReadRequest>& tags) {
    std::vector<DriverValue> out;
    out.reserve(tags.size());
    // Through read, not do_read: if the second of three addresses throws, its entry is a failure
    // and the third is still read.
    for (const ReadRequest& t : tags) out.push_back(read(t.address, t.data_type, t.meta_or_null()));
    return out;
}

bool BaseDriver::start_subscription(const std::vector<SubscriptionItem>&, SubscriptionCallback, int) {
    return false;
}

void BaseDriver::stop_subscription() {}

std::vector<BrowseItem> BaseDriver::browse(const std::string&, int, const std::atomic<bool>*) {
    return {};
}

Json BaseDriver::connection_info() { return Json::object(); }

ConnectionTest BaseDriver::test_connection() {
    try {
        connect();
        // State and info are taken before disconnect, while the connection is still up.
        const bool ok = is_connected();
        Json info = connection_info();
        // A throw here also reaches the handlers below, which disconnect again and answer false
        // even when ok was true.
        disconnect();
        return ConnectionTest{ok, ok ? comm_text::CONNECTION_OK : comm_text::NOT_CONNECTED,
                              std::move(info)};
    } catch (const std::exception& e) {
        // A second failure while closing is swallowed so that the first error's text is the one
        // returned.
        try {
            disconnect();
        } catch (...) {
        }
        return ConnectionTest{false, e.what(), Json::object()};
    } catch (...) {
        try {
            disconnect();
        } catch (...) {
        }
        return ConnectionTest{false, comm_text::UNKNOWN_ERROR, Json::object()};
    }
}

void BaseDriver::params_changed() {
    // Runs synchronously on the calling thread; without a hook the change stays in config.params
    // only.
    if (params_hook_) params_hook_(Json(config.params));
}

}  // namespace orva
