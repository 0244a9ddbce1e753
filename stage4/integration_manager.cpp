/*
 * Delivers rows to HTTP and MySQL connectors on a timer, on events or by hand, and retries what
 * fails. configure() loads the connectors and resets their state, start() sets the first due
 * times, and tick() then runs interval sends, outbox recovery and due retries. Tag, alarm and
 * audit handlers build one row each and pass it to dispatch(), which stores it, holds it in memory
 * or sends it at once. Sends of rows meet in deliver(), which updates the state and decides on the
 * retry. pending_ has at most one retry per connector, while held_ keeps rows in memory in order
 * of arrival.
 */
#include "stage4/integration_manager.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/connector_model.h"
#include "stage4/http_push.h"
#include "stage4/mysql_client.h"
#include "stage4/mysql_writer.h"
#include "stage4/stage4_storage.h"

namespace orva {

namespace {

using steady = std::chrono::steady_clock;

Logger& log() { return named_logger("Integration"); }

steady::time_point mono() { return clock().monotonic(); }

// Missing and null both read as empty text, so callers compare without checking for the key first.
std::string str(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() || it->is_null() ? std::string() : to_text(*it);
}

std::int64_t whole(const Json& record, const char* key, std::int64_t fallback) {
    const auto it = record.find(key);
    return it == record.end() ? fallback : safe_int(*it, fallback);
}

bool flag(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && truthy(*it);
}

// A value that is not a list gives an empty one, which filter_passes() takes as no filter.
std::vector<std::string> list_of(const Json& record, const char* key) {
    std::vector<std::string> out;
    const auto it = record.find(key);
    if (it == record.end() || !it->is_array()) return out;
    for (const Json& v : *it) out.push_back(to_text(v));
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// An empty filter lets everything pass.
bool filter_passes(const std::vector<std::string>& list, const std::string& value) {
    return list.empty() || contains(list, value);
}

// An empty quality is not GOOD, so it passes BAD_ONLY and fails GOOD_ONLY. Any other filter text
// lets every quality through.
bool quality_passes(const Json& connector, const std::string& quality) {
    const std::string filter = str(connector, "quality_filter");
    if (filter == "GOOD_ONLY") return to_upper(quality) == "GOOD";
    if (filter == "BAD_ONLY") return to_upper(quality) != "GOOD";
    return true;
}

// The one test that separates the two kinds: whatever is not MYSQL is handled as HTTP throughout.
bool is_mysql(const Json& connector) { return str(connector, "kind") == "MYSQL"; }

std::string fresh_uuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString(); }

// Equality by value: 1 equals 1.0 (and true equals 1), text equals only text.
bool same_value(const Json& a, const Json& b) {
    const bool an = a.is_number() || a.is_boolean(), bn = b.is_number() || b.is_boolean();
    if (an && bn) {
        const auto as_double = [](const Json& v) { return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>(); };
        // Two integers are compared as integers because a double cannot tell neighbours apart
        // beyond 2^53.
        if (a.is_number_integer() && b.is_number_integer()) return a.get<std::int64_t>() == b.get<std::int64_t>();
        return as_double(a) == as_double(b);
    }
    return a == b;
}

std::int64_t elapsed_ms(steady::time_point since) {
    return static_cast<std::int64_t>(std::llround(std::chrono::duration<double, std::milli>(mono() - since).count()));
}

// Saturates at the clock's last instant instead of overflowing, which matters for retry waits
// because they double with each attempt.
steady::time_point after_seconds(steady::time_point now, double seconds) {
    const double room = std::chrono::duration<double>(steady::time_point::max() - now).count();
    if (seconds >= room) return steady::time_point::max();
    return now + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(seconds));
}

std::string count_text(std::int64_t n) { return std::to_string(n); }

}  // namespace

// The project is kept by pointer and its name is read again in configure(), so it must outlive the
// manager. Tag changes are connected here for good; on_tag_changed() itself checks whether the
// manager is running.
IntegrationManager::IntegrationManager(const HmiProject& project, TagStore& tags, Stage4Storage* storage,
                                       AuditTrailEngine* audit_engine, QObject* parent)
    : QObject(parent),
      project_(&project),
      tags_(&tags),
      storage_(storage),
      provider_(project, tags, storage),
      http_(std::make_unique<HttpPush>(project.name)),
      mysql_(std::make_unique<MySqlWriter>(project.name, storage)) {
    timer_.setInterval(TIMER_MS);
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    connect(&tags, &TagStore::changed, this, &IntegrationManager::on_tag_changed);
    set_audit_engine(audit_engine);
}

IntegrationManager::~IntegrationManager() {
    timer_.stop();
    // An exception leaving a destructor would end the program, so a failure to close is swallowed.
    try {
        mysql_->close_all();
    } catch (...) {
    }
}

// The pointer leads into connectors_ and is good only until configure() rebuilds that list.
// Callers copy the record before a delivery, whose signals can run foreign code.
const Json* IntegrationManager::find(const std::string& connector_id) const {
    const auto it = by_id_.find(connector_id);
    return it == by_id_.end() ? nullptr : &connectors_[it->second];
}

std::size_t IntegrationManager::held_sets(const std::string& connector_id) const {
    const auto it = held_.find(connector_id);
    return it == held_.end() ? 0 : it->second.size();
}

// Reports zeros, not an error, for a connector without a durable queue and for a queue that cannot
// be read, so callers can use the counts without a check.
Json IntegrationManager::outbox_count(const std::string& connector_id) {
    const Json* c = find(connector_id);
    if (!c || !is_mysql(*c) || !flag(*c, "persistent_queue") || !storage_ || !storage_->is_open())
        return Json{{"batches", 0}, {"rows", 0}};
    try {
        return storage_->connector_outbox_count(connector_id);
    } catch (const std::exception& e) {
        log().warning("Cola del conector " + connector_id + " ilegible: " + e.what());
        return Json{{"batches", 0}, {"rows", 0}};
    }
}

// Creates the default state on first use. configure() clears the map, so a reference must not be
// kept across it.
Json& IntegrationManager::state_of(const std::string& connector_id) {
    auto it = states_.find(connector_id);
    if (it == states_.end()) {
        Json s = Json::object();
        s["state"] = "IDLE";
        s["last_error"] = "";
        s["last_ok"] = "";
        s["last_latency_ms"] = 0;
        s["last_delivered_rows"] = 0;
        s["queued_rows"] = 0;
        s["queued_batches"] = 0;
        s["server_info"] = "";
        s["tls_cipher"] = "";
        s["next_retry_seconds"] = 0;
        s["dropped_rows"] = 0;
        it = states_.emplace(connector_id, std::move(s)).first;
    }
    return it->second;
}

// Counts the stored outbox only; rows held in memory are not part of queued_rows.
void IntegrationManager::refresh_counts(const std::string& connector_id) {
    const Json counts = outbox_count(connector_id);
    Json& s = state_of(connector_id);
    s["queued_rows"] = safe_int(counts.value("rows", Json(0)), 0);
    s["queued_batches"] = safe_int(counts.value("batches", Json(0)), 0);
}

// Replaces the connector list and everything derived from it except the held rows. Open MySQL
// connections are closed first because they belong to the old settings. With the due times
// cleared, tick() treats a connector as due at once until start() or a send sets a new time.
void IntegrationManager::configure(const Json& connectors) {
    try {
        mysql_->close_all();
    } catch (...) {
    }
    http_->set_project_name(project_->name);
    mysql_->set_project_name(project_->name);
    connectors_.clear();
    by_id_.clear();
    if (connectors.is_array()) {
        for (const Json& record : connectors) {
            Json c = normalize_connector(record);
            // If two records share an id, the index ends up at the later one, and find() returns
            // that.
            by_id_[str(c, "connector_id")] = connectors_.size();
            connectors_.push_back(std::move(c));
        }
    }
    next_due_.clear();
    pending_.clear();
    states_.clear();
    // Held rows of connectors that are still configured keep waiting; others are gone.
    for (auto it = held_.begin(); it != held_.end();) {
        if (by_id_.count(it->first)) {
            ++it;
            continue;
        }
        std::size_t rows = 0;
        for (const HeldSet& set : it->second) rows += set.rows.size();
        if (rows) log().warning("Conector " + it->first + " retirado: " + count_text(static_cast<std::int64_t>(rows)) +
                                " fila(s) en memoria descartadas");
        it = held_.erase(it);
    }
    // Seeds the previous values with the current ones, so the first change after a new
    // configuration is already compared with something and has an OldValue.
    last_values_.clear();
    if (tags_)
        for (const std::string& name : tags_->names()) last_values_[name] = tags_->get(name, Json());
    for (const Json& c : connectors_) {
        const std::string id = str(c, "connector_id");
        Json& s = state_of(id);
        refresh_counts(id);
        s["state"] = s["queued_rows"].get<std::int64_t>() > 0 || held_sets(id) ? "QUEUED" : "IDLE";
    }
    // The retries were cleared above, so HTTP connectors with held rows need a new drain. MySQL
    // ones need none here, since tick() moves their held rows to the outbox.
    for (const auto& [id, sets] : held_)
        if (!sets.empty() && !is_mysql(connectors_[by_id_[id]]))
            schedule_retry(connectors_[by_id_[id]], 1, sets.front().reason, false, std::nullopt, true);
}

void IntegrationManager::set_alarm_engine(AlarmEngine* engine) {
    // A repeated call with an engine that is still connected does nothing, and a different one is
    // connected only after the old connection is cut, so an event is not received twice.
    if (engine == alarms_.data() && (engine == nullptr || alarm_connection_)) return;
    if (alarm_connection_) disconnect(alarm_connection_);
    alarm_connection_ = {};
    alarms_ = engine;
    if (engine)
        alarm_connection_ = connect(engine, &AlarmEngine::event_added, this, &IntegrationManager::on_alarm_event);
}

void IntegrationManager::set_audit_engine(AuditTrailEngine* engine) {
    // The data provider is given the engine before the early return, so it is updated even when
    // the signal connection stays as it is.
    provider_.set_audit_engine(engine);
    if (engine == audit_.data() && (engine == nullptr || audit_connection_)) return;
    if (audit_connection_) disconnect(audit_connection_);
    audit_connection_ = {};
    audit_ = engine;
    if (engine)
        audit_connection_ =
            connect(engine, &AuditTrailEngine::event_added, this, &IntegrationManager::on_audit_event);
}

// The first send comes after one interval, or after at most 5 seconds if the outbox has rows from
// before: an interval of 30 gives 5 with a queue and 30 without. The delay is at least 1 second.
void IntegrationManager::start() {
    if (running_) return;
    running_ = true;
    const auto now = mono();
    for (const Json& c : connectors_) {
        const std::string id = str(c, "connector_id");
        const std::int64_t interval = whole(c, "interval_seconds", 30);
        const bool queued = safe_int(outbox_count(id).value("rows", Json(0)), 0) > 0;
        const std::int64_t delay = queued ? std::min<std::int64_t>(5, interval) : interval;
        next_due_[id] = after_seconds(now, static_cast<double>(std::max<std::int64_t>(1, delay)));
    }
    timer_.start();
}

// Retries and held rows stay in place and go on after the next start(). Event handlers ignore what
// happens in between, but trigger() does not look at running_ and still sends.
void IntegrationManager::stop() {
    timer_.stop();
    running_ = false;
    try {
        mysql_->close_all();
    } catch (...) {
    }
}

// One timer step: first the due connectors, then the due retries. The flag turns away a nested
// call, which could otherwise arise when a slot of a delivery signal processes events. The loop
// works on a copy of the connectors because such a slot may also call configure(); hence the
// find() on each round.
void IntegrationManager::tick() {
    if (in_tick_) return;
    in_tick_ = true;
    try {
        const std::vector<Json> connectors = connectors_;
        for (const Json& c : connectors) {
            const std::string id = str(c, "connector_id");
            if (!flag(c, "enabled") || !find(id)) continue;
            // A connector that waits for a retry gets no interval send or outbox recovery here, so
            // the growing wait is respected.
            if (std::any_of(pending_.begin(), pending_.end(), [&](const Retry& r) { return r.connector_id == id; }))
                continue;
            const auto now = mono();
            const auto due = next_due_.find(id);
            if (due != next_due_.end() && now < due->second) continue;
            // Held rows go to the outbox before the count is refreshed, so the recovery test below
            // includes them.
            if (is_mysql(c)) spool_held(c);
            refresh_counts(id);
            // While the outbox has rows, a MySQL connector only drains it, and reading its source
            // waits for a later round. The due time is set before the call, so a failing server is
            // not asked again on each tick.
            if (is_mysql(c) && state_of(id)["queued_rows"].get<std::int64_t>() > 0) {
                next_due_[id] = after_seconds(now, static_cast<double>(std::max<std::int64_t>(1, whole(c, "retry_base_seconds", 2))));
                trigger(id, "OUTBOX_RECOVERY", std::nullopt, 0, true);
                continue;
            }
            if (str(c, "trigger") == "INTERVAL") {
                next_due_[id] = after_seconds(now, static_cast<double>(whole(c, "interval_seconds", 30)));
                trigger(id, "INTERVAL");
            }
        }
        const auto now = mono();
        // Due retries are moved out of pending_ before the first one runs, because running one can
        // add to or erase from that list.
        std::vector<Retry> due;
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->due <= now) {
                due.push_back(std::move(*it));
                it = pending_.erase(it);
            } else {
                ++it;
            }
        }
        for (Retry& retry : due) {
            const Json* c = find(retry.connector_id);
            if (!c) continue;
            // A held retry carries no rows: run_held() takes them from held_. The other kind
            // repeats the send with its own rows, with the outbox, or by reading the source again
            // if it has neither.
            if (retry.held) {
                const Json connector = *c;
                run_held(connector, std::move(retry));
            } else {
                trigger(retry.connector_id, retry.reason, retry.rows_override, retry.attempt, retry.outbox_only);
            }
        }
    } catch (const std::exception& e) {
        log().error(std::string("Ciclo de conectores: ") + e.what());
    }
    in_tick_ = false;
}

bool IntegrationManager::trigger(const std::string& connector_id, const std::string& reason) {
    return trigger(connector_id, reason, std::nullopt, 0, false);
}

bool IntegrationManager::trigger(const std::string& connector_id, const std::string& reason,
                                 const std::optional<Json>& rows, int attempt, bool outbox_only) {
    const Json* found = find(connector_id);
    if (!found || !flag(*found, "enabled")) return false;
    // A copy, so the record stays whole if a slot reached from the delivery replaces the
    // connectors.
    const Json connector = *found;
    return deliver(connector, reason, rows, attempt, outbox_only, false);
}

// Event sources have nothing to read, since their rows come through dispatch(); a timer or manual
// send for them therefore has no rows. TAG_SAMPLES is read as CURRENT_TAGS.
Json IntegrationManager::read_source(const Json& connector) {
    std::string source = str(connector, "source");
    if (source == "TAG_CHANGES" || source == "ALARM_EVENTS" || source == "AUDIT_EVENTS") return Json::array();
    const std::string asked = source == "TAG_SAMPLES" ? "CURRENT_TAGS" : source;
    const auto rows = provider_.transport_rows(asked, list_of(connector, "tags"),
                                               safe_float(connector.value("lookback_minutes", Json(5.0)), 5.0),
                                               whole(connector, "max_rows", 2000));
    Json out = Json::array();
    const bool filtered = source == "TAG_SAMPLES" || source == "CURRENT_TAGS" || source == "HISTORIAN";
    for (const Json& row : rows) {
        if (filtered) {
            std::string quality = str(row, "quality");
            // The quality may be in the row or only in its payload. A row with neither counts as
            // not GOOD.
            if (quality.empty() && row.contains("payload") && row["payload"].is_object())
                quality = str(row["payload"], "Quality");
            if (!quality_passes(connector, quality)) continue;
        }
        out.push_back(row);
    }
    return out;
}

// One attempt. `held` marks an attempt of the held-set drain, which schedules its own
// retries; `event` marks rows dispatched from a tag, alarm or audit event.
bool IntegrationManager::deliver(const Json& connector, const std::string& reason, const std::optional<Json>& rows,
                                 int attempt, bool outbox_only, bool held, bool event) {
    const std::string id = str(connector, "connector_id");
    // Slots of the signals below, and the audit event of a delivery, can lead back here for the
    // same connector. Such a call is turned away instead of sending within a send.
    if (busy_[id] > 0) {
        log().warning("Conector " + id + ": entrega ya en curso, llamada ignorada (" + reason + ")");
        return false;
    }
    // Lowers the count on every way out, including an exception; a count left above zero would
    // block the connector for good.
    struct Busy {
        int& depth;
        explicit Busy(int& d) : depth(d) { ++depth; }
        ~Busy() { --depth; }
    } busy{busy_[id]};

    const auto started = mono();
    Json taken = Json::array();
    std::int64_t count = 0;
    const bool mysql = is_mysql(connector);
    try {
        // An outbox-only attempt reads no source, as the rows it sends are already stored.
        if (!(mysql && outbox_only)) {
            taken = rows ? *rows : read_source(connector);
            if (!taken.is_array()) taken = Json::array();
        }
        if (mysql) {
            // Older rows leave before new ones. If the flush fails, the throw skips write_rows(),
            // and the handler below can queue the new rows behind the old ones.
            if (flag(connector, "flush_queue_first") || outbox_only) {
                const FlushResult flushed = mysql_->flush_outbox(connector);
                count += flushed.delivered;
                if (flushed.error) throw Error(*flushed.error);
            }
            if (!outbox_only && !taken.empty()) count += mysql_->write_rows(connector, taken);
        } else if (!taken.empty()) {
            http_->send(connector, taken, reason);
            count = static_cast<std::int64_t>(taken.size());
        }
    } catch (const std::exception& e) {
        // The redacted text is what reaches the state, the log, the signal and the outbox, so the
        // raw exception text must not be used below.
        const std::string message = redact_connector_text(e.what(), connector);
        bool spooled = false;
        if (mysql) {
            try {
                // The failure may have left the session unusable, so the next attempt should not
                // start on it.
                mysql_->close_connection(id);
            } catch (...) {
            }
            // Only the first attempt stores its rows. With a durable queue, a later attempt that
            // carries rows has those the outbox refused, and they stay in memory. An outbox-only
            // attempt has none to store.
            if (attempt == 0 && !outbox_only && flag(connector, "persistent_queue") && storage_ && !taken.empty()) {
                try {
                    storage_->enqueue_connector_payload(id, taken, message);
                    spooled = true;
                } catch (const std::exception& spool) {
                    log().error("Conector " + id + ": cola no disponible (" + spool.what() +
                                "); las filas quedan en memoria para el reintento");
                }
            }
        }
        Json& s = state_of(id);
        s["state"] = "ERROR";
        s["last_error"] = message;
        s["last_latency_ms"] = elapsed_ms(started);
        refresh_counts(id);
        log().warning("Conector " + id + " (" + reason + "): " + message);
        Q_EMIT failed(QString::fromStdString(id), QString::fromStdString(message));
        Q_EMIT status_changed();
        // run_held() still has the rows at the head of held_ and decides on their retry itself;
        // scheduling one here as well would count the failure twice.
        if (held) return false;
        if (event && !mysql && !taken.empty()) {
            // Event rows: they wait in order behind any that failed before.
            hold(connector, taken, reason);
            // Without retries no drain would come back for the held rows, so the whole queue is
            // dropped and counted.
            if (whole(connector, "retry_count", 4) == 0) {
                auto& sets = held_[id];
                while (!sets.empty()) {
                    count_dropped(connector, sets.front().rows.size(), "sin reintentos");
                    sets.pop_front();
                }
                return false;
            }
            schedule_retry(connector, 1, reason, false, std::nullopt, true);
            Json& st = state_of(id);
            st["state"] = "RETRY_WAIT";
            st["next_retry_seconds"] = whole(connector, "retry_base_seconds", 2);
            return false;
        }
        // The first try is attempt 0, so a retry_count of 4 allows five tries. With a base of 2
        // seconds the waits between them are 2, 4, 8 and 16 seconds.
        if (attempt < whole(connector, "retry_count", 4)) {
            const bool durable = mysql && flag(connector, "persistent_queue") && storage_;
            bool retry_outbox = false;
            std::optional<Json> retry_rows;
            // Rows that reached neither the server nor the outbox go with the retry.
            if (durable && (outbox_only || spooled || taken.empty())) {
                // The rows are safe from loss only in the outbox's copy now, so the retry flushes
                // that and carries none; sending them from memory too would write them twice.
                retry_outbox = true;
            } else if (!taken.empty()) {
                retry_rows = taken;
            }
            schedule_retry(connector, attempt + 1, reason, retry_outbox, std::move(retry_rows), false);
        } else if (!taken.empty() && !spooled && !(mysql && outbox_only)) {
            // Rows that were spooled are not counted here, as they remain in the outbox for tick()
            // to recover.
            count_dropped(connector, taken.size(), "reintentos agotados");
        }
        return false;
    }

    Json& s = state_of(id);
    s["state"] = "OK";
    s["last_error"] = "";
    s["last_ok"] = utc_now_iso();
    const std::int64_t latency = elapsed_ms(started);
    s["last_latency_ms"] = latency;
    s["last_delivered_rows"] = count;
    // A success cancels the ordinary retry but leaves a held drain, because tick() empties an HTTP
    // connector's held sets only through that entry. During a drain nothing is cancelled.
    if (!held) drop_retry(id, true);
    refresh_counts(id);
    Q_EMIT delivered(QString::fromStdString(id), static_cast<int>(count));
    Q_EMIT status_changed();
    record_delivery(connector, count, reason, latency);
    return true;
}

// Writes the audit record of a delivery. on_audit_event() recognises it by its action type and
// source; if either is changed on one side only, each send to an audit connector would cause
// another. A failure is only logged, as the rows have already been delivered.
void IntegrationManager::record_delivery(const Json& connector, std::int64_t count, const std::string& reason,
                                         std::int64_t latency_ms) {
    if (!audit_) return;
    const std::string id = str(connector, "connector_id");
    AuditAction action;
    action.action_type = "DATA_CONNECTOR_SEND";
    action.user_name = "SYSTEM";
    action.description = str(connector, "kind") + " " + str(connector, "name") + ": " + count_text(count) + " fila(s)";
    action.details = Json::object();
    action.details["connector_id"] = id;
    action.details["reason"] = reason;
    action.details["latency_ms"] = latency_ms;
    action.details["queued_rows"] = state_of(id)["queued_rows"];
    action.source = "INTEGRATION";
    action.category = "SYSTEM";
    try {
        audit_->record_action(action);
    } catch (const std::exception& e) {
        log().warning(std::string("Auditoría de entrega no registrada: ") + e.what());
    }
}

// Replaces any retry the connector already has, which keeps pending_ at one entry each. The
// attempt is the number of the coming try, at least 1, and the wait is the base times 2 to the
// power of attempt minus 1: base 2 and attempt 3 give 8 seconds.
void IntegrationManager::schedule_retry(const Json& connector, int attempt, const std::string& reason,
                                        bool outbox_only, std::optional<Json> rows, bool held) {
    const std::string id = str(connector, "connector_id");
    const int failed_attempt = attempt - 1;
    const double wait = static_cast<double>(whole(connector, "retry_base_seconds", 2)) * std::pow(2.0, failed_attempt);
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [&](const Retry& r) { return r.connector_id == id; }),
                   pending_.end());
    Retry retry;
    retry.connector_id = id;
    retry.attempt = attempt;
    retry.due = after_seconds(mono(), wait);
    retry.reason = reason;
    retry.outbox_only = outbox_only;
    retry.rows_override = std::move(rows);
    retry.held = held;
    pending_.push_back(std::move(retry));
    Json& s = state_of(id);
    if (s["state"] == "ERROR") s["state"] = "RETRY_WAIT";
    s["next_retry_seconds"] = wait == std::floor(wait) ? Json(static_cast<std::int64_t>(wait)) : Json(wait);
}

void IntegrationManager::drop_retry(const std::string& connector_id, bool keep_held) {
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [&](const Retry& r) { return r.connector_id == connector_id && !(keep_held && r.held); }),
                   pending_.end());
}

// Adds the set at the end and gives up the oldest ones beyond the limit. The limit counts sets,
// not rows.
void IntegrationManager::hold(const Json& connector, Json rows, const std::string& reason) {
    auto& sets = held_[str(connector, "connector_id")];
    sets.push_back(HeldSet{std::move(rows), reason});
    while (sets.size() > MAX_HELD_SETS) {
        count_dropped(connector, sets.front().rows.size(), "cola en memoria llena");
        sets.pop_front();
    }
}

// The total runs since the last configure(), which clears the states.
void IntegrationManager::count_dropped(const Json& connector, std::size_t rows, const std::string& why) {
    const std::string id = str(connector, "connector_id");
    Json& s = state_of(id);
    s["dropped_rows"] = safe_int(s.value("dropped_rows", Json(0)), 0) + static_cast<std::int64_t>(rows);
    log().error("Conector " + id + ": " + count_text(static_cast<std::int64_t>(rows)) + " fila(s) descartadas (" + why + ")");
}

// The held sets of an HTTP connector leave oldest first; a set that fails waits for its
// retry, one whose retries are used up is dropped and the next one gets a fresh run.
void IntegrationManager::run_held(const Json& connector, Retry retry) {
    const std::string id = str(connector, "connector_id");
    auto& sets = held_[id];
    int attempt = retry.attempt;
    while (!sets.empty()) {
        // A copy, because an event arriving during the delivery can add to this queue and push its
        // oldest set out.
        const HeldSet head = sets.front();
        if (deliver(connector, head.reason, head.rows, attempt, false, true)) {
            if (!held_[id].empty()) held_[id].pop_front();
            // Each set has its own count of attempts, so the next one starts again at 0 and is
            // sent at once.
            attempt = 0;
            continue;
        }
        const std::int64_t retries = whole(connector, "retry_count", 4);
        if (attempt < retries) {
            // The set stays at the head and later ones wait behind it, which keeps the order.
            schedule_retry(connector, attempt + 1, head.reason, false, std::nullopt, true);
            return;
        }
        count_dropped(connector, head.rows.size(), "reintentos agotados");
        if (!held_[id].empty()) held_[id].pop_front();
        // The next set waits the base time and starts at attempt 1, so with a retry_count of 4 it
        // gets four tries. With no retries allowed, the rest of the queue is dropped too.
        if (!held_[id].empty() && retries > 0) schedule_retry(connector, 1, held_[id].front().reason, false, std::nullopt, true);
        else
            while (!held_[id].empty()) {
                count_dropped(connector, held_[id].front().rows.size(), "sin reintentos");
                held_[id].pop_front();
            }
        return;
    }
}

// Rows the outbox refused before go in first, so the outbox keeps their order.
void IntegrationManager::spool_held(const Json& connector) {
    const std::string id = str(connector, "connector_id");
    auto it = held_.find(id);
    if (it == held_.end() || !storage_) return;
    while (!it->second.empty()) {
        try {
            // A set is removed only after the outbox has taken it. On a refusal it stays at the
            // head and the loop stops, so no later set overtakes it.
            storage_->enqueue_connector_payload(id, it->second.front().rows);
        } catch (const std::exception& e) {
            Json& s = state_of(id);
            s["state"] = "ERROR";
            s["last_error"] = e.what();
            return;
        }
        it->second.pop_front();
    }
}

// Takes the row of an event along one of three ways: a MySQL connector with a durable queue stores
// it, an HTTP connector that is busy or has older rows waiting holds it, and otherwise it is sent
// at once.
void IntegrationManager::dispatch(const Json& connector, Json rows, const std::string& reason) {
    if (!rows.is_array() || rows.empty()) return;
    const std::string id = str(connector, "connector_id");
    if (is_mysql(connector) && flag(connector, "persistent_queue") && storage_) {
        spool_held(connector);
        // If older rows are still held, the new ones must queue behind them instead of going into
        // the outbox first.
        if (held_sets(id) == 0) {
            try {
                storage_->enqueue_connector_payload(id, rows);
                // Makes the connector due now, so tick() flushes the outbox and the event handler
                // does not wait for the server.
                next_due_[id] = mono();
                state_of(id)["state"] = "QUEUED";
                refresh_counts(id);
                Q_EMIT status_changed();
                return;
            } catch (const std::exception& e) {
                state_of(id)["last_error"] = e.what();
                log().error("Conector " + id + ": cola no disponible (" + e.what() + "); filas en memoria");
            }
        }
        hold(connector, std::move(rows), reason);
        state_of(id)["state"] = "ERROR";
        next_due_[id] = mono();
        Q_EMIT status_changed();
        return;
    }
    if (!is_mysql(connector) && (held_sets(id) > 0 || busy_[id] > 0)) {
        hold(connector, std::move(rows), reason);
        const bool scheduled = std::any_of(pending_.begin(), pending_.end(),
                                           [&](const Retry& r) { return r.connector_id == id && r.held; });
        // A drain that is already planned keeps its time and attempt. Otherwise one that is due at
        // once takes the connector's place in pending_; its attempt 0 gives the first set the full
        // number of tries.
        if (!scheduled) {
            pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                          [&](const Retry& r) { return r.connector_id == id; }),
                           pending_.end());
            Retry retry;
            retry.connector_id = id;
            retry.attempt = 0;
            retry.due = mono();
            retry.reason = reason;
            retry.held = true;
            pending_.push_back(std::move(retry));
        }
        return;
    }
    // Marked as an event, so that an HTTP failure puts the rows into held_ instead of into a retry
    // of their own.
    deliver(connector, reason, rows, 0, false, false, true);
}

// Sends a row to the TAG_CHANGES connectors and starts those that use this tag as their trigger.
// Exceptions end here because the caller is a Qt signal.
void IntegrationManager::on_tag_changed(const QString& qname, const Json& value) {
    try {
        const std::string name = qname.toStdString();
        const auto found = last_values_.find(name);
        // A null counts as no previous value, so the first real value is sent without a
        // comparison.
        const bool has_previous = found != last_values_.end() && !found->second.is_null();
        const Json previous = has_previous ? found->second : Json();
        // Stored before the running test, so the comparison value stays current while the manager
        // is stopped.
        last_values_[name] = value;
        if (!running_ || !tags_) return;
        const std::vector<Json> connectors = connectors_;
        for (const Json& c : connectors) {
            if (!flag(c, "enabled")) continue;
            const std::string id = str(c, "connector_id");
            if (str(c, "source") == "TAG_CHANGES") {
                const auto selected = list_of(c, "tags");
                if (!filter_passes(selected, name)) continue;
                const std::string quality = tags_->quality(name);
                if (!quality_passes(c, quality)) continue;
                if (has_previous) {
                    if (same_value(previous, value)) continue;
                    // The deadband is measured from the tag's previous value, not from the last
                    // one sent: with 0.5, the steps 10.0, 10.3, 10.6 send nothing. It is skipped
                    // if either value does not read as a number.
                    const double deadband = safe_float(c.value("tag_deadband", Json(0.0)), 0.0);
                    double a = 0, b = 0;
                    if (deadband > 0 && reads_as_real(previous, &a) && reads_as_real(value, &b) &&
                        std::fabs(b - a) < deadband)
                        continue;
                }
                std::string ts = tags_->timestamp(name);
                if (ts.empty()) ts = utc_now_iso();
                const Json& meta = tags_->meta(name);
                const auto m = [&](const char* key) { return meta.is_object() && meta.contains(key) ? meta[key] : Json(""); };
                Json row = Json::object();
                row["row_uid"] = fresh_uuid();
                row["timestamp"] = ts;
                row["item_key"] = name;
                row["value"] = value;
                if (value.is_number() || value.is_boolean()) {
                    const double real = value.is_boolean() ? (value.get<bool>() ? 1.0 : 0.0) : value.get<double>();
                    // A NaN or infinity becomes 0.0 here, whereas an alarm row gets null for it.
                    row["value_real"] = std::isfinite(real) ? real : 0.0;
                } else {
                    row["value_real"] = nullptr;
                }
                row["quality"] = quality;
                Json payload = Json::object();
                payload["Tag"] = name;
                payload["OldValue"] = previous;
                payload["NewValue"] = value;
                payload["Value"] = value;
                payload["Quality"] = quality;
                payload["Driver"] = m("driver");
                payload["Device"] = m("device_id");
                payload["Address"] = m("address");
                payload["Description"] = m("description");
                payload["Timestamp"] = ts;
                row["payload"] = std::move(payload);
                dispatch(c, Json::array({std::move(row)}), "TAG_CHANGE:" + name);
            } else if (str(c, "trigger") == "TAG_CHANGE" && str(c, "trigger_tag") == name) {
                trigger(id, "TAG_CHANGE:" + name);
            }
        }
    } catch (const std::exception& e) {
        log().error(std::string("Cambio de tag no enviado: ") + e.what());
    }
}

// Works like the tag handler: a row for ALARM_EVENTS connectors, a plain trigger for others.
// Priority and event type are upper-cased before they are compared with the filters; group and tag
// must match exactly.
void IntegrationManager::on_alarm_event(const Json& event) {
    try {
        if (!running_) return;
        const std::vector<Json> connectors = connectors_;
        for (const Json& c : connectors) {
            if (!flag(c, "enabled")) continue;
            if (str(c, "source") == "ALARM_EVENTS") {
                if (!filter_passes(list_of(c, "alarm_priorities"), to_upper(str(event, "priority")))) continue;
                if (!filter_passes(list_of(c, "alarm_groups"), str(event, "group"))) continue;
                if (!filter_passes(list_of(c, "alarm_event_types"), to_upper(str(event, "event_type")))) continue;
                if (!filter_passes(list_of(c, "tags"), str(event, "tag"))) continue;
                Json row = Json::object();
                row["row_uid"] = fresh_uuid();
                const std::string ts = str(event, "ts_iso");
                row["timestamp"] = ts.empty() ? utc_now_iso() : ts;
                // The item key falls back from the id to the name and then to a fixed word, so it
                // is not empty.
                std::string key = str(event, "alarm_id");
                if (key.empty()) key = str(event, "name");
                if (key.empty()) key = "alarm";
                row["item_key"] = key;
                const Json value = event.contains("value") && !event["value"].is_null() ? event["value"] : Json("");
                row["value"] = value;
                double real = 0;
                row["value_real"] = reads_as_real(value, &real) && std::isfinite(real) ? Json(real) : Json(nullptr);
                row["quality"] = str(event, "quality");
                row["payload"] = event;
                dispatch(c, Json::array({std::move(row)}), "ALARM_EVENT");
            } else if (str(c, "trigger") == "ALARM_EVENT") {
                trigger(str(c, "connector_id"), "ALARM_EVENT");
            }
        }
    } catch (const std::exception& e) {
        log().error(std::string("Evento de alarma no enviado: ") + e.what());
    }
}

void IntegrationManager::on_audit_event(const Json& event) {
    try {
        if (!running_) return;
        // The manager's own delivery records are left out, since sending them would produce new
        // ones without end.
        if (to_upper(str(event, "source")) == "INTEGRATION" && to_upper(str(event, "action_type")) == "DATA_CONNECTOR_SEND")
            return;
        const bool ok = flag(event, "success");
        const std::vector<Json> connectors = connectors_;
        for (const Json& c : connectors) {
            if (!flag(c, "enabled") || str(c, "source") != "AUDIT_EVENTS") continue;
            if (!filter_passes(list_of(c, "audit_actions"), to_upper(str(event, "action_type")))) continue;
            if (!filter_passes(list_of(c, "audit_categories"), to_upper(str(event, "category")))) continue;
            const std::string result = str(c, "audit_result");
            // A filter other than OK or ERROR lets both results through.
            if ((result == "OK" && !ok) || (result == "ERROR" && ok)) continue;
            if (!filter_passes(list_of(c, "tags"), str(event, "tag"))) continue;
            const auto field = [&](const char* key) { return event.contains(key) ? event[key] : Json(nullptr); };
            Json row = Json::object();
            const std::string uid = str(event, "event_uuid");
            // The event's own id becomes the row's id, so the row can be matched to its audit
            // record; a new one is made only if the event has none.
            row["row_uid"] = uid.empty() ? fresh_uuid() : uid;
            const std::string ts = str(event, "ts_iso");
            row["timestamp"] = ts.empty() ? utc_now_iso() : ts;
            std::string key = str(event, "action_type");
            if (key.empty()) key = str(event, "tag");
            if (key.empty()) key = "audit";
            row["item_key"] = key;
            row["value"] = event.contains("new_value") && !event["new_value"].is_null() ? event["new_value"] : Json("");
            row["value_real"] = nullptr;
            row["quality"] = "";
            Json payload = Json::object();
            payload["EventUUID"] = field("event_uuid");
            payload["SessionID"] = field("session_id");
            payload["User"] = field("user_name");
            payload["Action"] = field("action_type");
            payload["Description"] = field("description");
            payload["Object"] = field("object_name");
            payload["Screen"] = field("screen");
            payload["Tag"] = field("tag");
            payload["OldValue"] = field("old_value");
            payload["NewValue"] = field("new_value");
            payload["Result"] = ok ? "OK" : "ERROR";
            payload["Source"] = field("source");
            payload["Category"] = field("category");
            payload["Details"] = event.contains("details") && !event["details"].is_null() ? event["details"] : Json::object();
            payload["Timestamp"] = field("ts_iso");
            row["payload"] = std::move(payload);
            dispatch(c, Json::array({std::move(row)}), "AUDIT_EVENT");
        }
    } catch (const std::exception& e) {
        log().error(std::string("Evento de auditoría no enviado: ") + e.what());
    }
}

// Tries the connector without sending data rows and reports every std::exception as a message. It
// does not require the connector to be enabled. Only a successful MySQL test changes the state; an
// HTTP test and a failed one leave it as it was.
std::pair<bool, std::string> IntegrationManager::test(const std::string& connector_id) {
    const Json* found = find(connector_id);
    if (!found) return {false, "Conector no encontrado"};
    const Json connector = *found;
    const auto started = mono();
    try {
        if (is_mysql(connector)) {
            CompatibilityConnection& conn = mysql_->connection(connector);
            const auto result = conn->query("SELECT VERSION()");
            const std::string server = !result.empty() && !result[0].empty() && result[0][0] ? *result[0][0] : "";
            const std::string cipher = MySqlWriter::tls_cipher(conn);
            // Thrown so that a session without the required encryption takes the common failure
            // path, which also closes it.
            if (flag(connector, "require_tls") && cipher.empty())
                throw Error("El conector exige TLS, pero la sesión MySQL no está cifrada.");
            // Server and cipher are already copied into strings, as conn must not be used after
            // this close.
            if (!flag(connector, "reuse_connection")) mysql_->close_connection(connector_id);
            const std::int64_t ms = elapsed_ms(started);
            Json& s = state_of(connector_id);
            s["state"] = "OK";
            s["last_error"] = "";
            s["last_ok"] = utc_now_iso();
            s["last_latency_ms"] = ms;
            s["server_info"] = server;
            s["tls_cipher"] = cipher.empty() ? "SIN TLS" : cipher;
            refresh_counts(connector_id);
            Q_EMIT status_changed();
            return {true, "Conexión correcta · MySQL " + server + " · " + count_text(ms) + " ms · TLS: " +
                              (cipher.empty() ? std::string("no cifrado") : cipher) + " · cola: " +
                              count_text(s["queued_rows"].get<std::int64_t>()) + " fila(s)"};
        }
        http_->request(connector, http_->test_payload());
        return {true, "Conexión correcta · " + count_text(elapsed_ms(started)) + " ms"};
    } catch (const std::exception& e) {
        if (is_mysql(connector)) {
            try {
                mysql_->close_connection(connector_id);
            } catch (...) {
            }
        }
        return {false, redact_connector_text(e.what(), connector)};
    }
}

}  // namespace orva
