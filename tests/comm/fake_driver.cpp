/*
 * Tests script one shared FakeDevice, and each FakeDriver built on it plays a connection to that
 * device. The setters store state under mutex_; connects, batch reads and writes copy the settings
 * they need under that lock, release it, sleep for the configured latency and then answer or fail.
 * Tests see the outcome through counters and through copies of the recorded addresses and writes.
 * The subscription callback has a lock of its own, sub_mutex_, so a running callback can still use
 * what mutex_ guards.
 */
#include "tests/comm/fake_driver.h"

#include <QCoreApplication>

#include <thread>

#include "core/base/errors.h"

namespace orva::test {

namespace {
const char* const kRefused = "Connection refused";
const char* const kReset = "Connection reset by peer";
}  // namespace

// ---- FakeDevice ------------------------------------------------------------------------

void FakeDevice::set_online(bool online) {
    std::lock_guard<std::mutex> lock(mutex_);
    online_ = online;
}
bool FakeDevice::online() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return online_;
}
void FakeDevice::set_connect_error(std::string error) {
    std::lock_guard<std::mutex> lock(mutex_);
    connect_error_ = std::move(error);
}
void FakeDevice::set_confirm_connection(bool confirm) {
    std::lock_guard<std::mutex> lock(mutex_);
    confirm_ = confirm;
}
void FakeDevice::set_connect_latency(ms d) {
    std::lock_guard<std::mutex> lock(mutex_);
    connect_latency_ = d;
}
void FakeDevice::set_read_latency(ms d) {
    std::lock_guard<std::mutex> lock(mutex_);
    read_latency_ = d;
}
void FakeDevice::set_write_latency(ms d) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_latency_ = d;
}
void FakeDevice::hang_for(ms d) {
    std::lock_guard<std::mutex> lock(mutex_);
    hang_until_ = std::chrono::steady_clock::now() + d;
}
// The deadline is cleared before the notify, so a woken call in block_if_hung finds none and
// leaves its loop.
void FakeDevice::release_hang() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hang_until_.reset();
    }
    cv_.notify_all();
}
void FakeDevice::set_read_error(const std::string& address, std::string error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error.empty()) {
        read_errors_.erase(address);
    } else {
        read_errors_[address] = std::move(error);
    }
}
void FakeDevice::set_short_answers(int missing) {
    std::lock_guard<std::mutex> lock(mutex_);
    short_answers_ = missing;
}
void FakeDevice::fail_writes(std::string error, std::string quality) {
    std::lock_guard<std::mutex> lock(mutex_);
    write_error_ = std::move(error);
    write_quality_ = std::move(quality);
}
void FakeDevice::set_value(const std::string& address, const Json& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[address] = value;
}
Json FakeDevice::value(const std::string& address) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(address);
    return it == values_.end() ? Json(0) : it->second;
}
void FakeDevice::set_accept_subscription(bool accept) {
    std::lock_guard<std::mutex> lock(mutex_);
    accept_subscription_ = accept;
}
bool FakeDevice::subscribed() const { return subscribed_.load(); }

// The callback runs on a fresh thread that is joined before the return, so push blocks as long as
// the callback does. sub_mutex_ is held throughout and is not recursive: a callback that called
// push or stop_subscription would deadlock.
bool FakeDevice::push(const std::string& tag, const Json& value, const std::string& quality,
                      const std::string& error) {
    bool delivered = false;
    // The client library's own thread.
    std::thread t([&] {
        std::lock_guard<std::mutex> lock(sub_mutex_);
        if (!subscription_) return;
        subscription_(tag, value, quality, "", error);
        delivered = true;
    });
    t.join();
    return delivered;
}

std::vector<std::pair<std::string, Json>> FakeDevice::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}
std::vector<std::string> FakeDevice::last_read() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_read_;
}

// The predicate is tested before the clock, so a zero timeout still gets one check and a condition
// met during the last sleep counts. Pending Qt events run here too; otherwise a predicate that
// depends on a slot queued to this thread could not come true.
bool FakeDevice::wait_for(const std::function<bool()>& pred, ms timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
        std::this_thread::sleep_for(ms(1));
    }
    return true;
}

void FakeDevice::block_if_hung() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted outside the loop, so a spurious wakeup does not count the same call twice.
    if (hang_until_ && std::chrono::steady_clock::now() < *hang_until_) hung_calls_.fetch_add(1);
    while (hang_until_ && std::chrono::steady_clock::now() < *hang_until_) {
        // The wait gives up mutex_, which lets the setters and release_hang run meanwhile.
        cv_.wait_until(lock, *hang_until_);
    }
}

void FakeDevice::sleep(ms d) {
    if (d.count() > 0) std::this_thread::sleep_for(d);
}

// ---- FakeDriver ------------------------------------------------------------------------

FakeDriver::FakeDriver(DeviceConfig config, std::shared_ptr<FakeDevice> device)
    : BaseDriver(std::move(config)), device_(std::move(device)) {
    device_->drivers_alive_.fetch_add(1);
}

FakeDriver::~FakeDriver() {
    // The device can outlive this driver, and a callback left in it could still be called by push.
    stop_subscription();
    device_->drivers_alive_.fetch_sub(1);
}

// Settings are read after the hang and before the latency: set_online(false) during the hang
// refuses this connect, during the latency it does not. A configured error text wins over the
// offline refusal, and failed attempts count in connects_ too.
bool FakeDriver::connect() {
    device_->block_if_hung();
    FakeDevice::ms latency;
    std::string error;
    bool online;
    bool confirm;
    {
        std::lock_guard<std::mutex> lock(device_->mutex_);
        latency = device_->connect_latency_;
        error = device_->connect_error_;
        online = device_->online_;
        confirm = device_->confirm_;
    }
    device_->sleep(latency);
    device_->connects_.fetch_add(1);
    if (!error.empty()) throw ConnectionError(error);
    if (!online) throw ConnectionError(kRefused);
    connected_ = confirm;
    // No device lock is held here, so the hook may call the FakeDevice setters.
    if (on_connect_) on_connect_(*this);
    return true;
}

void FakeDriver::disconnect() {
    connected_ = false;
    device_->disconnects_.fetch_add(1);
}

bool FakeDriver::is_connected() {
    device_->health_checks_.fetch_add(1);
    return connected_ && device_->online();
}

bool FakeDriver::start_subscription(const std::vector<SubscriptionItem>&, SubscriptionCallback callback,
                                    int) {
    {
        std::lock_guard<std::mutex> lock(device_->mutex_);
        if (!device_->accept_subscription_) return false;
    }
    std::lock_guard<std::mutex> lock(device_->sub_mutex_);
    device_->subscription_ = std::move(callback);
    device_->subscribed_.store(true);
    return true;
}

void FakeDriver::stop_subscription() {
    // Taking this lock waits for a push in progress, so after the return the old callback is
    // neither running nor stored.
    std::lock_guard<std::mutex> lock(device_->sub_mutex_);
    if (!device_->subscribed_.load()) return;
    device_->subscription_ = nullptr;
    device_->subscribed_.store(false);
}

std::vector<BrowseItem> FakeDriver::browse(const std::string&, int max_nodes,
                                           const std::atomic<bool>* cancel) {
    // online() locks mutex_ itself, so it has to come before the lock_guard below.
    if (!device_->online()) throw ConnectionError(kRefused);
    std::vector<BrowseItem> out;
    std::lock_guard<std::mutex> lock(device_->mutex_);
    // The map yields addresses in ascending order, so a limit of 2 over A, B and C returns A and
    // B. A cancel keeps the nodes gathered so far.
    for (const auto& [address, value] : device_->values_) {
        if (static_cast<int>(out.size()) >= max_nodes) break;
        if (cancel && cancel->load()) break;
        out.emplace_back(address, address);
    }
    return out;
}

Json FakeDriver::connection_info() {
    Json info = Json::object();
    info["driver"] = "FAKE";
    info["connected"] = connected_;
    return info;
}

void FakeDriver::announce_params(const Json& params) {
    config.params = params;
    params_changed();
}

DriverValue FakeDriver::do_read(const std::string& address, const std::string&, const Json&) {
    std::lock_guard<std::mutex> lock(device_->mutex_);
    if (!device_->online_) return DriverValue::failure(kReset);
    auto err = device_->read_errors_.find(address);
    if (err != device_->read_errors_.end()) return DriverValue::failure(err->second);
    auto it = device_->values_.find(address);
    return DriverValue(it == device_->values_.end() ? Json(0) : it->second, "GOOD");
}

std::vector<DriverValue> FakeDriver::do_read_many(const std::vector<ReadRequest>& tags) {
    device_->block_if_hung();
    FakeDevice::ms latency;
    int missing;
    {
        std::lock_guard<std::mutex> lock(device_->mutex_);
        latency = device_->read_latency_;
        missing = device_->short_answers_;
        device_->last_read_.clear();
        // Noted before the latency, so a test can see the addresses while the batch is still under
        // way; read_batches_ rises only afterwards.
        for (const auto& t : tags) device_->last_read_.push_back(t.address);
    }
    device_->sleep(latency);
    device_->read_batches_.fetch_add(1);
    // mutex_ must be free here because do_read locks it. Answers are then dropped from the end:
    // with 3 tags and 1 missing the first two remain, with 5 missing the result is empty.
    std::vector<DriverValue> out = BaseDriver::do_read_many(tags);
    while (missing-- > 0 && !out.empty()) out.pop_back();
    return out;
}

DriverValue FakeDriver::do_write(const std::string& address, const Json& value, const std::string&,
                                 const Json&) {
    device_->block_if_hung();
    FakeDevice::ms latency;
    {
        std::lock_guard<std::mutex> lock(device_->mutex_);
        latency = device_->write_latency_;
    }
    device_->sleep(latency);
    // Device state is looked at after the latency, so going offline in the meantime fails this
    // write.
    std::lock_guard<std::mutex> lock(device_->mutex_);
    if (!device_->online_) return DriverValue::failure(kReset);
    // Either an error text or a quality other than GOOD rejects the write. Nothing is stored or
    // recorded, and the answer carries the current value, or null for an unknown address, where a
    // read would give 0.
    if (!device_->write_error_.empty() || device_->write_quality_ != "GOOD") {
        auto it = device_->values_.find(address);
        return DriverValue(it == device_->values_.end() ? Json(nullptr) : it->second,
                           device_->write_quality_, "", device_->write_error_);
    }
    device_->values_[address] = value;
    device_->writes_.emplace_back(address, value);
    return DriverValue(value, "GOOD");
}

DriverClass fake_driver_class(const std::string& id, std::shared_ptr<FakeDevice> device,
                              DependencyStatus dependency, std::function<void(FakeDriver&)> on_connect) {
    DriverClass c;
    c.id = id;
    c.label = "Fake " + id;
    c.supports_browse = true;
    c.supports_write = true;
    c.dependency_status = [dependency] { return dependency; };
    // The captured shared_ptr keeps the device alive with the class, and each create builds a new
    // driver on that same device.
    c.create = [device, on_connect](const DeviceConfig& config) -> std::unique_ptr<BaseDriver> {
        auto d = std::make_unique<FakeDriver>(config, device);
        d->set_on_connect(on_connect);
        return d;
    };
    return c;
}

}  // namespace orva::test
