// Device worker, driven against the fake device:
//  - back-off, poll period and bad-cycle threshold rules;
//  - connect, poll and report with the nine statistics; thread name;
//  - a device without tags still checks its health every 2 s, and a failed check drops it;
//  - transport errors in consecutive cycles (short answers included) drop the connection
//    with the exact reason; other errors reset the count and leave the good-I/O time;
//  - reconnection timing and attempt numbers after a drop; forced errors repeat;
//  - writes wait for the connection and keep their order; a write for a tag that left the
//    device is reported as dropped; writes left at stop are reported as dropped;
//  - subscription accepted (no polling) or refused (polling);
//  - stop during a back-off ends at once with "STOPPED" last; driver params travel back.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "comm/device_worker.h"
#include "comm/driver_registry.h"
#include "core/base/clock.h"
#include "tests/comm/fake_driver.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

// Upper bound of every wait for the worker thread (it returns as soon as the state is
// reached): generous, so a loaded machine does not fail a test.
constexpr std::chrono::milliseconds kWait = 20s;
using test::FakeDevice;

// A snapshot the test replaces while the worker runs.
class SnapshotBox {
public:
    // Splits the rows into two lists in the same order, so a name and its row share a position.
    // The snapshot is built outside the lock, which covers just the swap, and a worker asking for
    // tags waits very little.
    void set(const std::vector<std::pair<std::string, Json>>& rows) {
        std::vector<std::string> names;
        std::vector<TagSnapshot::Row> ptrs;
        for (const auto& [name, row] : rows) {
            names.push_back(name);
            ptrs.push_back(std::make_shared<const Json>(row));
        }
        // Must come before the snapshot is made, because the row list is moved into it and is
        // empty here afterwards.
        auto index = TagSnapshotIndex::build(names, ptrs);
        std::lock_guard<std::mutex> lock(mutex_);
        // The number grows with each replacement (1 for the first set, 2 for the next), so two
        // snapshots with equal rows can still be told apart.
        ptr_ = std::make_shared<const TagSnapshot>(index, std::move(ptrs), ++generation_);
    }
    // The function holds a pointer to this box, so the box has to outlive the worker. A caller
    // gets its own shared pointer and keeps the old snapshot intact while set puts in a new one.
    TagSnapshotFn fn() {
        return [this] {
            std::lock_guard<std::mutex> lock(mutex_);
            return ptr_;
        };
    }

private:
    std::mutex mutex_;
    TagSnapshotPtr ptr_ = TagSnapshot::empty();
    std::uint64_t generation_ = 0;
};

// The poll time is Json and not a number, so that a test can also pass 0 or null and reach the
// fallback to the device's period.
Json tag_row(const std::string& device, const std::string& address, Json poll_ms = 50) {
    return Json{{"address", address}, {"type", "INT"}, {"driver", "FAKE"}, {"device_id", device},
                {"poll_ms", poll_ms}, {"value", 0}};
}

// The statistics are those sent with the status, so they still show that moment after the worker
// has gone on and changed its counters.
struct StatusEv {
    std::string state, message;
    Json stats;
};
// The flag tells the answer to a write from a polled or pushed value of the same tag. The
// callback's fourth argument is not kept.
struct TagEv {
    std::string name;
    Json value;
    std::string quality, error;
    bool write_result;
};

// Everything a worker reported, thread-safe.
class Recorder {
public:
    // The callbacks run while the test thread reads, so they append under the mutex. They keep a
    // pointer to this recorder, which must live until the worker has been joined.
    WorkerCallbacks callbacks() {
        WorkerCallbacks cb;
        cb.tag = [this](const std::string& n, const Json& v, const std::string& q, const std::string&,
                        const std::string& e, bool w) {
            std::lock_guard<std::mutex> lock(mutex_);
            tags_.push_back({n, v, q, e, w});
        };
        cb.status = [this](const std::string&, const std::string& s, const std::string& m, const Json& st) {
            std::lock_guard<std::mutex> lock(mutex_);
            statuses_.push_back({s, m, st});
        };
        cb.write_dropped = [this](const std::string& n, const std::string& r) {
            std::lock_guard<std::mutex> lock(mutex_);
            dropped_.emplace_back(n, r);
        };
        cb.params = [this](const std::string& d, const Json& p) {
            std::lock_guard<std::mutex> lock(mutex_);
            params_.emplace_back(d, p);
        };
        return cb;
    }
    // This getter and the next three return copies, so a test can walk a list without the lock
    // while the worker goes on adding to it.
    std::vector<StatusEv> statuses() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return statuses_;
    }
    std::vector<TagEv> tags() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return tags_;
    }
    std::vector<std::pair<std::string, std::string>> dropped() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return dropped_;
    }
    std::vector<std::pair<std::string, Json>> params() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return params_;
    }
    // Index of the first status (from `from`) with this state and message (any message
    // when empty), or -1.
    int find(const std::string& state, const std::string& message = "", std::size_t from = 0) const {
        // Searches one copy, so the list cannot change under the loop. The index it returns stays
        // valid for later copies, since statuses are just appended until clear is called.
        auto s = statuses();
        for (std::size_t i = from; i < s.size(); ++i) {
            if (s[i].state == state && (message.empty() || s[i].message == message)) return static_cast<int>(i);
        }
        return -1;
    }
    // With `from` set to an earlier status_count, older statuses are skipped. Without it, an ERROR
    // from before a drop would satisfy a wait for the ERROR that follows.
    bool wait_status(const std::string& state, const std::string& message = "",
                     std::chrono::milliseconds timeout = kWait, std::size_t from = 0) const {
        return FakeDevice::wait_for([&] { return find(state, message, from) >= 0; }, timeout);
    }
    std::size_t status_count() const { return statuses().size(); }
    // Meant for the time between two workers: it makes indexes and marks taken earlier
    // meaningless, and a running worker could add an event right after it.
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses_.clear();
        tags_.clear();
        dropped_.clear();
        params_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<StatusEv> statuses_;
    std::vector<TagEv> tags_;
    std::vector<std::pair<std::string, std::string>> dropped_;
    std::vector<std::pair<std::string, Json>> params_;
};

class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        device = std::make_shared<FakeDevice>();
        registry.register_driver(test::fake_driver_class("FAKE", device));
        config.device_id = "D1";
        config.name = "Prensa 1";
        config.driver = "FAKE";
        config.reconnect_ms = 100;
    }
    // Stops first and then frees a hung exchange, so the worker finds the stop request when the
    // call returns. Tests that have already joined and reset their worker skip this.
    void TearDown() override {
        if (worker) {
            worker->stop();
            device->release_hang();
            EXPECT_TRUE(worker->join_until(std::chrono::steady_clock::now() + 3s));
        }
    }
    // Uses the config, registry and snapshot as they stand at the call, so a test sets them up
    // before it. A test that starts several workers stops, joins and resets each one first,
    // because they share the recorder and the snapshot box.
    void start(bool manual_clock = false) {
        DeviceWorker::Options options;
        options.registry = &registry;
        // With this clock the worker's time stands still until the test calls advance, so periods
        // and delays can be checked to the millisecond. Without it the worker runs in real time.
        if (manual_clock) options.clock = clock.get();
        worker = DeviceWorker::create(config, snapshot.fn(), rec.callbacks(), options);
        worker->start();
    }

    std::shared_ptr<FakeDevice> device;
    DriverRegistry registry;
    DeviceConfig config;
    SnapshotBox snapshot;
    Recorder rec;
    // A fixed start instead of the current time makes the runs repeatable. The tests depend on
    // differences alone, so the clock need not be set back between cases.
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::hours(500000)));
    // Declared last so that it is destroyed first: its callbacks and options point to the
    // recorder, snapshot box, registry and clock above.
    std::shared_ptr<DeviceWorker> worker;
};

TEST(DeviceWorkerRules, BackoffDelays) {
    struct Case {
        Json reconnect_ms;
        std::vector<double> delays;  // for failures 1, 2, 3, ...
    };
    // The delay doubles with each failure and is capped at 15 s: 2000 ms gives 2, 4, 8, then 15
    // instead of 16. A base below 0.5 s is raised to it, and the doubling ends at the fifth
    // failure, so 300 ms stays at 0.5 x 16 = 8 s. Zero, null and text count as 1 s.
    const Case cases[] = {
        {2000, {2, 4, 8, 15, 15}},
        {300, {0.5, 1, 2, 4, 8, 8}},
        {0, {1, 2, 4, 8, 15}},
        {nullptr, {1, 2, 4, 8, 15}},
        {"abc", {1, 2, 4}},
        {20000, {15, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(compact_json(c.reconnect_ms));
        for (std::size_t i = 0; i < c.delays.size(); ++i) {
            // Failures are counted from 1, so the first entry of the list belongs to failure 1 and
            // is the undoubled base.
            EXPECT_DOUBLE_EQ(DeviceWorker::backoff_delay(c.reconnect_ms, static_cast<int>(i) + 1), c.delays[i]);
        }
    }
}

TEST(DeviceWorkerRules, PollPeriodAndThreshold) {
    struct Period {
        Json tag, device;
        std::int64_t ms;
    };
    // The tag's period wins unless it is 0 or null, then the device's, then 500 ms. The floor of
    // 50 ms applies after that choice: a tag with 10 on a device with 1000 gives 50, not 1000.
    const Period periods[] = {
        {0, 20, 50}, {0, 0, 500}, {nullptr, 0, 500}, {200, 20, 200}, {10, 1000, 50}, {0, 1000, 1000},
    };
    for (const Period& p : periods) {
        SCOPED_TRACE(compact_json(p.tag) + " / " + compact_json(p.device));
        EXPECT_EQ(DeviceWorker::poll_period_ms(p.tag, p.device), p.ms);
    }
    struct Threshold {
        Json params;
        std::int64_t n;
    };
    // Zero counts as not set and gives the default of 2, as text does, while a negative number is
    // a real value and is raised to 1.
    const Threshold thresholds[] = {
        {Json::object(), 2},
        {Json{{"bad_cycles_before_reconnect", 0}}, 2},
        {Json{{"bad_cycles_before_reconnect", -3}}, 1},
        {Json{{"bad_cycles_before_reconnect", 5}}, 5},
        {Json{{"bad_cycles_before_reconnect", "x"}}, 2},
    };
    for (const Threshold& t : thresholds) {
        SCOPED_TRACE(compact_json(t.params));
        EXPECT_EQ(DeviceWorker::bad_cycle_threshold(t.params), t.n);
    }
}

// The OS names of this process's threads.
std::vector<std::string> thread_names() {
    std::vector<std::string> out;
    // Linux lists a process's threads in this directory, one entry for each thread id. If it
    // cannot be opened the result is empty, and a caller looking for a name fails its check.
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* e = readdir(dir)) {
            if (e->d_name[0] == '.') continue;
            // A thread may end between the listing and this open. The read then fails and an empty
            // name is added, which matches nothing.
            std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(f, name);
            out.push_back(name);
        }
        closedir(dir);
    }
    return out;
}

TEST_F(WorkerTest, ConnectsPollsAndReportsStatistics) {
    device->set_value("A1", 11);
    device->set_value("A2", 22);
    // The third row belongs to another device. It is there to show that the worker picks its own
    // tags: the batch checked below holds A1 and A2 but not A9.
    snapshot.set({{"T1", tag_row("D1", "A1")}, {"T2", tag_row("D1", "A2")}, {"X", tag_row("D2", "A9")}});
    start();
    ASSERT_TRUE(rec.wait_status("CONNECTED"));
    ASSERT_TRUE(FakeDevice::wait_for([&] { return rec.tags().size() >= 2; }, kWait));

    const auto s = rec.statuses();
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[0].state, "STARTING");
    EXPECT_EQ(s[0].message, "");
    EXPECT_EQ(s[1].state, "CONNECTING");
    EXPECT_EQ(s[1].message, "Conectando al dispositivo…");
    EXPECT_EQ(s[2].state, "CONNECTED");
    EXPECT_EQ(s[2].message, "Adquisición: POLLING");
    std::vector<std::string> keys;
    for (auto it = s[2].stats.begin(); it != s[2].stats.end(); ++it) keys.push_back(it.key());
    // The order is checked as well as the names, because Json keeps its keys in the order they
    // were inserted.
    EXPECT_EQ(keys, (std::vector<std::string>{"read_count", "write_count", "error_count", "uptime_s",
                                              "subscription", "connect_failures", "reconnect_count",
                                              "consecutive_bad_cycles", "last_good_io_age_s"}));
    // There is no age before the first good exchange. Connecting counts as one, so the CONNECTED
    // status already carries a number although no tag has been read.
    EXPECT_EQ(s[0].stats["last_good_io_age_s"], nullptr);
    EXPECT_TRUE(s[2].stats["last_good_io_age_s"].is_number());
    EXPECT_EQ(s[2].stats["subscription"], false);

    const auto t = rec.tags();
    EXPECT_EQ(t[0].name, "T1");
    EXPECT_EQ(t[0].value, 11);
    EXPECT_EQ(t[0].quality, "GOOD");
    EXPECT_FALSE(t[0].write_result);
    EXPECT_EQ(t[1].name, "T2");
    EXPECT_EQ(device->last_read(), (std::vector<std::string>{"A1", "A2"}));  // one batch

    EXPECT_EQ(worker->thread_name(), "ORVA-Prensa 1");
    // Looks for the name in the system too, not just in the worker's own answer. Linux keeps at
    // most 15 bytes of a thread name, and this one has 13.
    const auto names = thread_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "ORVA-Prensa 1"), names.end());

    // Polled again at the tag period.
    const int batches = device->read_batches();
    EXPECT_TRUE(FakeDevice::wait_for([&] { return device->read_batches() >= batches + 2; }, kWait));
    // Tags are counted here, not batches. At least one batch was done before and two more have
    // begun, so at least two have returned: 2 x 2 tags = 4.
    EXPECT_GE(worker->stats()["read_count"].get<std::int64_t>(), 4);
}

TEST_F(WorkerTest, PollPeriodFollowsTheClock) {
    struct Case {
        Json tag_poll, device_poll;
        int period_ms;
    };
    const Case cases[] = {{0, 20, 50}, {0, 0, 500}, {120, 20, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period_ms);
        device = std::make_shared<FakeDevice>();
        // Registering the same name again replaces the driver class, so the next worker talks to
        // the new device, whose batch count starts at 0.
        registry.register_driver(test::fake_driver_class("FAKE", device));
        config.poll_ms = c.device_poll;
        snapshot.set({{"T1", tag_row("D1", "A1", c.tag_poll)}});
        start(true);
        // The first read follows the connection without any advance of the clock, and the period
        // runs from there.
        ASSERT_TRUE(FakeDevice::wait_for([&] { return device->read_batches() == 1; }, kWait));
        // One millisecond short of the period: for the first case the clock stands at 49 ms with
        // no second read, and the step to 50 ms brings it.
        clock->advance(std::chrono::milliseconds(c.period_ms - 1));
        // Real time, not the manual clock: it gives the worker the chance to make a wrong early
        // read, which the next check would catch.
        std::this_thread::sleep_for(80ms);
        EXPECT_EQ(device->read_batches(), 1);
        clock->advance(1ms);
        EXPECT_TRUE(FakeDevice::wait_for([&] { return device->read_batches() == 2; }, kWait));
        worker->stop();
        ASSERT_TRUE(worker->join_until(std::chrono::steady_clock::now() + 2s));
        worker.reset();
    }
}

TEST_F(WorkerTest, DeviceWithoutTagsChecksHealthEveryTwoSeconds) {
    start(true);
    ASSERT_TRUE(rec.wait_status("CONNECTED", "Adquisición: POLLING"));
    const int checks = device->health_checks();  // the one made by connecting
    clock->advance(1900ms);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(device->health_checks(), checks);
    clock->advance(100ms);
    ASSERT_TRUE(FakeDevice::wait_for([&] { return device->health_checks() == checks + 1; }, kWait));
    // With no tags due, the driver is not called with an empty batch. The health check is the sole
    // traffic.
    EXPECT_EQ(device->read_batches(), 0);

    // A failed check drops the connection with its reason.
    device->set_online(false);
    clock->advance(2s);
    ASSERT_TRUE(rec.wait_status("DISCONNECTED", "Driver reportó desconexión."));
    // Takes the statistics from the event itself, so they are those of the drop and not of a later
    // reconnection attempt.
    const auto s = rec.statuses()[static_cast<std::size_t>(rec.find("DISCONNECTED"))];
    EXPECT_EQ(s.stats["reconnect_count"], 1);
    EXPECT_EQ(s.stats["error_count"], 1);
}

TEST_F(WorkerTest, RepeatedTransportErrorsDropTheConnection) {
    struct Case {
        const char* what;
        std::function<void(FakeDevice&)> script;
        std::string reason;
    };
    // In the first case A1 reads well, so one failed tag is enough to make a cycle bad, and the
    // upper-case text shows that transport errors are recognised in any case. In the second the
    // driver returns too few results, and the missing one counts as a transport error.
    const Case cases[] = {
        {"one good, one refused",
         [](FakeDevice& d) { d.set_read_error("A2", "Socket: CONNECTION REFUSED by 127.0.0.1"); },
         "Fallo de transporte repetido (2 ciclos): Socket: CONNECTION REFUSED by 127.0.0.1"},
        {"short answers", [](FakeDevice& d) { d.set_short_answers(1); },
         "Fallo de transporte repetido (2 ciclos): Respuesta incompleta del driver."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        device = std::make_shared<FakeDevice>();
        registry.register_driver(test::fake_driver_class("FAKE", device));
        rec.clear();
        // The fault is in place before the start, so the first cycle is already bad and the count
        // goes 1, 2 without a good cycle between.
        c.script(*device);
        snapshot.set({{"T1", tag_row("D1", "A1")}, {"T2", tag_row("D1", "A2")}});
        start();
        ASSERT_TRUE(rec.wait_status("DISCONNECTED"));
        const auto s = rec.statuses()[static_cast<std::size_t>(rec.find("DISCONNECTED"))];
        EXPECT_EQ(s.message, c.reason);
        EXPECT_EQ(s.stats["consecutive_bad_cycles"], 2);
        EXPECT_EQ(s.stats["reconnect_count"], 1);
        // The default threshold is 2, so the second bad cycle ends the connection and no third
        // read goes out on it.
        EXPECT_EQ(device->read_batches(), 2);
        // The bad result still reached the table, padded where the driver fell short.
        const auto t = rec.tags();
        ASSERT_GE(t.size(), 2u);
        EXPECT_EQ(t[1].name, "T2");
        EXPECT_EQ(t[1].quality, "BAD");
        worker->stop();
        ASSERT_TRUE(worker->join_until(std::chrono::steady_clock::now() + 2s));
        worker.reset();
    }
}

TEST_F(WorkerTest, PlainErrorsResetTheCountAndKeepTheGoodIoTime) {
    device->set_read_error("A1", "Illegal data address");
    device->set_read_error("A2", "Illegal data value");
    snapshot.set({{"T1", tag_row("D1", "A1")}, {"T2", tag_row("D1", "A2")}});
    start(true);
    ASSERT_TRUE(FakeDevice::wait_for([&] { return device->read_batches() == 1; }, kWait));
    // One read came with the connection and four follow, 250 ms apart: 5 batches x 2 tags = 10
    // reads, all failed, and 4 x 250 ms = 1.0 s since connecting.
    for (int i = 0; i < 4; ++i) {
        const int before = device->read_batches();
        clock->advance(250ms);
        // Waits for the batch before the clock moves on. Two advances in a row could fall into one
        // poll and leave the total short of 10.
        ASSERT_TRUE(FakeDevice::wait_for([&] { return device->read_batches() > before; }, kWait));
    }
    // The batch is counted when the driver is called; the statistics follow when it returns.
    ASSERT_TRUE(FakeDevice::wait_for([&] { return worker->stats()["read_count"] == 10; }, kWait));
    const Json st = worker->stats();
    // The device did answer, even if with an error, so the link is taken as up. Five failing
    // cycles, well past the threshold of 2, cause no drop.
    EXPECT_EQ(st["consecutive_bad_cycles"], 0);
    EXPECT_EQ(st["last_good_io_age_s"], 1.0);  // the connection was the last good exchange
    EXPECT_EQ(st["error_count"], 10);
    EXPECT_EQ(st["read_count"], 10);
    EXPECT_EQ(rec.find("DISCONNECTED"), -1);
}

TEST_F(WorkerTest, ReconnectTimingAndAttemptNumbers) {
    // A single bad cycle is now enough, so the drop comes at the first poll after the device goes
    // away, 50 ms later.
    config.params = Json{{"bad_cycles_before_reconnect", 1}};
    snapshot.set({{"T1", tag_row("D1", "A1")}});
    start(true);
    ASSERT_TRUE(FakeDevice::wait_for([&] { return device->read_batches() == 1; }, kWait));
    device->set_online(false);
    clock->advance(50ms);
    ASSERT_TRUE(rec.wait_status("DISCONNECTED",
                                "Fallo de transporte repetido (1 ciclos): Connection reset by peer"));
    // The first connection has already reported CONNECTING and CONNECTED. The waits below start
    // from here so that those do not match.
    const std::size_t mark = rec.status_count();

    // reconnect_ms 100: the next attempt comes 0.25 s after the drop.
    clock->advance(249ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rec.find("CONNECTING", "", mark), -1);
    clock->advance(1ms);
    ASSERT_TRUE(rec.wait_status("CONNECTING", "Reintentando conexión · intento 2", kWait, mark));
    // The drop counts as the first failure, hence attempt 2 above. The base of 100 ms is raised to
    // 0.5 s, so this second failure gives 1.0 s and the third 2.0 s.
    ASSERT_TRUE(rec.wait_status("ERROR", "Connection refused · nuevo intento en 1.0 s", kWait, mark));
    clock->advance(1s);
    ASSERT_TRUE(rec.wait_status("CONNECTING", "Reintentando conexión · intento 3", kWait, mark));
    ASSERT_TRUE(rec.wait_status("ERROR", "Connection refused · nuevo intento en 2.0 s", kWait, mark));

    device->set_online(true);
    clock->advance(2s);
    ASSERT_TRUE(rec.wait_status("CONNECTED", "", kWait, mark));
    // A successful connection clears the failures. The reconnect count goes up once for the drop,
    // not for each of the three attempts that followed.
    EXPECT_EQ(worker->stats()["connect_failures"], 0);
    EXPECT_EQ(worker->stats()["reconnect_count"], 1);
}

TEST_F(WorkerTest, FailedAttemptsAreReportedEveryTime) {
    config.reconnect_ms = 20000;  // capped at 15 s: the same text each time
    device->set_confirm_connection(false);
    start(true);
    const std::string text = "El driver no confirmó conexión. · nuevo intento en 15.0 s";
    ASSERT_TRUE(rec.wait_status("ERROR", text));
    clock->advance(15s);
    // The identical text has to arrive twice, so a repeated status is not held back as a
    // duplicate. The count then rests at 2, because a third attempt needs the clock to move again.
    ASSERT_TRUE(FakeDevice::wait_for([&] {
        int n = 0;
        for (const auto& s : rec.statuses()) n += s.message == text;
        return n == 2;
    }, kWait));
    EXPECT_EQ(worker->stats()["connect_failures"], 2);
    EXPECT_EQ(worker->stats()["error_count"], 2);
    EXPECT_GE(device->disconnects(), 2);  // each failed attempt closes what it opened
}

TEST_F(WorkerTest, UnknownOrMissingDriverRetriesWithoutBackoff) {
    struct Case {
        const char* driver;
        const char* state;
        const char* message;
    };
    registry.register_driver(test::fake_driver_class("NOLIB", device, {false, "libnolib no disponible: x"}));
    // Neither message carries the "nuevo intento" ending, since these failures use no growing
    // delay. The unavailable driver passes its own reason on as the status text.
    const Case cases[] = {{"ghost", "ERROR", "Driver no registrado: ghost"},
                          {"NOLIB", "MISSING_DRIVER", "libnolib no disponible: x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.driver);
        rec.clear();
        config.driver = c.driver;
        start();
        // CONNECTING and the failure alternate, about every 0.15 s, none held back.
        ASSERT_TRUE(FakeDevice::wait_for([&] { return rec.status_count() >= 7; }, 3s));
        const auto s = rec.statuses();
        // Index 0 is STARTING. After it come the pairs 1-2, 3-4 and 5-6, which is why seven
        // statuses are awaited above.
        for (std::size_t i = 1; i + 1 < 7; i += 2) {
            EXPECT_EQ(s[i].state, "CONNECTING");
            EXPECT_EQ(s[i].message, "Conectando al dispositivo…");
            EXPECT_EQ(s[i + 1].state, c.state);
            EXPECT_EQ(s[i + 1].message, c.message);
        }
        // The failure is found before any driver is opened, so the device sees no connection
        // attempt at all.
        EXPECT_EQ(device->connects(), 0);
        worker->stop();
        ASSERT_TRUE(worker->join_until(std::chrono::steady_clock::now() + 2s));
        worker.reset();
    }
}

TEST_F(WorkerTest, WritesWaitForTheConnectionAndKeepTheirOrder) {
    device->set_online(false);
    snapshot.set({{"T1", tag_row("D1", "A1")}, {"T2", tag_row("D1", "A2")}, {"X", tag_row("D2", "A9")}});
    start();
    ASSERT_TRUE(rec.wait_status("ERROR"));
    worker->request_write("T1", 5);
    worker->request_write("T2", 6);
    // A second write to T1 on purpose: both values must reach the device, 5 first and 7 last, so
    // writes to one tag are not merged into the newest.
    worker->request_write("T1", 7);
    worker->request_write("X", 1);  // another device's tag
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(device->writes().empty());

    device->set_online(true);
    ASSERT_TRUE(FakeDevice::wait_for([&] { return device->writes().size() == 3; }, 3s));
    EXPECT_EQ(device->writes(), (std::vector<std::pair<std::string, Json>>{{"A1", 5}, {"A2", 6}, {"A1", 7}}));
    std::vector<TagEv> answers;
    ASSERT_TRUE(FakeDevice::wait_for([&] {
        // Each try gets the whole list again, so the answers are collected from scratch. The flag
        // leaves out polls of T1 and T2, which report under the same names.
        answers.clear();
        for (const auto& t : rec.tags()) {
            if (t.write_result) answers.push_back(t);
        }
        return answers.size() == 3;
    }, kWait));
    EXPECT_EQ(answers[0].name, "T1");
    EXPECT_EQ(answers[0].value, 5);
    EXPECT_EQ(answers[0].quality, "GOOD");
    EXPECT_EQ(answers[2].value, 7);
    ASSERT_EQ(rec.dropped().size(), 1u);
    EXPECT_EQ(rec.dropped()[0].first, "X");
    // Just the writes sent to the device count. The dropped one for X does not.
    EXPECT_EQ(worker->stats()["write_count"], 3);
}

TEST_F(WorkerTest, FailedWriteCountsAsErrorAndTransportFailureReconnects) {
    // A period of 5 s keeps polls out of the way after the first read, so the counters below
    // change through the writes alone.
    snapshot.set({{"T1", tag_row("D1", "A1", 5000)}});
    start();
    ASSERT_TRUE(rec.wait_status("CONNECTED"));
    // The answer has quality GOOD and still an error text. The text is what makes it count as an
    // error, and as it names no transport fault the connection stays.
    device->fail_writes("WRITE VERIFY FAILED: leído 3", "GOOD");
    worker->request_write("T1", 4);
    ASSERT_TRUE(FakeDevice::wait_for([&] { return worker->stats()["write_count"] == 1; }, kWait));
    EXPECT_EQ(worker->stats()["error_count"], 1);
    EXPECT_EQ(rec.find("DISCONNECTED"), -1);

    device->fail_writes("Write failed: broken pipe");
    worker->request_write("T1", 5);
    // A transport failure in a write drops the connection at once, with its own text. The
    // two-cycle threshold and its "Fallo de transporte repetido" prefix belong to polling.
    ASSERT_TRUE(rec.wait_status("DISCONNECTED", "Write failed: broken pipe"));
}

TEST_F(WorkerTest, WritesLeftAtStopAreReportedAsDropped) {
    device->set_online(false);
    snapshot.set({{"T1", tag_row("D1", "A1")}});
    start();
    ASSERT_TRUE(rec.wait_status("ERROR"));
    worker->request_write("T1", 5);
    worker->stop();
    // The thread must have ended before the list is read, because the worker reports its leftover
    // writes on the way out.
    ASSERT_TRUE(worker->join_until(std::chrono::steady_clock::now() + 2s));
    ASSERT_EQ(rec.dropped().size(), 1u);
    EXPECT_EQ(rec.dropped()[0].first, "T1");
    EXPECT_EQ(rec.dropped()[0].second, "Escritura descartada: comunicación detenida.");
    EXPECT_TRUE(device->writes().empty());
    worker.reset();
}

TEST_F(WorkerTest, SubscriptionAcceptedOrRefused) {
    struct Case {
        bool accept;
        const char* message;
    };
    const Case cases[] = {{true, "Adquisición: SUBSCRIPTION"}, {false, "Adquisición: POLLING"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        device = std::make_shared<FakeDevice>();
        registry.register_driver(test::fake_driver_class("FAKE", device));
        rec.clear();
        device->set_accept_subscription(c.accept);
        // The odd capitals show that the mode is compared without regard to case. The device still
        // decides: a refusal falls back to polling.
        config.params = Json{{"mode", "SubScription"}};
        snapshot.set({{"T1", tag_row("D1", "A1")}});
        start();
        ASSERT_TRUE(rec.wait_status("CONNECTED", c.message));
        // More than two poll periods of 50 ms, so a worker that polled in spite of its
        // subscription would show at least one batch.
        std::this_thread::sleep_for(120ms);
        if (c.accept) {
            EXPECT_EQ(device->read_batches(), 0);
            EXPECT_EQ(worker->stats()["subscription"], true);
            // The push names the tag, not its address, and reaches the recorder as an ordinary
            // value without the write flag.
            ASSERT_TRUE(device->push("T1", 42));
            ASSERT_TRUE(FakeDevice::wait_for([&] { return !rec.tags().empty(); }, kWait));
            EXPECT_EQ(rec.tags()[0].value, 42);
            EXPECT_FALSE(rec.tags()[0].write_result);
            // A transport failure pushed by the server drops the connection.
            ASSERT_TRUE(device->push("T1", nullptr, "BAD", "Session timeout"));
            // One pushed transport error is enough, with no count of bad cycles, and the drop also
            // ends the subscription on the device.
            ASSERT_TRUE(rec.wait_status("DISCONNECTED", "Session timeout"));
            EXPECT_FALSE(device->subscribed());
        } else {
            EXPECT_GE(device->read_batches(), 1);
        }
        worker->stop();
        ASSERT_TRUE(worker->join_until(std::chrono::steady_clock::now() + 2s));
        worker.reset();
    }
}

TEST_F(WorkerTest, StopDuringBackoffEndsAtOnce) {
    config.reconnect_ms = 2000;
    device->set_online(false);
    start();
    ASSERT_TRUE(rec.wait_status("ERROR", "Connection refused · nuevo intento en 2.0 s"));
    const auto t0 = std::chrono::steady_clock::now();
    worker->stop();
    // The bound equals the back-off, so the join alone would not prove an early end. The 200 ms
    // check does: the stop must wake the worker from its wait.
    ASSERT_TRUE(worker->join_until(t0 + 2s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 200ms);
    EXPECT_EQ(rec.statuses().back().state, "STOPPED");
    EXPECT_EQ(rec.statuses().back().message, "");
    // The driver object is gone once the thread has ended, so a stopped worker holds no connection
    // open.
    EXPECT_EQ(device->drivers_alive(), 0);
    worker.reset();
}

TEST_F(WorkerTest, DriverParamsTravelBack) {
    // Registers the driver again with a hook that adds a key to the driver's parameters and
    // announces them, as a driver does that has learnt how to reach its device.
    registry.register_driver(test::fake_driver_class("FAKE", device, {true, ""}, [](test::FakeDriver& d) {
        Json p = d.config.params;
        p["_last_good_connection_profile"] = "RACK_SLOT";
        d.announce_params(p);
    }));
    config.params = Json{{"host", "127.0.0.1"}};
    start();
    ASSERT_TRUE(rec.wait_status("CONNECTED"));
    // Read without a further wait, so the parameters have to be reported before CONNECTED is.
    const auto p = rec.params();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].first, "D1");
    // The whole set travels back, not just the change: the host is kept and the new key comes
    // after it, in insertion order.
    EXPECT_EQ(compact_json(p[0].second), R"({"host":"127.0.0.1","_last_good_connection_profile":"RACK_SLOT"})");
}

}  // namespace
}  // namespace orva
