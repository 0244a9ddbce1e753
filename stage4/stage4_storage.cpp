// Schema of the data-services database (SQLite, WAL journal, synchronous NORMAL, busy wait
// 8000 ms, foreign keys on). Every `id` is INTEGER PRIMARY KEY AUTOINCREMENT: ids only grow
// and are never reused after deletions.
//
//   historian_samples(id, tag TEXT NOT NULL, ts_epoch REAL NOT NULL, ts_iso TEXT NOT NULL,
//       value_text TEXT, value_real REAL, quality TEXT NOT NULL '', source TEXT NOT NULL '')
//       idx_hist_tag_ts(tag, ts_epoch)
//   alarm_events(id, alarm_id, event_type, ts_epoch REAL, ts_iso, name, tag, priority,
//       message (all NOT NULL), value_text TEXT, value_real REAL, quality TEXT,
//       user_name TEXT '', + group_name '', area '', info '', state '', occurrence_count 0)
//       idx_alarm_ts(ts_epoch), idx_alarm_alarm(alarm_id, ts_epoch)
//   alarm_state(alarm_id TEXT PRIMARY KEY, active, condition_active, returned, acked
//       (INTEGER NOT NULL 0), first_active '', last_change '', last_value '',
//       last_quality '', + last_active '', last_return '', last_ack '', last_normal '',
//       occurrence_count 0)
//   audit_events(id, ts_epoch REAL NOT NULL, ts_iso TEXT NOT NULL, user_name, action_type,
//       description, object_name, screen, tag (TEXT NOT NULL ''), old_value TEXT,
//       new_value TEXT, success INTEGER NOT NULL 1, details_json TEXT NOT NULL '{}',
//       + event_uuid '', session_id '', source 'RUNTIME', category 'OPERATOR',
//       prev_hash '', event_hash '')
//       idx_audit_ts(ts_epoch), idx_audit_tag(tag, ts_epoch),
//       UNIQUE idx_audit_event_uuid(event_uuid) WHERE event_uuid <> '',
//       idx_audit_user_action(user_name, action_type, ts_epoch)
//   connector_outbox(id, connector_id TEXT NOT NULL, created_ts REAL NOT NULL,
//       created_iso TEXT NOT NULL '', payload_json TEXT NOT NULL, row_count INTEGER NOT NULL 0,
//       attempts INTEGER NOT NULL 0, last_error TEXT NOT NULL '')
//       idx_outbox_connector(connector_id, id)
//   stage4_meta(key TEXT PRIMARY KEY, value TEXT)
//
// "+" marks the added columns: the tables are created without them and the migration
// appends each missing one, in the order above, so old and new files end up alike and
// existing rows take the defaults. Then the two late indexes are created.
#include "stage4/stage4_storage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cmath>
#include <set>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "runtime/model/data_folders.h"

namespace orva {

namespace {

// Runs at every open, so each statement carries IF NOT EXISTS. That also means an existing table
// is left as it is: a column added only here would be missing from older files, so new columns
// belong in ADDED_COLUMNS.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS historian_samples (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tag TEXT NOT NULL,
    ts_epoch REAL NOT NULL,
    ts_iso TEXT NOT NULL,
    value_text TEXT,
    value_real REAL,
    quality TEXT NOT NULL DEFAULT '',
    source TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_hist_tag_ts ON historian_samples(tag, ts_epoch);
CREATE TABLE IF NOT EXISTS alarm_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    alarm_id TEXT NOT NULL,
    event_type TEXT NOT NULL,
    ts_epoch REAL NOT NULL,
    ts_iso TEXT NOT NULL,
    name TEXT NOT NULL,
    tag TEXT NOT NULL,
    priority TEXT NOT NULL,
    message TEXT NOT NULL,
    value_text TEXT,
    value_real REAL,
    quality TEXT,
    user_name TEXT DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_alarm_ts ON alarm_events(ts_epoch);
CREATE INDEX IF NOT EXISTS idx_alarm_alarm ON alarm_events(alarm_id, ts_epoch);
CREATE TABLE IF NOT EXISTS alarm_state (
    alarm_id TEXT PRIMARY KEY,
    active INTEGER NOT NULL DEFAULT 0,
    condition_active INTEGER NOT NULL DEFAULT 0,
    returned INTEGER NOT NULL DEFAULT 0,
    acked INTEGER NOT NULL DEFAULT 0,
    first_active TEXT DEFAULT '',
    last_change TEXT DEFAULT '',
    last_value TEXT DEFAULT '',
    last_quality TEXT DEFAULT ''
);
CREATE TABLE IF NOT EXISTS audit_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    ts_epoch REAL NOT NULL,
    ts_iso TEXT NOT NULL,
    user_name TEXT NOT NULL DEFAULT '',
    action_type TEXT NOT NULL DEFAULT '',
    description TEXT NOT NULL DEFAULT '',
    object_name TEXT NOT NULL DEFAULT '',
    screen TEXT NOT NULL DEFAULT '',
    tag TEXT NOT NULL DEFAULT '',
    old_value TEXT,
    new_value TEXT,
    success INTEGER NOT NULL DEFAULT 1,
    details_json TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX IF NOT EXISTS idx_audit_ts ON audit_events(ts_epoch);
CREATE INDEX IF NOT EXISTS idx_audit_tag ON audit_events(tag, ts_epoch);
CREATE TABLE IF NOT EXISTS connector_outbox (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    connector_id TEXT NOT NULL,
    created_ts REAL NOT NULL,
    created_iso TEXT NOT NULL DEFAULT '',
    payload_json TEXT NOT NULL,
    row_count INTEGER NOT NULL DEFAULT 0,
    attempts INTEGER NOT NULL DEFAULT 0,
    last_error TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS idx_outbox_connector ON connector_outbox(connector_id, id);
CREATE TABLE IF NOT EXISTS stage4_meta (
    key TEXT PRIMARY KEY,
    value TEXT
);
)sql";

// One column that the migration adds when the table lacks it. The three texts are pasted into an
// ALTER TABLE statement as they stand, so they must be constants of this file and never come from
// input.
struct AddedColumn {
    const char* table;
    const char* name;
    const char* declaration;
};

// Entries of one table stand together because ensure_schema() reads the table's columns anew
// whenever the table name changes. A declaration needs a default that suits the rows already
// stored, and new entries go at the end of their table's group to keep the column order alike in
// all files.
constexpr AddedColumn ADDED_COLUMNS[] = {
    {"alarm_events", "group_name", "TEXT DEFAULT ''"},
    {"alarm_events", "area", "TEXT DEFAULT ''"},
    {"alarm_events", "info", "TEXT DEFAULT ''"},
    {"alarm_events", "state", "TEXT DEFAULT ''"},
    {"alarm_events", "occurrence_count", "INTEGER DEFAULT 0"},
    {"alarm_state", "last_active", "TEXT DEFAULT ''"},
    {"alarm_state", "last_return", "TEXT DEFAULT ''"},
    {"alarm_state", "last_ack", "TEXT DEFAULT ''"},
    {"alarm_state", "last_normal", "TEXT DEFAULT ''"},
    {"alarm_state", "occurrence_count", "INTEGER DEFAULT 0"},
    {"audit_events", "event_uuid", "TEXT DEFAULT ''"},
    {"audit_events", "session_id", "TEXT DEFAULT ''"},
    {"audit_events", "source", "TEXT DEFAULT 'RUNTIME'"},
    {"audit_events", "category", "TEXT DEFAULT 'OPERATOR'"},
    {"audit_events", "prev_hash", "TEXT DEFAULT ''"},
    {"audit_events", "event_hash", "TEXT DEFAULT ''"},
};

// Kept apart from SCHEMA because event_uuid exists only after the migration. The unique index is
// partial since rows older than that column all hold '' there; a full unique index would fail on
// the second such row.
constexpr const char* LATE_INDEXES = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS idx_audit_event_uuid ON audit_events(event_uuid) WHERE event_uuid <> '';
CREATE INDEX IF NOT EXISTS idx_audit_user_action ON audit_events(user_name, action_type, ts_epoch);
)sql";

// Shared by recent_samples() and query_samples(), so the rows of both carry the same keys. The row
// id orders the results but is not part of them.
constexpr const char* SAMPLE_COLUMNS = "tag, ts_epoch, ts_iso, value_text, value_real, quality";

// The field as text; empty when missing or null.
std::string field_text(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto found = record.find(key);
    if (found == record.end() || found->is_null()) return {};
    return to_text(*found);
}

// A missing field, or a record that is no object, counts as false, so callers need not check the
// shape of the JSON first.
bool field_truth(const Json& record, const char* key) {
    if (!record.is_object()) return false;
    auto found = record.find(key);
    return found != record.end() && truthy(*found);
}

// Gives 0 for a missing field, and 0 is also the fallback handed to safe_int for a value it cannot
// convert.
std::int64_t field_int(const Json& record, const char* key) {
    if (!record.is_object()) return 0;
    auto found = record.find(key);
    if (found == record.end()) return 0;
    return safe_int(*found, 0);
}

// The value's real form for value_real: null unless it reads as a real.
Json real_form(const Json& value) {
    double number = 0.0;
    if (value.is_null() || !reads_as_real(value, &number)) return Json(nullptr);
    return Json(number);
}

// Matches the text anywhere in a column: "pump" becomes "%pump%", which finds "Main pump 3".
// SQLite's LIKE ignores case for ASCII letters by default, so "Pump" is found as well.
std::string like_pattern(const std::string& text) { return "%" + text + "%"; }

// An absent optional is bound as NULL and not as an empty text or 0, so readers can tell "no
// value" from a stored empty or zero one. optional_real() below keeps to the same rule.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json optional_real(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

// ---- file name ------------------------------------------------------------------------------

std::string storage_digest_text(const std::optional<std::string>& project_path, const std::string& project_name) {
    if (project_path && !project_path->empty()) {
        const QFileInfo info(qs(*project_path));
        // The canonical path resolves links and dots, so different routes to one project file lead
        // to one database. It is empty when the file does not exist, and then the plain absolute
        // path stands in.
        QString absolute = info.canonicalFilePath();
        if (absolute.isEmpty()) absolute = info.absoluteFilePath();
        // Lower case makes "C:\Plant\A.json" and "c:\plant\a.json" the same key. Any change to
        // this text changes the digest, and with it the database file a project opens, so its
        // stored history would seem to vanish.
        return u8(QDir::toNativeSeparators(absolute).toLower());
    }
    // Without a path the name alone is the key, so two unsaved projects with the same name share
    // one database. An empty name counts as "Proyecto", as in storage_safe_name().
    const std::string name = project_name.empty() ? std::string("Proyecto") : project_name;
    return u8(qs(name).trimmed().toLower());
}

// Turns the project name into the readable part of the file name. Letters and digits of any
// script, '-' and '_' stay, and each other character becomes one '_': "Línea 1/A" gives
// "Línea_1_A". Different names can end up equal, which is why the path also carries a digest.
std::string storage_safe_name(const std::string& project_name) {
    const QString name = qs(project_name.empty() ? std::string("Proyecto") : project_name);
    QString safe;
    int count = 0;
    // Walks code points and not UTF-16 units, so the cut at 50 cannot split a character that takes
    // two units.
    for (char32_t code : name.toUcs4()) {
        if (count == 50) break;
        const bool keep = QChar::isLetterOrNumber(code) || code == U'-' || code == U'_';
        if (keep) safe += QString::fromUcs4(&code, 1);
        else safe += QLatin1Char('_');
        ++count;
    }
    return u8(safe);
}

// Joins the safe name, '_' and the first 12 hex digits of the SHA-1 of the digest text, inside the
// data folder. SHA-1 serves here only to tell projects apart. With an unchanged path a renamed
// project gets another file, as the name is part of it too.
std::string storage_path_for_project(const std::optional<std::string>& project_path, const std::string& project_name) {
    const std::string digest_text = storage_digest_text(project_path, project_name);
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(digest_text), QCryptographicHash::Sha1).toHex().left(12);
    const std::string file = storage_safe_name(project_name) + "_" + digest.toStdString() + ".sqlite3";
    return u8(QDir(qs(data_dir())).filePath(qs(file)));
}

// Puts the suffix before the extension: "a_1.sqlite3" with "_x" gives "a_1_x.sqlite3". A path
// without that extension is kept whole, so "a.db" gives "a.db_x.sqlite3".
std::string storage_sibling_path(const std::string& storage_path, const std::string& suffix) {
    const std::string ext = ".sqlite3";
    std::string stem = storage_path;
    if (stem.size() >= ext.size() && stem.compare(stem.size() - ext.size(), ext.size(), ext) == 0)
        stem.resize(stem.size() - ext.size());
    return stem + suffix + ext;
}

// ---- connection -----------------------------------------------------------------------------

namespace {

// Creates the folder of the file before SQLite opens it.
const std::string& with_folder(const std::string& path) {
    const QFileInfo info(qs(path));
    QDir().mkpath(info.absolutePath());
    return path;
}

}  // namespace

Stage4Storage::Stage4Storage(const std::string& path, QObject* parent)
    : QObject(parent), db_(with_folder(path), OPEN_WAIT_MS) {
    std::lock_guard<std::recursive_mutex> lock(db_.mutex());
    db_.exec_script("PRAGMA journal_mode=WAL");
    db_.exec_script("PRAGMA synchronous=NORMAL");
    db_.set_busy_timeout(BUSY_TIMEOUT_MS);
    db_.exec_script("PRAGMA foreign_keys=ON");
    // 32 MB of page cache: the sample index takes a row for every tag at every flush.
    db_.exec_script("PRAGMA cache_size=-32768");
    ensure_schema();
    ensure_audit_anchor();
}

// A host that has already closed the storage and then deletes it brings close() here a second
// time, so closing has to remain repeatable.
Stage4Storage::~Stage4Storage() { close(); }

void Stage4Storage::close() noexcept { db_.close(); }

void Stage4Storage::ensure_schema() {
    // Tables, added columns and late indexes are committed together, so another connection does
    // not see a half-migrated schema.
    SqliteDb::Transaction tx(db_);
    db_.exec_script(SCHEMA);
    std::string table;
    std::set<std::string> columns;
    for (const AddedColumn& added : ADDED_COLUMNS) {
        // Reads the existing columns once per run of entries with the same table name, not once
        // per entry.
        if (table != added.table) {
            table = added.table;
            columns.clear();
            for (const Json& row : db_.query("PRAGMA table_info(" + table + ")"))
                columns.insert(row.value("name", std::string()));
        }
        // SQLite has no IF NOT EXISTS for ADD COLUMN and fails on a column that is already there,
        // so this test is what lets the migration run at every open.
        if (columns.count(added.name)) continue;
        db_.exec_script("ALTER TABLE " + table + " ADD COLUMN " + added.name + " " + added.declaration);
        columns.insert(added.name);
    }
    // Must follow the loop: on a new file event_uuid has only just been added.
    db_.exec_script(LATE_INDEXES);
    tx.commit();
}

// ---- historian ------------------------------------------------------------------------------

void Stage4Storage::insert_samples(const std::vector<SampleRow>& rows) {
    if (rows.empty()) return;
    // Full chunks go through one cached statement of SAMPLE_CHUNK rows, the rest one by one.
    constexpr std::size_t SAMPLE_CHUNK = 64;
    // Built once, at the first call. The fixed text is what allows the statement to be reused,
    // with 64 groups of 7 placeholders, or 448 parameters.
    static const std::string chunk_sql = [] {
        std::string sql = "INSERT INTO historian_samples(tag, ts_epoch, ts_iso, value_text, value_real, quality, source) VALUES ";
        for (std::size_t i = 0; i < SAMPLE_CHUNK; ++i) sql += i ? ",(?, ?, ?, ?, ?, ?, ?)" : "(?, ?, ?, ?, ?, ?, ?)";
        return sql;
    }();
    // Appends the seven values in the column order of both INSERT statements; a change to one of
    // the three has to be made in all of them.
    const auto add = [](SqlParams& params, const SampleRow& row) {
        params.emplace_back(row.tag);
        params.emplace_back(row.ts_epoch);
        params.emplace_back(row.ts_iso);
        params.push_back(optional_text(row.value_text));
        params.push_back(optional_real(row.value_real));
        params.emplace_back(row.quality);
        params.emplace_back(row.source);
    };
    SqliteDb::Transaction tx(db_);
    std::size_t i = 0;
    SqlParams params;
    params.reserve(SAMPLE_CHUNK * 7);
    // 150 rows make two chunks, 0 to 63 and 64 to 127, and leave 128 to 149 to the loop below.
    // Adding to `i` instead of subtracting from the size matters: with fewer than 64 rows the
    // unsigned subtraction would wrap to a huge number.
    for (; i + SAMPLE_CHUNK <= rows.size(); i += SAMPLE_CHUNK) {
        params.clear();
        for (std::size_t k = i; k < i + SAMPLE_CHUNK; ++k) add(params, rows[k]);
        db_.execute(chunk_sql, params);
    }
    for (; i < rows.size(); ++i) {
        params.clear();
        add(params, rows[i]);
        db_.execute(
            "INSERT INTO historian_samples(tag, ts_epoch, ts_iso, value_text, value_real, quality, source) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            params);
    }
    // One commit covers the whole call, so the rows become visible together and the journal is
    // written for one transaction and not for each row.
    tx.commit();
}

// A counter that callers can compare to learn whether the database may have changed since they
// last looked; none when it is closed. It moves when asked, by one at most: five inserts between
// two calls raise it once. The lock keeps the two readings and the remembered values consistent
// between threads.
std::optional<std::uint64_t> Stage4Storage::revision() {
    std::lock_guard<std::recursive_mutex> lock(db_.mutex());
    if (!db_.is_open()) return std::nullopt;
    // Both readings are needed: total_changes counts the rows changed through this connection,
    // while data_version moves only when another connection commits.
    const std::int64_t changes = db_.total_changes();
    const std::int64_t version = safe_int(db_.scalar("PRAGMA data_version"), 0);
    if (changes != seen_changes_ || version != seen_data_version_) {
        ++revision_;
        seen_changes_ = changes;
        seen_data_version_ = version;
    }
    return revision_;
}

std::vector<Json> Stage4Storage::recent_samples(const std::string& tag, int limit) {
    // Stops zero and negative limits here; SQLite takes a negative LIMIT as no limit and would
    // return the tag's whole history.
    if (limit < 1) return {};
    std::vector<Json> rows = db_.query(std::string("SELECT ") + SAMPLE_COLUMNS +
                                           " FROM historian_samples WHERE tag = ? "
                                           "ORDER BY ts_epoch DESC, id DESC LIMIT ?",
                                       {tag, limit});
    // The query takes the newest rows first so that LIMIT keeps the latest, then the order is
    // turned for the caller. With epochs 1 to 5 and a limit of 3 it reads 5, 4, 3 and returns 3,
    // 4, 5.
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// Without a window the limit keeps the oldest rows of the range, so a range with more rows than
// the limit loses its end.
std::map<std::string, std::vector<Json>> Stage4Storage::query_samples(const std::vector<std::string>& tags,
                                                                      std::optional<double> start_epoch,
                                                                      std::optional<double> end_epoch,
                                                                      int limit_per_tag) {
    return query_samples(tags, start_epoch, end_epoch, limit_per_tag, SampleWindow::Oldest);
}

namespace {

// The window's bounds, a NaN one absent (it binds as NULL, which never filtered).
struct SampleBounds {
    SampleBounds(std::optional<double> start, std::optional<double> end) {
        // Comparing a column with NULL is never true in SQL, so a NaN bound that got into the
        // clause would leave no rows at all.
        if (start && !std::isnan(*start)) start_ = *start;
        if (end && !std::isnan(*end)) end_ = *end;
    }
    // The WHERE clause with only the bounds given, so the (tag, ts_epoch) index serves the
    // range and not only the tag.
    std::string where() const {
        // Both bounds are inclusive. The placeholders appear as tag, start, end, and params() has
        // to bind in that same order and leave out the same bounds.
        std::string sql = " FROM historian_samples WHERE tag = ?";
        if (start_) sql += " AND ts_epoch >= ?";
        if (end_) sql += " AND ts_epoch <= ?";
        return sql;
    }
    // The limit goes last because window_order() puts its placeholder at the end of the statement.
    // With only a start given, three values are bound: tag, start and limit.
    SqlParams params(const std::string& tag, int limit) const {
        SqlParams out;
        out.reserve(4);
        out.emplace_back(tag);
        if (start_) out.emplace_back(*start_);
        if (end_) out.emplace_back(*end_);
        out.emplace_back(limit);
        return out;
    }
    std::optional<double> start_, end_;
};

// The order and limit of a window's query: its oldest or its newest rows first.
const char* window_order(SampleWindow window) {
    // The id settles samples with the same time, so the order is stable and follows insertion.
    return window == SampleWindow::Newest ? " ORDER BY ts_epoch DESC, id DESC LIMIT ?"
                                          : " ORDER BY ts_epoch ASC, id ASC LIMIT ?";
}

}  // namespace

std::map<std::string, std::vector<Json>> Stage4Storage::query_samples(const std::vector<std::string>& tags,
                                                                      std::optional<double> start_epoch,
                                                                      std::optional<double> end_epoch,
                                                                      int limit_per_tag, SampleWindow window) {
    std::map<std::string, std::vector<Json>> out;
    // A negative limit becomes 0 and gives no rows, instead of SQLite's "no limit".
    const int limit = std::max(0, limit_per_tag);
    const bool newest = window == SampleWindow::Newest;
    const SampleBounds bounds(start_epoch, end_epoch);
    const std::string sql = std::string("SELECT ") + SAMPLE_COLUMNS + bounds.where() + window_order(window);
    for (const std::string& tag : tags) {
        // The lock is taken per tag, so other threads can use the connection between two tags of a
        // long list.
        std::lock_guard<std::recursive_mutex> lock(db_.mutex());
        auto rows = db_.query(sql, bounds.params(tag, limit));
        // Either window is returned oldest first; the window only decides which rows survive the
        // limit.
        if (newest) std::reverse(rows.begin(), rows.end());
        // A tag without samples still gets an entry, an empty list. A tag listed twice is read
        // twice and keeps one entry.
        out[tag] = std::move(rows);
    }
    return out;
}

// Returns one list per position in `tags`, not a map: out[i] belongs to tags[i], and a repeated
// tag gets its own list each time. Rows are turned into cells as they are read, without a JSON
// object for each. The numbers passed to the row are the positions in the SELECT, so the two must
// change together.
std::vector<std::vector<SampleCells>> Stage4Storage::query_sample_cells(const std::vector<std::string>& tags,
                                                                        std::optional<double> start_epoch,
                                                                        std::optional<double> end_epoch,
                                                                        int limit_per_tag) {
    const SampleBounds bounds(start_epoch, end_epoch);
    const std::string sql =
        "SELECT ts_iso, value_text, value_real, quality" + bounds.where() + window_order(SampleWindow::Oldest);
    const int limit = std::max(0, limit_per_tag);
    std::vector<std::vector<SampleCells>> out(tags.size());
    for (std::size_t t = 0; t < tags.size(); ++t) {
        std::vector<SampleCells>& cells = out[t];
        db_.query_rows(sql, bounds.params(tags[t], limit), [&cells](const SqliteDb::Row& row) {
            SampleCells& sample = cells.emplace_back();
            // The stamp is normally text and is read straight into the cell; a cell that cannot be
            // read so goes through its JSON value instead.
            if (!row.text(0, sample.stamp)) sample.stamp = SampleCells::stamp_text(row.value(0));
            sample.value = SampleCells::cell(row.value(1));
            sample.value_real = SampleCells::cell(row.value(2));
            sample.quality = SampleCells::cell(row.value(3));
        });
    }
    return out;
}

// Reads only what a point needs and, like query_sample_cells(), keeps the results parallel to
// `tags`. For the newest window the rows arrive newest first and are reversed at the end, so both
// windows return time in ascending order.
std::vector<std::vector<SamplePoint>> Stage4Storage::query_sample_points(const std::vector<std::string>& tags,
                                                                         std::optional<double> start_epoch,
                                                                         std::optional<double> end_epoch,
                                                                         int limit_per_tag, SampleWindow window) {
    const SampleBounds bounds(start_epoch, end_epoch);
    const std::string sql = "SELECT ts_epoch, value_real, value_text" + bounds.where() + window_order(window);
    const int limit = std::max(0, limit_per_tag);
    std::vector<std::vector<SamplePoint>> out(tags.size());
    for (std::size_t t = 0; t < tags.size(); ++t) {
        std::vector<SamplePoint>& points = out[t];
        db_.query_rows(sql, bounds.params(tags[t], limit), [&points](const SqliteDb::Row& row) {
            double epoch = 0.0, value = 0.0;
            // The usual case: time and value are both reals and no JSON value is made. Everything
            // else, such as a sample stored only as text, goes on below.
            if (row.real(0, epoch) && row.real(1, value)) {
                points.push_back(SamplePoint::from(epoch, value));
                return;
            }
            const Json real = row.value(1);
            // The text is passed only when value_real is NULL; a stored number takes precedence
            // over its text form.
            points.push_back(SamplePoint::from(row.value(0), real, real.is_null() ? row.value(2) : Json()));
        });
        if (window == SampleWindow::Newest) std::reverse(points.begin(), points.end());
    }
    return out;
}

// Deletes the samples of one tag older than the retention and returns how many went. The cutoff is
// computed once, before the loop, so samples that age during a long clean-up do not prolong it.
int Stage4Storage::cleanup_historian(const std::string& tag, const Json& retention_days) {
    std::int64_t days = retention_days.is_null() ? 0 : safe_int(retention_days, 0);
    // Null, 0 and text that does not convert mean 30 days, and a negative number is raised to 1
    // below. So 7 puts the cutoff 604800 seconds back, 0 puts it 30 days back and -5 one day.
    if (days == 0) days = 30;
    days = std::max<std::int64_t>(1, days);
    const double cutoff = epoch_now() - static_cast<double>(days) * 86400.0;
    int total = 0;
    for (;;) {
        // Each chunk has its own transaction, so other writers can get at the database between
        // chunks instead of waiting for one huge delete.
        SqliteDb::Transaction tx(db_);
        // The limit sits in a subquery because DELETE with its own LIMIT works only in SQLite
        // builds made with that option.
        const int deleted = db_.execute(
            "DELETE FROM historian_samples WHERE id IN (SELECT id FROM historian_samples "
            "WHERE tag = ? AND ts_epoch < ? LIMIT ?)",
            {tag, cutoff, CLEANUP_CHUNK_ROWS});
        tx.commit();
        total += deleted;
        // A chunk that is not full was the last one. When the old rows fill the chunks exactly,
        // one more pass deletes 0 and ends the loop.
        if (deleted < CLEANUP_CHUNK_ROWS) return total;
    }
}

// ---- alarms ---------------------------------------------------------------------------------

void Stage4Storage::insert_alarm_event_row(const Json& event) {
    // One "value" field fills two columns: its text goes to value_text and, if it reads as a
    // number, its real form to value_real, which is NULL otherwise.
    const Json value = event.is_object() && event.contains("value") ? event["value"] : Json(nullptr);
    double ts_epoch = 0.0;
    // An event without a readable time is stored under the current one, since ts_epoch may not be
    // NULL and the history is filtered and sorted by it.
    const bool has_epoch = event.is_object() && event.contains("ts_epoch") && reads_as_real(event["ts_epoch"], &ts_epoch);
    // The JSON key "group" is stored in the column group_name, as GROUP is a reserved word in SQL.
    // Rows read back therefore use another key than the events written.
    db_.execute(
        "INSERT INTO alarm_events(alarm_id, event_type, ts_epoch, ts_iso, name, tag, priority, message, "
        "value_text, value_real, quality, user_name, group_name, area, info, state, occurrence_count) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {field_text(event, "alarm_id"), field_text(event, "event_type"), has_epoch ? ts_epoch : epoch_now(),
         field_text(event, "ts_iso"), field_text(event, "name"), field_text(event, "tag"),
         field_text(event, "priority"), field_text(event, "message"), to_text(value), real_form(value),
         field_text(event, "quality"), field_text(event, "user_name"), field_text(event, "group"),
         field_text(event, "area"), field_text(event, "info"), field_text(event, "state"),
         field_int(event, "occurrence_count")});
}

std::int64_t Stage4Storage::record_alarm_event(const Json& event) {
    // Held across the insert and the id query: last_insert_rowid belongs to the connection, so an
    // insert from another thread in between would hand back the wrong id.
    std::lock_guard<std::recursive_mutex> lock(db_.mutex());
    insert_alarm_event_row(event);
    return db_.last_insert_rowid();
}

std::vector<Json> Stage4Storage::query_alarm_history(const AlarmHistoryQuery& query) {
    // The condition that is always true lets each filter below append itself with AND, whichever
    // comes first. Every filter adds its placeholders and its parameters in the same step, which
    // keeps the two in line.
    std::string sql = "SELECT * FROM alarm_events WHERE 1 = 1";
    SqlParams params;
    if (query.start_epoch) {
        sql += " AND ts_epoch >= ?";
        params.push_back(*query.start_epoch);
    }
    if (query.end_epoch) {
        sql += " AND ts_epoch <= ?";
        params.push_back(*query.end_epoch);
    }
    if (!query.text.empty()) {
        sql += " AND (name LIKE ? OR tag LIKE ? OR message LIKE ? OR info LIKE ?)";
        // One parameter for each of the four LIKE placeholders above.
        for (int i = 0; i < 4; ++i) params.push_back(like_pattern(query.text));
    }
    // The column names are pasted into the SQL and so come from this fixed list; the values from
    // the query are bound. An empty value means no filter on that column.
    const std::pair<const char*, const std::string*> equals[] = {
        {"priority", &query.priority}, {"event_type", &query.event_type}, {"group_name", &query.group},
        {"state", &query.state}};
    for (const auto& [column, value] : equals) {
        if (value->empty()) continue;
        sql += std::string(" AND ") + column + " = ?";
        params.push_back(*value);
    }
    sql += " ORDER BY ts_epoch DESC, id DESC LIMIT ?";
    // Newest events come first here, unlike the sample queries. A limit of 0 or less gives no
    // rows.
    params.push_back(std::max(0, query.limit));
    return db_.query(sql, params);
}

// Replaces the alarm's whole row. INSERT OR REPLACE removes the old one first, so a field missing
// from `state` is stored as empty or 0 and does not keep its earlier value; callers have to pass
// the full state. The keys "value" and "quality" go to last_value and last_quality.
void Stage4Storage::write_alarm_state_row(const Json& state) {
    const Json value = state.is_object() && state.contains("value") ? state["value"] : Json(nullptr);
    db_.execute(
        "INSERT OR REPLACE INTO alarm_state(alarm_id, active, condition_active, returned, acked, first_active, "
        "last_change, last_value, last_quality, last_active, last_return, last_ack, last_normal, occurrence_count) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {field_text(state, "alarm_id"), field_truth(state, "active") ? 1 : 0,
         field_truth(state, "condition_active") ? 1 : 0, field_truth(state, "returned") ? 1 : 0,
         field_truth(state, "acked") ? 1 : 0, field_text(state, "first_active"), field_text(state, "last_change"),
         to_text(value), field_text(state, "quality"), field_text(state, "last_active"),
         field_text(state, "last_return"), field_text(state, "last_ack"), field_text(state, "last_normal"),
         field_int(state, "occurrence_count")});
}

void Stage4Storage::upsert_alarm_state(const Json& state) { write_alarm_state_row(state); }

std::optional<Json> Stage4Storage::get_alarm_state(const std::string& alarm_id) {
    return db_.query_one("SELECT * FROM alarm_state WHERE alarm_id = ?", {alarm_id});
}

std::map<std::string, Json> Stage4Storage::alarm_states() {
    std::map<std::string, Json> out;
    for (Json& row : db_.query("SELECT * FROM alarm_state")) {
        // The id is copied out before the row is moved into the map; reading it from the row in
        // the same call would depend on the order of evaluation.
        std::string id = row.value("alarm_id", std::string());
        out.emplace(std::move(id), std::move(row));
    }
    return out;
}

std::vector<std::int64_t> Stage4Storage::store_alarm_batch(const std::vector<Json>& events,
                                                           const std::vector<Json>& states) {
    return store_alarm_rows(events, states);
}

// Same work as store_alarm_batch() for events waiting in a deque, which spares the caller a copy
// into a vector.
std::vector<std::int64_t> Stage4Storage::store_alarm_queue(const std::deque<Json>& events,
                                                           const std::vector<Json>& states) {
    return store_alarm_rows(events, states);
}

// Writes events and states in one transaction, so a crash cannot leave an alarm's history without
// the state that goes with it. The returned ids stand in the order of the events. The template is
// defined in this source file, which suffices because the two callers above are in it too.
template <typename Events>
std::vector<std::int64_t> Stage4Storage::store_alarm_rows(const Events& events, const std::vector<Json>& states) {
    std::vector<std::int64_t> ids;
    if (events.empty() && states.empty()) return ids;
    SqliteDb::Transaction tx(db_);
    ids.reserve(events.size());
    for (const Json& event : events) {
        insert_alarm_event_row(event);
        // Read straight after its own insert: the next event, and the state rows below, would move
        // the connection's last row id on.
        ids.push_back(db_.last_insert_rowid());
    }
    for (const Json& state : states) write_alarm_state_row(state);
    tx.commit();
    return ids;
}

// ---- audit ----------------------------------------------------------------------------------

std::vector<Json> Stage4Storage::query_audit_history(const AuditHistoryQuery& query) {
    std::string sql = "SELECT * FROM audit_events WHERE 1 = 1";
    SqlParams params;
    if (!query.text.empty()) {
        sql += " AND (action_type LIKE ? OR description LIKE ? OR tag LIKE ? OR user_name LIKE ? "
               "OR object_name LIKE ? OR screen LIKE ?)";
        // One parameter for each of the six LIKE placeholders; a column added to the search needs
        // one more here.
        for (int i = 0; i < 6; ++i) params.push_back(like_pattern(query.text));
    }
    const std::pair<const char*, const std::string*> equals[] = {{"user_name", &query.user_name},
                                                                  {"action_type", &query.action_type},
                                                                  {"tag", &query.tag},
                                                                  {"source", &query.source},
                                                                  {"category", &query.category}};
    for (const auto& [column, value] : equals) {
        if (value->empty()) continue;
        sql += std::string(" AND ") + column + " = ?";
        params.push_back(*value);
    }
    // An optional, so that "only failures" (false) differs from "no filter" (unset).
    if (query.success) {
        sql += " AND success = ?";
        params.push_back(*query.success ? 1 : 0);
    }
    if (query.start_epoch) {
        sql += " AND ts_epoch >= ?";
        params.push_back(*query.start_epoch);
    }
    if (query.end_epoch) {
        sql += " AND ts_epoch <= ?";
        params.push_back(*query.end_epoch);
    }
    sql += " ORDER BY ts_epoch DESC, id DESC LIMIT ?";
    // At least one row is asked for, so a limit of 0 still returns the newest match, unlike
    // query_alarm_history().
    params.push_back(std::max(1, query.limit));
    return db_.query(sql, params);
}

std::int64_t Stage4Storage::audit_count() {
    // COUNT(*) returns a row even for an empty table, so the result is a number, 0 in that case.
    return db_.scalar("SELECT COUNT(*) FROM audit_events").get<std::int64_t>();
}

// ---- outbox ---------------------------------------------------------------------------------

std::string Stage4Storage::cut_text(const std::string& text, std::size_t max_chars) {
    // Cuts after `max_chars` characters, not bytes, so a UTF-8 sequence is never split. Text
    // within the limit comes back unchanged.
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a character, and any other byte starts one. "año"
        // cut to 2 counts 'a' and the first byte of 'ñ', passes over its second byte and stops at
        // 'o', which returns the three bytes of "añ".
        if ((byte & 0xC0) != 0x80) {
            if (count == max_chars) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

std::optional<std::int64_t> Stage4Storage::enqueue_connector_payload(const std::string& connector_id,
                                                                     const Json& rows, const std::string& error) {
    // Rows that are not a list are an error of the caller and throw; an empty list is normal,
    // stores nothing and returns no id.
    if (!rows.is_array()) throw TypeError("Las filas del lote deben ser una lista.");
    if (rows.empty()) return std::nullopt;
    // Taken once, so that created_ts and created_iso describe the same instant.
    const auto now = clock().now();
    // Keeps the insert and the reading of its id together, as in record_alarm_event().
    std::lock_guard<std::recursive_mutex> lock(db_.mutex());
    // The row count is stored beside the payload so that connector_outbox_count() can add it up
    // without parsing any JSON.
    db_.execute(
        "INSERT INTO connector_outbox(connector_id, created_ts, created_iso, payload_json, row_count, attempts, "
        "last_error) VALUES (?, ?, ?, ?, ?, 0, ?)",
        {connector_id, epoch_seconds(now), iso_utc_z(now), compact_json(rows), static_cast<std::int64_t>(rows.size()),
         cut_text(error, OUTBOX_ERROR_CHARS)});
    return db_.last_insert_rowid();
}

// Returns a connector's oldest batches first, by id, so they can be sent in the order they were
// queued. Each batch keeps its stored columns and gains "rows", the decoded payload. Reading
// removes nothing; a batch stays until delete_connector_outbox() is called for it.
std::vector<Json> Stage4Storage::connector_outbox(const std::string& connector_id, int limit) {
    std::vector<Json> batches =
        db_.query("SELECT * FROM connector_outbox WHERE connector_id = ? ORDER BY id ASC LIMIT ?",
                  {connector_id, std::max(1, limit)});
    for (Json& batch : batches) {
        Json decoded = Json::array();
        try {
            Json parsed = parse_json(batch.value("payload_json", std::string()));
            // A payload that is valid JSON but no list also reads as no rows, so "rows" is a list
            // in every batch returned.
            if (parsed.is_array()) decoded = std::move(parsed);
        } catch (const Error&) {
            // An undecodable payload reads as no rows.
        }
        batch["rows"] = std::move(decoded);
    }
    return batches;
}

Json Stage4Storage::connector_outbox_count(const std::string& connector_id) {
    // SUM over no rows is NULL, and COALESCE turns that into 0. Two batches of 3 and 5 rows give
    // batches 2 and rows 8; an unknown connector gives 0 and 0.
    const std::optional<Json> row = db_.query_one(
        "SELECT COUNT(*) AS batches, COALESCE(SUM(row_count), 0) AS rows FROM connector_outbox WHERE connector_id = ?",
        {connector_id});
    return Json{{"batches", row ? row->value("batches", Json(0)) : Json(0)},
                {"rows", row ? row->value("rows", Json(0)) : Json(0)}};
}

void Stage4Storage::delete_connector_outbox(std::int64_t batch_id) {
    // An id that is no longer there deletes nothing and raises no error.
    db_.execute("DELETE FROM connector_outbox WHERE id = ?", {batch_id});
}

void Stage4Storage::mark_connector_outbox_error(std::int64_t batch_id, const std::string& error) {
    // The increment is done in SQL, so no reading of the old count is needed and no failure is
    // lost between a read and a write. Only the latest error is kept, cut to the same length as in
    // enqueue_connector_payload(), and the batch stays queued.
    db_.execute("UPDATE connector_outbox SET attempts = attempts + 1, last_error = ? WHERE id = ?",
                {cut_text(error, OUTBOX_ERROR_CHARS), batch_id});
}

}  // namespace orva
