// Historian engine. Clean-up guard: a pass is skipped when the wall clock ran more than a
// day ahead of the monotonic clock since the last one (clock set forward: retention would
// delete recent history). After a skip the new wall time becomes the base, so a suspend or
// an NTP step costs one pass and retention resumes an hour later.
#include "stage4/historian_engine.h"

#include <QMetaMethod>

#include <algorithm>
#include <cmath>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "core/base/strings.h"
#include "core/base/utf8.h"
#include "core/tag_store.h"

namespace orva {

namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

// Records tag values as history. Two paths lead into record(): the timer's tick() for periodic
// tags and the tag table's changed signal for on-change tags. record() puts a full row in a
// bounded buffer for the database and a compact copy in a short cache per tag, which
// recent_samples() reads first. tick() also writes the buffer out by size or age and starts the
// retention clean-up. Sampling happens only between start() and stop(), and stop() makes the last
// write.
Logger& logger() { return named_logger("historian"); }

bool is_empty_value(const Json& v) {
    return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
}

// Missing, empty or zero gives the default; a real is cut; a text must be a whole number.
std::int64_t whole_field(const Json& record, const char* key, std::int64_t fallback, std::int64_t minimum) {
    const auto it = record.find(key);
    if (it == record.end() || is_empty_value(*it)) return fallback;
    const std::int64_t value = whole_strict(*it, key);
    if (value == 0) return fallback;
    return std::max(minimum, value);
}

}  // namespace

// The key of the configuration map wins over any "tag" inside the record. A negative deadband
// counts as 0.
Json normalize_config(const std::string& tag, const Json& record) {
    const Json rec = record.is_object() ? record : Json::object();
    Json out = Json::object();
    out["tag"] = tag;
    const auto enabled = rec.find("enabled");
    out["enabled"] = enabled == rec.end() ? true : truthy(*enabled);
    const auto mode = rec.find("mode");
    out["mode"] = (mode == rec.end() || mode->is_null()) ? std::string("PERIODIC") : upper_text(*mode);
    out["sample_ms"] = whole_field(rec, "sample_ms", 1000, 50);
    double deadband = 0.0;
    const auto db = rec.find("deadband");
    if (db != rec.end() && !is_empty_value(*db)) deadband = std::max(0.0, real_strict(*db, "deadband"));
    out["deadband"] = deadband;
    out["retention_days"] = whole_field(rec, "retention_days", 30, 1);
    return out;
}

HistorianEngine::HistorianEngine(TagStore* tags, Stage4Storage* storage, QObject* parent)
    : QObject(parent), tags_(tags), storage_(storage) {
    // Both intervals count from construction, so the first clean-up does not run at start-up. The
    // wall time is taken together with the monotonic one because cleanup() compares how far each
    // has moved.
    const auto now = clock().monotonic();
    last_flush_ = now;
    last_cleanup_ = now;
    last_cleanup_wall_ = clock().now();
    // Index 0 is the empty quality, which quality_index() falls back on when its table is full.
    qualities_.push_back("");
    timer_.setInterval(TICK_MS);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Qt does not support exceptions leaving a slot, so a failing pass is logged and the timer
        // goes on.
        try {
            tick();
        } catch (const std::exception& e) {
            logger().error(std::string("Ciclo del historiador: ") + e.what());
        } catch (...) {
            logger().error("Ciclo del historiador: error desconocido");
        }
    });
    if (tags_) connect(tags_, &TagStore::changed, this, &HistorianEngine::on_changed);
}

// Does not write the buffer; rows still waiting reach the database only through a flush such as
// the one in stop().
HistorianEngine::~HistorianEngine() = default;

void HistorianEngine::load_configs(const Json& configs) {
    // Built aside and moved in at the end, so an exception from a bad record leaves the current
    // configuration in force.
    std::vector<Config> next;
    if (configs.is_object()) {
        for (auto it = configs.begin(); it != configs.end(); ++it) {
            const Json n = normalize_config(it.key(), *it);
            Config c;
            c.tag = it.key();
            c.enabled = n["enabled"].get<bool>();
            c.mode = n["mode"].get<std::string>();
            // An unknown mode keeps its text but maps to Other, which neither tick() nor
            // on_changed() samples.
            c.kind = c.mode == "PERIODIC" ? Mode::Periodic : c.mode == "ON_CHANGE" ? Mode::OnChange : Mode::Other;
            c.sample_ms = n["sample_ms"].get<std::int64_t>();
            c.deadband = n["deadband"].get<double>();
            c.retention_days = n["retention_days"].get<std::int64_t>();
            next.push_back(std::move(c));
        }
    }
    // The new entries have no due time and no last value: periodic tags are sampled on the next
    // pass, and the first change of an on-change tag is recorded without a deadband test.
    configs_ = std::move(next);
    // The map holds positions in configs_, so it must be rebuilt whenever that vector is replaced.
    on_change_.clear();
    for (std::size_t i = 0; i < configs_.size(); ++i)
        if (configs_[i].enabled && configs_[i].kind == Mode::OnChange) on_change_[configs_[i].tag] = i;
}

Json HistorianEngine::configs() const {
    Json out = Json::object();
    for (const Config& c : configs_)
        out[c.tag] = Json{{"tag", c.tag}, {"enabled", c.enabled}, {"mode", c.mode}, {"sample_ms", c.sample_ms},
                          {"deadband", c.deadband}, {"retention_days", c.retention_days}};
    return out;
}

void HistorianEngine::start() {
    if (running_) return;
    running_ = true;
    // Clearing the due times makes the first pass sample every enabled periodic tag at once.
    for (Config& c : configs_) c.due.reset();
    timer_.start();
}

void HistorianEngine::stop() {
    timer_.stop();
    running_ = false;
    // A failed write keeps the rows in the buffer, so a later start() can still write them.
    if (!flush())
        logger().error("Historiador detenido: " + int_text(static_cast<std::int64_t>(buffer_.size())) +
                       " muestras no se pudieron escribir en la base de datos.");
}

void HistorianEngine::on_changed(const QString& name, const Json& value) {
    if (!running_) return;
    try {
        const auto it = on_change_.find(u8(name));
        if (it == on_change_.end()) return;
        record(configs_[it->second], value, false);
    } catch (const std::exception& e) {
        logger().error(std::string("Registro por cambio: ") + e.what());
    }
}

void HistorianEngine::tick() {
    // Reading a tag or emitting sample_added can run other code; the flag turns a nested call into
    // a no-op, and Reset clears it even when an exception leaves the pass.
    if (!running_ || ticking_) return;
    ticking_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{ticking_};
    const auto now = clock().monotonic();
    for (std::size_t i = 0; i < configs_.size(); ++i) {
        Config& c = configs_[i];
        if (!c.enabled || c.kind != Mode::Periodic) continue;
        // The next due time counts from the pass that took the sample, so a late pass shifts the
        // rhythm and missed samples are not made up.
        if (c.due && now < *c.due) continue;
        // Held to a century so the due time cannot overflow the clock.
        c.due = now + std::chrono::milliseconds(std::min<std::int64_t>(c.sample_ms, 3155760000000));
        // Forced, so a periodic sample is stored even when the value has not changed. Without a
        // tag table the value is 0 and the quality BAD.
        record(c, tags_ ? tags_->get(c.tag, 0) : Json(0), true);
    }
    if (buffer_.size() >= FLUSH_ROWS || now - last_flush_ >= FLUSH_INTERVAL) flush();
    // cleanup() uses storage_ without a test of its own and relies on this one.
    if (storage_ && now - last_cleanup_ >= CLEANUP_INTERVAL) cleanup();
}

// Cached samples store a 16-bit index instead of the quality text. Entries are only appended,
// because removing or reordering one would change the quality of samples already cached.
std::uint16_t HistorianEngine::quality_index(const std::string& quality) {
    for (std::size_t i = 0; i < qualities_.size(); ++i)
        if (qualities_[i] == quality) return static_cast<std::uint16_t>(i);
    if (qualities_.size() >= 0xFFFF) return 0;
    qualities_.push_back(quality);
    return static_cast<std::uint16_t>(qualities_.size() - 1);
}

void HistorianEngine::record(Config& config, const Json& value, bool forced) {
    const std::string& tag = config.tag;
    std::string quality = tags_ ? tags_->quality(tag) : std::string("BAD");
    // The comparison is with the last recorded value, not the last seen one, so slow drift adds
    // up: with deadband 0.5 and 10.0 recorded, 10.4 is skipped and 10.6 stored. A step equal to
    // the deadband is stored, so deadband 0 filters no number. Values that do not both read as
    // numbers are skipped only when equal.
    if (!forced && config.last) {
        double a = 0.0, b = 0.0;
        if (reads_as_real(value, &a) && reads_as_real(*config.last, &b)) {
            if (std::fabs(a - b) < config.deadband) return;
        } else if (value == *config.last) {
            return;
        }
    }
    const auto at = clock().now();
    Cached c;
    c.micros = std::chrono::floor<std::chrono::microseconds>(at.time_since_epoch()).count();
    c.quality = quality_index(quality);
    switch (value.type()) {
    case Json::value_t::null:
        c.kind = Cached::Null;
        break;
    case Json::value_t::boolean:
        c.kind = Cached::Bool;
        c.v.i = value.get<bool>() ? 1 : 0;
        c.has_real = true;
        c.real = static_cast<double>(c.v.i);
        break;
    case Json::value_t::number_integer:
        c.kind = Cached::Int;
        c.v.i = value.get<std::int64_t>();
        break;
    case Json::value_t::number_unsigned:
        c.kind = Cached::UInt;
        c.v.u = value.get<std::uint64_t>();
        break;
    case Json::value_t::number_float:
        c.kind = Cached::Real;
        c.v.d = value.get<double>();
        break;
    default: {
        c.kind = Cached::Text;
        c.text = to_valid_utf8(to_text(value));
        double r = 0.0;
        // A text such as "12.5" keeps its text and also gets the real 12.5; an array or object
        // gets text only.
        c.has_real = value.is_string() && reads_as_real(value, &r);
        c.real = r;
        break;
    }
    }
    SampleRow row;
    row.tag = tag;
    row.ts_epoch = epoch_seconds(at);
    row.ts_iso = iso_utc(at);
    row.value_text = value_text_of(c);
    row.value_real = value_real_of(c);
    row.quality = std::move(quality);
    row.source = "ORVA";
    // Building the JSON form is skipped when nobody listens. It has to be built before the sample
    // is moved into the cache.
    const bool wanted = isSignalConnected(QMetaMethod::fromSignal(&HistorianEngine::sample_added));
    Json sample = wanted ? sample_json(tag, c) : Json();
    push_row(std::move(row));
    config.last = value;
    auto& cache = recent_[tag];
    cache.push_back(std::move(c));
    while (cache.size() > RECENT_LIMIT) cache.pop_front();
    // Emitted last, so a slot that calls back finds the buffer, the last value and the cache
    // already updated.
    if (wanted) Q_EMIT sample_added(qs(tag), sample);
}

std::string HistorianEngine::value_text_of(const Cached& c) {
    switch (c.kind) {
    case Cached::Null: return "";
    case Cached::Bool: return c.v.i ? "True" : "False";
    case Cached::Int: return int_text(c.v.i);
    case Cached::UInt: return uint_text(c.v.u);
    case Cached::Real: return py_repr(c.v.d);
    case Cached::Text: return c.text;
    }
    return "";
}

std::optional<double> HistorianEngine::value_real_of(const Cached& c) {
    switch (c.kind) {
    case Cached::Null: return std::nullopt;
    // Above 2^53 the real loses digits that the text keeps: 9007199254740993 becomes
    // 9007199254740992.
    case Cached::Int: return static_cast<double>(c.v.i);
    case Cached::UInt: return static_cast<double>(c.v.u);
    case Cached::Real: return c.v.d;
    case Cached::Bool:
    case Cached::Text: return c.has_real ? std::optional<double>(c.real) : std::nullopt;
    }
    return std::nullopt;
}

// A full buffer gives up its oldest row, so during a long database failure the newest samples
// survive. The warning comes at most once a minute and carries the drops since the previous one:
// the first drop reports 1, and 500 further drops by the next warning report 500.
void HistorianEngine::push_row(SampleRow row) {
    if (buffer_.size() >= BUFFER_LIMIT) {
        buffer_.pop_front();
        ++dropped_;
        ++dropped_unlogged_;
        const auto now = clock().monotonic();
        if (!last_drop_log_ || now - *last_drop_log_ >= std::chrono::minutes(1)) {
            logger().warning("Búfer del historiador lleno (" + int_text(static_cast<std::int64_t>(BUFFER_LIMIT)) +
                             " filas): " + int_text(static_cast<std::int64_t>(dropped_unlogged_)) +
                             " muestras más antiguas descartadas.");
            last_drop_log_ = now;
            dropped_unlogged_ = 0;
        }
    }
    buffer_.push_back(std::move(row));
}

Json HistorianEngine::sample_json(const std::string& tag, const Cached& c) const {
    const system_clock::time_point at{std::chrono::microseconds(c.micros)};
    Json s = Json::object();
    s["tag"] = tag;
    s["ts_epoch"] = epoch_seconds(at);
    s["ts_iso"] = iso_utc(at);
    s["value_text"] = value_text_of(c);
    const auto real = value_real_of(c);
    s["value_real"] = real ? Json(*real) : Json(nullptr);
    s["quality"] = qualities_[c.quality];
    return s;
}

bool HistorianEngine::flush() {
    const auto now = clock().monotonic();
    if (buffer_.empty()) {
        last_flush_ = now;
        return true;
    }
    // The count is fixed before the write so that exactly the rows copied for it are erased
    // afterwards.
    const std::size_t taken = buffer_.size();
    if (storage_) {
        try {
            storage_->insert_samples(std::vector<SampleRow>(buffer_.begin(), buffer_.end()));
        } catch (const std::exception& e) {
            // Moving the time on after a failure makes a small buffer wait a full interval before
            // the next try; one at or above FLUSH_ROWS is tried again on each pass.
            last_flush_ = now;
            logger().debug(std::string("Escritura de muestras aplazada: ") + e.what());
            return false;
        }
    }
    // Also reached without a storage: the rows are then discarded and the call returns true.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(taken));
    last_flush_ = now;
    return true;
}

void HistorianEngine::cleanup() {
    const auto mono = clock().monotonic();
    const auto wall = clock().now();
    // Both steps must be computed before the bases are overwritten. If one hour passed and the
    // wall clock moved 30 hours, the difference is 29 hours and the pass is skipped; a clock set
    // back gives a negative difference and does not stop it.
    const auto wall_step = wall - last_cleanup_wall_;
    const auto mono_step = mono - last_cleanup_;
    last_cleanup_ = mono;
    last_cleanup_wall_ = wall;
    // A wall clock set far forward would make the retention delete recent history.
    if (wall_step - std::chrono::duration_cast<system_clock::duration>(mono_step) > CLOCK_JUMP_LIMIT) {
        logger().warning("Limpieza del historiador omitida: el reloj avanzó más de un día respecto del tiempo transcurrido.");
        return;
    }
    // Retention also covers disabled tags and unknown modes. A failure on one tag is logged and
    // the others are still cleaned.
    for (const Config& c : configs_) {
        try {
            storage_->cleanup_historian(c.tag, c.retention_days);
        } catch (const std::exception& e) {
            logger().warning("Limpieza del historiador (" + c.tag + "): " + e.what());
        }
    }
}

std::vector<Json> HistorianEngine::recent_samples(const std::string& tag, int limit) {
    const auto it = recent_.find(tag);
    const std::size_t cached = it == recent_.end() ? 0 : it->second.size();
    const auto cached_newest = [&] {
        std::vector<Json> out;
        if (it == recent_.end() || limit <= 0) return out;
        const std::size_t n = std::min<std::size_t>(cached, static_cast<std::size_t>(limit));
        for (std::size_t k = cached - n; k < cached; ++k) out.push_back(sample_json(tag, it->second[k]));
        return out;
    };
    // Twenty cached samples are enough to answer without the database, even for a larger limit:
    // limit 100 with 25 cached returns those 25, while limit 5 with 3 cached asks the storage. A
    // limit of 0 or less gives an empty list.
    if (static_cast<std::int64_t>(cached) >= std::min(limit, 20)) return cached_newest();
    if (storage_) {
        try {
            return storage_->recent_samples(tag, limit);
        } catch (const std::exception& e) {
            logger().debug(std::string("Muestras recientes desde la base: ") + e.what());
        }
    }
    // Without a storage, or after a failed read, the caller gets the few cached samples, oldest
    // first.
    return cached_newest();
}

}  // namespace orva
