// The data viewers' cache (designer/viewer_cache.h) against the same viewer with the cache
// off, which asks its sources on every paint. After each step of a table (a new alarm, an
// acknowledgement, a new event or sample, the window that ends at "now" moving so that a
// row leaves it or a stored later sample comes into it, the clock going back, a resize, a
// configuration edit, a permission change, a source replaced or without a counter, a
// source error) both draw the same pixels and rows; the table also says whether the
// cached viewer had to ask its sources for an answer, so an unchanged repaint is proven to
// ask for none.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/base/clock.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/paint_cache.h"
#include "tests/support/fake_engines.h"
#include "tests/support/gui/item_image.h"
#include "tests/support/gui/snapshots.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

// Counts the current-list questions.
class CountingAlarms : public test::FakeAlarms {
public:
    std::vector<Json> snapshot() override {
        ++snapshots;
        return FakeAlarms::snapshot();
    }
    std::size_t snapshots = 0;
};

// Answers the alarm history as the storage does: the newest `limit` events inside the
// bounds. Counts the questions for an answer (alarm history, a window's newest samples as
// records or as points), those that raise included; the trend's look for the first later
// sample is not one.
class WindowedHistorian : public test::FakeHistorian {
public:
    using test::FakeHistorian::query_samples;
    std::map<std::string, std::vector<Json>> query_samples(const std::vector<std::string>& tags,
                                                           std::optional<double> start_epoch,
                                                           std::optional<double> end_epoch, int limit_per_tag,
                                                           SampleWindow window) override {
        if (window == SampleWindow::Newest) ++questions;
        return test::FakeHistorian::query_samples(tags, start_epoch, end_epoch, limit_per_tag, window);
    }
    std::vector<std::vector<SamplePoint>> query_sample_points(const std::vector<std::string>& tags,
                                                              std::optional<double> start_epoch,
                                                              std::optional<double> end_epoch, int limit_per_tag,
                                                              SampleWindow window) override {
        if (window == SampleWindow::Newest) ++questions;
        return test::FakeHistorian::query_sample_points(tags, start_epoch, end_epoch, limit_per_tag, window);
    }
    std::vector<Json> query_alarm_history(const AlarmHistoryQuery& query) override {
        ++questions;
        test::FakeHistorian::query_alarm_history(query);
        std::vector<Json> inside;
        for (const Json& event : alarm_history) {
            const double at = event.value("ts_epoch", 0.0);
            if ((query.start_epoch && at < *query.start_epoch) || (query.end_epoch && at > *query.end_epoch)) continue;
            inside.push_back(event);
        }
        std::stable_sort(inside.begin(), inside.end(), [](const Json& a, const Json& b) {
            return a.value("ts_epoch", 0.0) > b.value("ts_epoch", 0.0);
        });
        if (inside.size() > static_cast<std::size_t>(std::max(0, query.limit))) inside.resize(std::max(0, query.limit));
        return inside;
    }
    std::size_t questions = 0;
};

constexpr double START = 1'000'000.0;

Json current(const std::string& id, const std::string& time) {
    return {{"alarm_id", id}, {"priority", "HIGH"}, {"group", "General"}, {"active", true}, {"acked", false},
            {"last_change", time}, {"tag", "T_" + id}, {"value", 1}, {"message", "Alarma " + id}};
}

Json event(const std::string& id, double epoch, const std::string& time) {
    return {{"alarm_id", id}, {"event_type", "ACTIVE"}, {"ts_epoch", epoch}, {"ts_iso", time},
            {"priority", "HIGH"}, {"tag", "T_" + id}, {"value_text", "1"}, {"message", "Evento " + id}};
}

Json sample(const std::string& tag, double epoch, double value) {
    return {{"tag", tag}, {"ts_epoch", epoch}, {"ts_iso", ""}, {"value_text", ""}, {"value_real", value},
            {"quality", "GOOD"}};
}

class ViewerCache : public ::testing::Test {
protected:
    ViewerCache()
        : clock_(std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000)))),
          scoped_(clock_) {
        alarms.change_counter = 1;
        history.change_counter = 1;
        tags.set_alarm_source(&alarms);
        tags.set_historian_reader(&history);
    }

    // The viewer twice: `cached` and `fresh` (the cache off).
    void make(const std::string& kind, const Json& bindings, double w, double h) {
        for (auto* item : {&cached, &fresh}) {
            *item = std::make_unique<HmiGraphicsObject>(
                HmiObject::from_dict({{"kind", kind}, {"width", w}, {"height", h}, {"bindings", bindings}}), &tags,
                nullptr);
            (*item)->set_runtime_mode(true);
        }
        fresh->viewer_cache_enabled = false;
    }
    std::size_t questions() const {
        return alarms.snapshots + other.snapshots + history.questions;
    }
    // Paints both, each from an empty layer cache (a text drawn directly and one blitted from
    // its layer may differ in the last bit of a blended pixel); they must draw the same.
    // Answers whether the cached viewer asked a source.
    bool paint_both() {
        const std::size_t before = questions();
        clear_cached_layers();
        last = test::item_image(*cached);
        const bool asked = questions() != before;
        clear_cached_layers();
        const QImage uncached = test::item_image(*fresh);
        EXPECT_TRUE(last == uncached);
        EXPECT_EQ(cached->_alarm_runtime_rows, fresh->_alarm_runtime_rows);
        return asked;
    }
    void set_bindings(const Json& bindings) {
        for (auto* item : {&cached, &fresh}) (*item)->data.set("bindings", bindings);
    }
    // A new record size, taken into the runtime size by the next evaluation of the dynamics.
    void resize(double w, double h) {
        for (auto* item : {&cached, &fresh}) {
            (*item)->set_size(w, h);
            (*item)->_apply_runtime_dynamics();
        }
    }

    struct Step {
        const char* name;
        std::function<void()> act;
        bool asks;
    };
    void run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.act();
            EXPECT_EQ(paint_both(), step.asks);
        }
    }

    std::shared_ptr<ManualClock> clock_;
    ScopedClock scoped_;
    TagStore tags;
    CountingAlarms alarms;
    CountingAlarms other;
    WindowedHistorian history;
    test::FakeSecurity security;
    std::unique_ptr<HmiGraphicsObject> cached, fresh;
    QImage last;
};

TEST_F(ViewerCache, AlarmViewerDrawsWhatItsSourcesAnswerNow) {
    alarms.alarms = {current("A1", "2026-01-01T10:00:00"), current("A2", "2026-01-01T10:05:00")};
    history.alarm_history = {event("E1", START - 3500, "2026-01-01T09:00:00"),
                             event("E2", START - 3000, "2026-01-01T09:10:00"),
                             event("E3", START - 100, "2026-01-01T09:50:00")};
    const Json bindings = {{"alarm_viewer", {{"mode", "ALL"}, {"history_hours", 1}, {"max_rows", 5}}}};
    make("alarm_viewer", bindings, 640, 260);
    const auto bump_alarms = [&] { ++*alarms.change_counter; };
    const auto bump_history = [&] { ++*history.change_counter; };
    run({
        {"first paint", [] {}, true},
        {"unchanged", [] {}, false},
        {"new alarm",
         [&] {
             alarms.alarms.push_back(current("A3", "2026-01-01T10:07:00"));
             bump_alarms();
         },
         true},
        {"acknowledged",
         [&] {
             alarms.alarms[0]["acked"] = true;
             bump_alarms();
         },
         true},
        {"new event",
         [&] {
             history.alarm_history.push_back(event("E4", START - 50, "2026-01-01T09:55:00"));
             bump_history();
         },
         true},
        {"window moves, every event still inside", [&] { clock_->advance(50s); }, false},
        {"the oldest event leaves the window", [&] { clock_->advance(100s); }, true},
        {"unchanged after the move", [] {}, false},
        {"clock set back: the event is inside again", [&] { clock_->advance(-600s); }, true},
        {"resize", [&] { resize(500, 200); }, false},
        {"configuration edit",
         [&] { set_bindings({{"alarm_viewer", {{"mode", "ALL"}, {"history_hours", 1}, {"max_rows", 2}}}}); }, true},
        {"history refused",
         [&] {
             security.refused_permissions = {"HISTORY_VIEW"};
             tags.set_security_source(&security);
         },
         true},
        {"history allowed again", [&] { security.refused_permissions.clear(); }, true},
        {"another source with the same counter",
         [&] {
             other.alarms = {current("B1", "2026-01-01T11:00:00")};
             other.change_counter = alarms.change_counter;
             tags.set_alarm_source(&other);
         },
         true},
        {"unchanged other source", [] {}, false},
        {"a source without counter", [&] { other.change_counter.reset(); }, true},
        {"is asked every time", [] {}, true},
    });
    EXPECT_EQ(last.size(), QSize(500, 200));
    EXPECT_TRUE(test::save_snapshot(last, "viewer_cache_alarms"));
}

TEST_F(ViewerCache, TrendDrawsWhatItsSourceAnswersNow) {
    // T: 1198 samples in the 10-minute window, of which the newest 1000 are drawn. F: a
    // stored sample 30 s after "now" that comes into the window as the clock moves.
    for (int i = 0; i < 1198; ++i) history.samples["T"].push_back(sample("T", START - 599 + 0.5 * i, 50 + 40 * std::sin(i / 90.0)));
    for (int i = 0; i < 20; ++i) history.samples["F"].push_back(sample("F", START - 500 + 25 * i, i % 2 ? 10 : 20));
    history.samples["F"].push_back(sample("F", START + 30, 90));
    const Json bindings = {{"trend_tags", {"T", "F"}}, {"history_minutes", 10}};
    make("historical_trend", bindings, 480, 220);
    run({
        {"first paint", [] {}, true},
        {"unchanged", [] {}, false},
        {"window moves, nothing leaves or comes in", [&] { clock_->advance(10s); }, false},
        {"the later sample comes into the window", [&] { clock_->advance(25s); }, true},
        {"unchanged after the move", [] {}, false},
        {"new sample",
         [&] {
             history.samples["T"].push_back(sample("T", START + 35, 50));
             ++*history.change_counter;
         },
         true},
        {"the oldest drawn samples leave the window", [&] { clock_->advance(150s); }, true},
        {"resize", [&] { resize(400, 180); }, false},
        {"window edit", [&] { set_bindings({{"trend_tags", {"T", "F"}}, {"history_minutes", 5}}); }, true},
        {"clock set back", [&] { clock_->advance(-120s); }, true},
        {"source error",
         [&] {
             history.raise = "db";
             ++*history.change_counter;
         },
         true},
        {"an error is not kept", [&] { history.raise.reset(); }, true},
        {"unchanged after the error", [] {}, false},
        {"history refused",
         [&] {
             security.refused_permissions = {"HISTORY_VIEW"};
             tags.set_security_source(&security);
         },
         false},
        {"history allowed again", [&] { security.refused_permissions.clear(); }, false},
        {"a source without counter", [&] { history.change_counter.reset(); }, true},
        {"is asked every time", [] {}, true},
    });
    EXPECT_EQ(last.size(), QSize(400, 180));
    EXPECT_TRUE(test::save_snapshot(last, "viewer_cache_trend"));
}

}  // namespace
}  // namespace orva
