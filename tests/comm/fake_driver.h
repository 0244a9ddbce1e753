// A scriptable fake device and its driver class, for tests of the worker, the manager and
// anything built on them.
//
//   auto dev = std::make_shared<FakeDevice>();
//   registry.register_driver(fake_driver_class("FAKE", dev));
//   dev->set_online(false);            // the peer disappears: connects are refused,
//                                      // reads fail with a transport error
//   dev->set_read_latency(100ms);      // every read_many takes this long
//   dev->hang_for(4s);                 // the next exchanges block (until release_hang())
//   dev->fail_writes("Illegal data address");   // writes answer "BAD" with that text
//   dev->push("T1", 5);                // a subscription value from the fake's own thread
//
// Every setter is thread-safe and takes effect at the next driver call; drivers built by
// workers at each connection all talk to the same FakeDevice.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comm/base_driver.h"
#include "comm/driver_registry.h"

namespace orva::test {

class FakeDevice {
public:
    using ms = std::chrono::milliseconds;

    // Reachability. Offline: connect throws "Connection refused", is_connected is false,
    // reads and writes fail with "Connection reset by peer".
    void set_online(bool online);
    bool online() const;
    // connect throws this text (empty: no failure).
    void set_connect_error(std::string error);
    // What is_connected answers right after a successful connect.
    void set_confirm_connection(bool confirm);

    void set_connect_latency(ms d);
    void set_read_latency(ms d);
    void set_write_latency(ms d);
    // Every call into the driver blocks for `d`, or until release_hang().
    void hang_for(ms d);
    void release_hang();

    // Reads of this address answer "BAD" with the error (empty error: clear the entry).
    void set_read_error(const std::string& address, std::string error);
    // read_many answers this many results fewer than asked.
    void set_short_answers(int missing);
    // Writes answer with this quality and error and do not store (empty error and "GOOD":
    // normal writes).
    void fail_writes(std::string error, std::string quality = "BAD");

    // The values of the device, by address; unknown addresses read 0.
    void set_value(const std::string& address, const Json& value);
    Json value(const std::string& address) const;

    // Subscriptions: accepted or refused at start_subscription.
    void set_accept_subscription(bool accept);
    bool subscribed() const;
    // Calls the active subscription callback on a thread of the fake; false without one.
    bool push(const std::string& tag, const Json& value, const std::string& quality = "GOOD",
              const std::string& error = "");

    // Counters.
    int connects() const { return connects_.load(); }
    int disconnects() const { return disconnects_.load(); }
    int read_batches() const { return read_batches_.load(); }
    int health_checks() const { return health_checks_.load(); }
    // Calls that found the device hung and waited.
    int hung_calls() const { return hung_calls_.load(); }
    int drivers_alive() const { return drivers_alive_.load(); }
    // Writes that reached the device: (address, value), in order.
    std::vector<std::pair<std::string, Json>> writes() const;
    // The addresses of the last read_many.
    std::vector<std::string> last_read() const;

    // Waits until `pred` holds (checked every millisecond) or the timeout passes.
    static bool wait_for(const std::function<bool()>& pred, ms timeout);

private:
    friend class FakeDriver;
    void block_if_hung();
    void sleep(ms d);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool online_ = true;
    std::string connect_error_;
    bool confirm_ = true;
    ms connect_latency_{0}, read_latency_{0}, write_latency_{0};
    std::optional<std::chrono::steady_clock::time_point> hang_until_;
    std::map<std::string, std::string> read_errors_;
    int short_answers_ = 0;
    std::string write_error_;
    std::string write_quality_ = "GOOD";
    std::map<std::string, Json> values_;
    bool accept_subscription_ = false;
    std::vector<std::pair<std::string, Json>> writes_;
    std::vector<std::string> last_read_;

    std::mutex sub_mutex_;  // held while a subscription callback runs
    SubscriptionCallback subscription_;
    std::atomic<bool> subscribed_{false};

    std::atomic<int> hung_calls_{0};
    std::atomic<int> connects_{0}, disconnects_{0}, read_batches_{0}, health_checks_{0},
        drivers_alive_{0};
};

class FakeDriver : public BaseDriver {
public:
    static constexpr const char* DRIVER_ID = "FAKE";
    static constexpr const char* LABEL = "Fake";
    static constexpr bool SUPPORTS_BROWSE = true;
    static constexpr bool SUPPORTS_WRITE = true;

    FakeDriver(DeviceConfig config, std::shared_ptr<FakeDevice> device);
    ~FakeDriver() override;

    bool connect() override;
    void disconnect() override;
    bool is_connected() override;
    bool start_subscription(const std::vector<SubscriptionItem>& tags, SubscriptionCallback callback,
                            int publishing_ms) override;
    void stop_subscription() override;
    // One node per stored value; throws the connect error when offline.
    std::vector<BrowseItem> browse(const std::string& root, int max_nodes,
                                   const std::atomic<bool>* cancel) override;
    Json connection_info() override;

    // Lets a test announce changed params, as a driver that learned a setting does.
    void announce_params(const Json& params);
    void set_on_connect(std::function<void(FakeDriver&)> hook) { on_connect_ = std::move(hook); }

protected:
    DriverValue do_read(const std::string& address, const std::string& data_type,
                        const Json& meta) override;
    DriverValue do_write(const std::string& address, const Json& value, const std::string& data_type,
                         const Json& meta) override;
    std::vector<DriverValue> do_read_many(const std::vector<ReadRequest>& tags) override;

private:
    std::shared_ptr<FakeDevice> device_;
    std::function<void(FakeDriver&)> on_connect_;
    bool connected_ = false;
};

// A driver class `id` whose instances talk to `device`. `on_connect` (optional) runs inside
// each connect, on the connecting thread, with the driver.
DriverClass fake_driver_class(const std::string& id, std::shared_ptr<FakeDevice> device,
                              DependencyStatus dependency = {true, ""},
                              std::function<void(FakeDriver&)> on_connect = {});

}  // namespace orva::test
