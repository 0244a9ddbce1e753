// The per-project data-services database: historian samples, alarm events and the last
// state of every alarm, the hash-chained audit events and the connector outbox, in one
// SQLite file below the data root ("data/{safe name}_{digest}.sqlite3"). The schema and
// its additive migration are described at the top of stage4_storage.cpp. Every operation
// takes the storage's re-entrant lock and commits before it returns; database errors are
// raised as StorageError (only close ignores them).
#pragma once
#include <QObject>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/engine_refs.h"
#include "stage4/sqlite_db.h"

namespace orva {

// One historian sample as stored.
struct SampleRow {
    std::string tag;
    double ts_epoch = 0.0;
    std::string ts_iso;
    std::optional<std::string> value_text;
    std::optional<double> value_real;
    std::string quality;
    std::string source;
};

// Filters of the stored audit events; empty texts and absent values filter nothing.
struct AuditHistoryQuery {
    int limit = 5000;  // at least one row is asked for
    std::string text;  // LIKE substring ("%" and "_" act as wildcards)
    std::string user_name;
    std::string action_type;
    std::string tag;
    std::optional<bool> success;
    std::optional<double> start_epoch;
    std::optional<double> end_epoch;
    std::string source;
    std::string category;
};

// The digest text, digest and safe name of a project's database file.
// Digest text: the project file's absolute path with links resolved (the absolute path
// when it does not exist), native separators, lower case; without a path the project
// name ("Proyecto" when empty), trimmed, lower case. Digest: first 12 hex digits of its
// SHA-1. Safe name: the untrimmed name with every code point that is neither letter nor
// digit nor "-" nor "_" replaced by "_", its first 50 code points.
std::string storage_digest_text(const std::optional<std::string>& project_path, const std::string& project_name);
std::string storage_safe_name(const std::string& project_name);
// The database path in data_dir() (created when missing).
std::string storage_path_for_project(const std::optional<std::string>& project_path,
                                     const std::string& project_name = "Proyecto");
// The sister store beside a database: "{stem}{suffix}.sqlite3" ("_recipes", "_security").
std::string storage_sibling_path(const std::string& storage_path, const std::string& suffix);

// The outcome of verify_audit_chain: rows verified and "OK" or the first break.
struct AuditChainCheck {
    bool ok = true;
    std::int64_t verified = 0;
    std::string message = "OK";
};

// Where a verified walk of the audit chain ended: its first and last hashed rows, the last
// row's hash and the rows verified. Kept by the caller between incremental walks.
struct AuditChainCursor {
    std::int64_t first_id = 0;
    std::int64_t last_id = 0;
    std::string last_hash;
    std::int64_t verified = 0;
};

class Stage4Storage : public QObject, public HistorianReader {
    Q_OBJECT
public:
    static constexpr int BUSY_TIMEOUT_MS = 8000;
    static constexpr int OPEN_WAIT_MS = 10000;
    static constexpr std::size_t OUTBOX_ERROR_CHARS = 1000;
    static constexpr int CLEANUP_CHUNK_ROWS = 5000;

    // Opens or creates the file (and its folder), sets the pragmas and makes sure of the
    // schema. Raises StorageError; the object then does not come into being.
    explicit Stage4Storage(const std::string& path, QObject* parent = nullptr);
    ~Stage4Storage() override;

    const std::string& path() const { return db_.path(); }
    // Commits and closes; errors are ignored. No operation is called afterwards.
    void close() noexcept;
    bool is_open() const { return db_.is_open(); }

    // The connection, for operations built on top of this one (the audit chain). Take
    // SqliteDb::Transaction for every read-then-write.
    SqliteDb& db() { return db_; }

    // Grows with every row this connection changed and every commit by another connection
    // of the file (PRAGMA data_version); nullopt once closed. Raises StorageError.
    std::optional<std::uint64_t> revision() override;

    // ---- historian --------------------------------------------------------------------
    // All rows in one transaction; nothing for an empty list.
    void insert_samples(const std::vector<SampleRow>& rows);
    // The newest `limit` samples of the tag, oldest first (no rows for a limit below 1).
    std::vector<Json> recent_samples(const std::string& tag, int limit = 300) override;
    // Per tag (in the given order) its samples with start <= ts_epoch <= end, oldest first,
    // at most `limit_per_tag` counted from the window's start (none below 1).
    std::map<std::string, std::vector<Json>> query_samples(const std::vector<std::string>& tags,
                                                           std::optional<double> start_epoch,
                                                           std::optional<double> end_epoch,
                                                           int limit_per_tag) override;
    // The same, the window's newest `limit_per_tag` with SampleWindow::Newest (still oldest first).
    std::map<std::string, std::vector<Json>> query_samples(const std::vector<std::string>& tags,
                                                           std::optional<double> start_epoch,
                                                           std::optional<double> end_epoch,
                                                           int limit_per_tag, SampleWindow window) override;
    std::map<std::string, std::vector<Json>> query_samples(const std::vector<std::string>& tags,
                                                           std::optional<double> start_epoch = std::nullopt,
                                                           std::optional<double> end_epoch = std::nullopt) {
        return query_samples(tags, start_epoch, end_epoch, 5000);
    }
    // The window's oldest `limit_per_tag` per tag as cells, read without building records.
    std::vector<std::vector<SampleCells>> query_sample_cells(const std::vector<std::string>& tags,
                                                             std::optional<double> start_epoch,
                                                             std::optional<double> end_epoch,
                                                             int limit_per_tag) override;
    // The window's samples per tag as trend points, read without building records.
    std::vector<std::vector<SamplePoint>> query_sample_points(const std::vector<std::string>& tags,
                                                              std::optional<double> start_epoch,
                                                              std::optional<double> end_epoch, int limit_per_tag,
                                                              SampleWindow window) override;
    // Deletes the tag's samples older than the retention (whole days; 0, empty or unreadable
    // -> 30; at least 1), CLEANUP_CHUNK_ROWS per transaction so other writers of the file
    // are never held up for long. Returns the number of rows deleted.
    int cleanup_historian(const std::string& tag, const Json& retention_days);

    // ---- alarms -----------------------------------------------------------------------
    // One alarm_events row from an alarm event record; returns its id.
    std::int64_t record_alarm_event(const Json& event);
    // alarm_events rows, all columns, newest first; no rows for a limit below 1.
    std::vector<Json> query_alarm_history(const AlarmHistoryQuery& query) override;
    // Inserts or replaces the alarm_state row of the state's alarm_id.
    void upsert_alarm_state(const Json& state);
    std::optional<Json> get_alarm_state(const std::string& alarm_id);
    // Every stored alarm_state row (keyed by alarm id).
    std::map<std::string, Json> alarm_states();
    // Events and state rows in one transaction; returns the events' ids in order.
    std::vector<std::int64_t> store_alarm_batch(const std::vector<Json>& events, const std::vector<Json>& states);
    // The same for a queue of events (the alarm engine's retry queue).
    std::vector<std::int64_t> store_alarm_queue(const std::deque<Json>& events, const std::vector<Json>& states);

    // ---- audit (queries; the chain's append, verify and trims live with the chain) ----
    std::vector<Json> query_audit_history(const AuditHistoryQuery& query);
    std::int64_t audit_count();

    // ---- audit chain (audit_chain.cpp, which describes the format) -------------------
    // Appends the event (completed with its defaults) to the chain; returns the stored
    // event with `prev_hash`, `event_hash` and `id`. A repeated non-empty event_uuid raises.
    Json record_audit_event(const Json& event);
    // Walks the chain: (true, rows, "OK") or the first break ("Cadena interrumpida en
    // evento {id}", "Hash inválido en evento {id}").
    AuditChainCheck verify_audit_chain();
    // The same check walking only the rows after `cursor` (its own row re-hashed); a cursor
    // of nothing, or whose first or last row no longer matches, walks the whole chain. On
    // success `cursor` moves to the new end; on a break it is emptied. An edit of a row
    // before the cursor shows only in the full walk.
    AuditChainCheck verify_audit_chain_from(std::optional<AuditChainCursor>& cursor);
    // 160 per row plus the characters of its text columns.
    std::int64_t audit_size_bytes();
    // The same estimate for the row of one id (0 when there is none).
    std::int64_t audit_row_size_bytes(std::int64_t id);
    // Rows and size estimate of the events with an id above `after_id`.
    std::pair<std::int64_t, std::int64_t> audit_totals_after(std::int64_t after_id);
    // Deletes the oldest rows down to nine tenths of the maximum (at least 100); returns
    // the number asked to be deleted.
    std::int64_t trim_audit(const Json& max_events);
    // Deletes the oldest rows, 250 per transaction, until the size estimate is within the
    // maximum (at least 65536) times the ratio (0.5 to 0.99); returns the rows deleted.
    std::int64_t trim_audit_to_bytes(const Json& max_bytes, double ratio = 0.9);

    // ---- connector outbox ---------------------------------------------------------------
    // A new batch of `rows` (a JSON list); its id, nullopt for an empty list.
    std::optional<std::int64_t> enqueue_connector_payload(const std::string& connector_id, const Json& rows,
                                                          const std::string& error = "");
    // The connector's oldest batches (at least one asked for) in id order, each with all
    // columns and `rows`, the decoded list ([] when undecodable).
    std::vector<Json> connector_outbox(const std::string& connector_id, int limit = 20);
    // {"batches": count, "rows": sum of row_count}.
    Json connector_outbox_count(const std::string& connector_id);
    void delete_connector_outbox(std::int64_t batch_id);
    void mark_connector_outbox_error(std::int64_t batch_id, const std::string& error);

    // The text cut to its first `max_chars` code points.
    static std::string cut_text(const std::string& text, std::size_t max_chars);

private:
    void ensure_schema();
    void ensure_audit_anchor();
    AuditChainCheck walk_audit_chain(const AuditChainCursor* from, AuditChainCursor* end);
    std::int64_t delete_oldest_audit_rows(std::int64_t count);
    void insert_alarm_event_row(const Json& event);
    void write_alarm_state_row(const Json& state);
    template <typename Events>
    std::vector<std::int64_t> store_alarm_rows(const Events& events, const std::vector<Json>& states);

    SqliteDb db_;
    std::uint64_t revision_ = 1;
    std::int64_t seen_changes_ = -1;
    std::int64_t seen_data_version_ = -1;
};

}  // namespace orva
