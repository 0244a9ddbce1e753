// The Arduino driver under a device worker, against the scripted board on a socat pair:
//  - AUTO search (through an injected port list) connects and polls with one GETALL;
//  - a queued write reaches the board and answers the board's value as the write result;
//  - unplugging the board drops the connection, and plugging it back reconnects;
//  - a board that goes silent with the port still open is dropped and reconnected.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "comm/device_worker.h"
#include "comm/driver_registry.h"
#include "comm/drivers/arduino_driver.h"
#include "tests/comm/drivers/arduino_test_peer.h"
#include "tests/support/temp_dir.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

// One tag report as the callback delivered it, minus the unnamed fourth argument; `write_result`
// tells the answer to a write from a poll value.
struct Seen {
    std::string name;
    Json value;
    std::string quality;
    std::string error;
    bool write_result;
};

// What the worker reported, for waiting on from the test thread.
class Recorder {
public:
    // The lambdas keep a bare `this`, so the recorder must outlive the worker that holds them. The
    // fixture ensures this by joining the worker in TearDown and declaring `rec` before `worker`.
    WorkerCallbacks callbacks() {
        WorkerCallbacks cb;
        cb.tag = [this](const std::string& name, const Json& value, const std::string& quality,
                        const std::string&, const std::string& error, bool write_result) {
            std::lock_guard<std::mutex> g(mutex_);
            tags_.push_back({name, value, quality, error, write_result});
            cv_.notify_all();
        };
        cb.status = [this](const std::string&, const std::string& state, const std::string& message,
                           const Json&) {
            std::lock_guard<std::mutex> g(mutex_);
            states_.emplace_back(state, message);
            cv_.notify_all();
        };
        return cb;
    }

    // Waits for a state reported after position `from` of the state list; its position.
    std::size_t wait_state(const std::string& state, std::size_t from = 0, std::chrono::milliseconds t = 8s) {
        std::unique_lock<std::mutex> g(mutex_);
        std::size_t found = SIZE_MAX;
        // The predicate scans the whole history from `from` (that position included), not just the
        // latest state, so a state that came and went before the call is still found. With
        // STARTING, CONNECTING, CONNECTED recorded, waiting for "CONNECTED" from 0 returns 2; a
        // time-out leaves SIZE_MAX.
        cv_.wait_for(g, t, [&] {
            for (std::size_t i = from; i < states_.size(); ++i) {
                if (states_[i].first == state) {
                    found = i;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Waits for a tag result after position `from` that passes `pred`.
    bool wait_tag(const std::function<bool(const Seen&)>& pred, std::size_t from = 0,
                  std::chrono::milliseconds t = 8s) {
        std::unique_lock<std::mutex> g(mutex_);
        // `pred` runs with `mutex_` held, so it must not call back into this recorder: the mutex
        // is not recursive.
        return cv_.wait_for(g, t, [&] {
            for (std::size_t i = from; i < tags_.size(); ++i) {
                if (pred(tags_[i])) return true;
            }
            return false;
        });
    }

    // Serves as a mark: taken before an action and passed as `from`, it makes `wait_tag` ignore
    // all results recorded earlier.
    std::size_t tag_count() {
        std::lock_guard<std::mutex> g(mutex_);
        return tags_.size();
    }
    std::size_t state_count() {
        std::lock_guard<std::mutex> g(mutex_);
        return states_.size();
    }
    // An index past the end, SIZE_MAX from a timed-out wait included, gives an empty string.
    std::string message_at(std::size_t i) {
        std::lock_guard<std::mutex> g(mutex_);
        return i < states_.size() ? states_[i].second : std::string();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Seen> tags_;
    std::vector<std::pair<std::string, std::string>> states_;
};

Json tag_row(const std::string& address, const std::string& type) {
    return Json{{"address", address}, {"type", type},  {"driver", "ARDUINO_NATIVE"},
                {"device_id", "ARD1"},  {"poll_ms", 50}, {"value", nullptr}};
}

class ArduinoWorkerTest : public ::testing::Test {
protected:
    // A failed ASSERT here returns early and leaves `worker` null, which TearDown has to allow
    // for.
    void SetUp() override {
        ASSERT_TRUE(pty.running());
        ASSERT_TRUE(board.wait_open());
        // AUTO search offers only the test's port (ptys are not enumerated anyway).
        const std::string path = pty.hmi_path;
        DriverClass cls = driver_class<ArduinoNativeDriver>();
        // Only the factory is replaced; the rest of the driver class stays as registered normally.
        // `path` is captured by value because both lambdas can run after SetUp has returned.
        cls.create = [path](const DeviceConfig& c) -> std::unique_ptr<BaseDriver> {
            return std::make_unique<ArduinoNativeDriver>(
                c, [path] { return std::vector<ArduinoPortInfo>{{path, "USB Serial", "", "", ""}}; });
        };
        registry.register_driver(cls);

        config.device_id = "ARD1";
        config.name = "Placa";
        config.driver = "ARDUINO_NATIVE";
        config.reconnect_ms = 100;
        // Short time-outs and no start-up delay let a drop and a reconnect fit within the
        // recorder's 8 s waits.
        config.params = {{"port", "AUTO"},          {"startup_delay_ms", 0},     {"timeout_s", 0.5},
                         {"handshake_timeout_s", 0.5}, {"request_timeout_s", 0.3}, {"browse_timeout_s", 0.5}};
        std::vector<std::string> names = {"Temp", "Marcha"};
        // Rows pair with `names` by position: "Temp" reads address "temperatura", "Marcha" reads
        // "marcha".
        std::vector<TagSnapshot::Row> rows = {std::make_shared<const Json>(tag_row("temperatura", "REAL")),
                                              std::make_shared<const Json>(tag_row("marcha", "BOOL"))};
        auto index = TagSnapshotIndex::build(names, rows);
        // `rows` is moved only now because building the index above still needed it.
        snapshot = std::make_shared<const TagSnapshot>(index, std::move(rows), 1);

        DeviceWorker::Options options;
        options.registry = &registry;
        TagSnapshotPtr snap = snapshot;
        worker = DeviceWorker::create(config, [snap] { return snap; }, rec.callbacks(), options);
        worker->start();
    }
    void TearDown() override {
        if (worker) {
            // Stop only asks; the join must follow before the fixture's members go, since the
            // worker uses `registry` and `rec` through plain pointers.
            worker->stop();
            EXPECT_TRUE(worker->join_until(std::chrono::steady_clock::now() + 5s));
        }
    }

    // 22.5 has an exact binary form, so comparing with == is reliable.
    static bool good_temp(const Seen& s) { return s.name == "Temp" && s.quality == "GOOD" && s.value == 22.5; }

    // Declaration order matters: `pty` needs the directory, `board` needs the pty's path, and
    // destruction runs in reverse, with `worker` first.
    test::TempDir dir;
    test::SocatPair pty{dir.path()};
    test::ScriptedBoard board{pty.board_path};
    DriverRegistry registry;
    DeviceConfig config;
    TagSnapshotPtr snapshot;
    Recorder rec;
    std::shared_ptr<DeviceWorker> worker;
};

TEST_F(ArduinoWorkerTest, PollsAndWritesThroughTheWorker) {
    ASSERT_NE(rec.wait_state("CONNECTED"), SIZE_MAX);
    ASSERT_TRUE(rec.wait_tag(good_temp));
    const auto lines = board.received();
    ASSERT_GE(lines.size(), 2u);
    // The handshake comes first, then a single GETALL that covers both tags instead of one request
    // per tag.
    EXPECT_EQ(lines[0], "ORVA|HELLO");
    EXPECT_EQ(lines[1], "ORVA|GETALL");

    const std::size_t from = rec.tag_count();
    worker->request_write("Marcha", true);
    // Polls of "Marcha" go on meanwhile, so `write_result` is what proves this is the write's own
    // answer.
    EXPECT_TRUE(rec.wait_tag(
        [](const Seen& s) { return s.write_result && s.name == "Marcha" && s.quality == "GOOD" && s.value == true; },
        from));
    bool sent = false;
    // The tag name is turned into its address and `true` into 1. The whole list is searched
    // because GETALL lines may surround the SET.
    for (const auto& l : board.received()) sent = sent || l == "ORVA|SET|marcha|1";
    EXPECT_TRUE(sent);
}

TEST_F(ArduinoWorkerTest, UnplugAndReturn) {
    ASSERT_NE(rec.wait_state("CONNECTED"), SIZE_MAX);
    ASSERT_TRUE(rec.wait_tag(good_temp));

    pty.stop();
    const std::size_t dropped = rec.wait_state("DISCONNECTED");
    ASSERT_NE(dropped, SIZE_MAX);
    // While the port is gone, attempts fail with the port library's note.
    const std::size_t failed = rec.wait_state("ERROR", dropped);
    ASSERT_NE(failed, SIZE_MAX);
    // `rfind(prefix, 0) == 0` is a starts-with test; the text after the port path comes from the
    // port library and is left open.
    EXPECT_EQ(rec.message_at(failed).rfind("No se encontró un Arduino con protocolo ORVA. " + pty.hmi_path + ": ", 0),
              0u)
        << rec.message_at(failed);

    const std::size_t tags_before = rec.tag_count();
    ASSERT_TRUE(pty.start());
    ASSERT_TRUE(board.wait_open());
    // Searching from `failed` skips the CONNECTED of the first connection, which would otherwise
    // match at once.
    EXPECT_NE(rec.wait_state("CONNECTED", failed), SIZE_MAX);
    EXPECT_TRUE(rec.wait_tag(good_temp, tags_before));
}

TEST_F(ArduinoWorkerTest, SilentBoardIsDroppedAndReconnected) {
    ASSERT_NE(rec.wait_state("CONNECTED"), SIZE_MAX);
    ASSERT_TRUE(rec.wait_tag(good_temp));

    // The board still takes requests but answers with no lines, so only the driver's time-outs can
    // reveal the loss.
    board.set_script([](const std::string&) { return std::vector<std::string>{}; });
    const std::size_t dropped = rec.wait_state("DISCONNECTED");
    ASSERT_NE(dropped, SIZE_MAX);

    // Marked before the board answers again, so the 22.5 readings from before the silence cannot
    // satisfy the last check.
    const std::size_t tags_before = rec.tag_count();
    board.set_script(nullptr);
    EXPECT_NE(rec.wait_state("CONNECTED", dropped), SIZE_MAX);
    EXPECT_TRUE(rec.wait_tag(good_temp, tags_before));
}

}  // namespace
}  // namespace orva
