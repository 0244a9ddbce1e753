// The historian: records the configured tags periodically or on change (with a deadband
// from the last recorded value), buffers the samples and writes them in batches to the
// data-services database, deletes each tag's samples past its retention once an hour, and
// keeps the newest samples of each tag in memory. Main thread only.
#pragma once
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/json.h"
#include "core/engine_refs.h"
#include "stage4/stage4_storage.h"

namespace orva {

class TagStore;

// One tag's historian configuration, normalised: {tag, enabled, mode, sample_ms,
// deadband, retention_days}. Raises ValueError for a value that is neither missing/empty
// nor a number (a text must spell a whole number for sample_ms and retention_days, a
// number for deadband).
Json normalize_config(const std::string& tag, const Json& record);

class HistorianEngine : public QObject, public HistorianEngineInterface {
    Q_OBJECT
public:
    static constexpr int TICK_MS = 100;
    static constexpr std::size_t FLUSH_ROWS = 100;
    static constexpr std::chrono::milliseconds FLUSH_INTERVAL{1000};
    static constexpr std::chrono::seconds CLEANUP_INTERVAL{3600};
    static constexpr std::size_t RECENT_LIMIT = 600;      // cached samples per tag
    static constexpr std::size_t BUFFER_LIMIT = 200000;   // unwritten rows kept at most
    static constexpr std::chrono::seconds CLOCK_JUMP_LIMIT{86400};

    // `storage` may be null (nothing persisted). Connects the table's `changed` for life.
    HistorianEngine(TagStore* tags, Stage4Storage* storage, QObject* parent = nullptr);
    ~HistorianEngine() override;

    // Replaces the configurations (a map tag -> stored record) by the normalised ones and
    // forgets due times and last recorded values; buffer and cache stay. Raises (and
    // changes nothing) when a record is refused.
    void load_configs(const Json& configs);
    // Tag -> normalised configuration, in the given order.
    Json configs() const;

    void start();
    void stop();
    bool running() const { return running_; }

    // One timer step (public so tests drive time): periodic sampling, flush, clean-up.
    void tick();
    // Writes the buffer; false when the database refused it (the rows stay buffered).
    bool flush();
    // The newest `limit` samples of the tag, oldest first (cache, else database).
    std::vector<Json> recent_samples(const std::string& tag, int limit = 300);

    std::size_t buffered() const { return buffer_.size(); }
    // Rows given up because the buffer was full, since construction.
    std::uint64_t dropped() const { return dropped_; }

Q_SIGNALS:
    void sample_added(const QString& tag, const orva::Json& sample);

private:
    enum class Mode { Periodic, OnChange, Other };
    struct Config {
        std::string tag;
        bool enabled = true;
        std::string mode;
        Mode kind = Mode::Periodic;
        std::int64_t sample_ms = 1000;
        double deadband = 0.0;
        std::int64_t retention_days = 30;
        std::optional<std::chrono::steady_clock::time_point> due;  // periodic: next sample
        std::optional<Json> last;                                   // last recorded value
    };
    // A compact cached sample (the cache may hold 600 per tag for thousands of tags).
    struct Cached {
        enum Kind : std::uint8_t { Null, Bool, Int, UInt, Real, Text };
        std::int64_t micros = 0;  // wall clock, microseconds since the epoch
        union { std::int64_t i; std::uint64_t u; double d; } v{};
        double real = 0.0;       // the real form (Text and Bool)
        Kind kind = Null;
        bool has_real = false;
        std::uint16_t quality = 0;
        std::string text;        // Text kind only
    };

    void on_changed(const QString& name, const Json& value);
    void record(Config& config, const Json& value, bool forced);
    void cleanup();
    void push_row(SampleRow row);
    Json sample_json(const std::string& tag, const Cached& c) const;
    static std::string value_text_of(const Cached& c);
    static std::optional<double> value_real_of(const Cached& c);
    std::uint16_t quality_index(const std::string& quality);

    TagStore* tags_;
    Stage4Storage* storage_;
    std::vector<Config> configs_;
    std::unordered_map<std::string, std::size_t> on_change_;  // tag -> configs_ index
    std::deque<SampleRow> buffer_;
    std::unordered_map<std::string, std::deque<Cached>> recent_;
    std::vector<std::string> qualities_;
    bool running_ = false;
    bool ticking_ = false;
    std::chrono::steady_clock::time_point last_flush_;
    std::chrono::steady_clock::time_point last_cleanup_;
    std::chrono::system_clock::time_point last_cleanup_wall_;
    std::uint64_t dropped_ = 0;
    std::uint64_t dropped_unlogged_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_drop_log_;
    QTimer timer_;
};

}  // namespace orva
