// The MySQL writer of the data connectors: one kept connection per connector (pinged
// before use), the table of the connector's schema kind made sure of before every write,
// rows inserted with bound values in multi-row slices inside one transaction together with
// the snapshot replacement and the retention, and the replay of the connector outbox.
// Runs on the thread that owns it and blocks it up to the connector's time-outs.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "stage4/mysql_client.h"

namespace orva {

class Stage4Storage;

struct FlushResult {
    std::int64_t delivered = 0;        // rows of batches committed and deleted
    std::optional<std::string> error;  // the failure that ended the replay (redacted)
};

class MySqlWriter {
public:
    // "SOURCE_NATIVE"/"GENERIC" layout and source -> "TAG_CHANGES", "TAG_SAMPLES",
    // "ALARM_EVENTS", "AUDIT_EVENTS" or "GENERIC".
    static std::string schema_kind(const Json& connector);
    // The connector's table passed through the identifier rule once more, without
    // characters outside the Basic Multilingual Plane and cut to 64 code points.
    static std::string table_name(const Json& connector);
    // The settings of a connection (see map_connect_kwargs) from a normalised connector.
    static Json connection_settings(const Json& connector);

    // `storage` holds the connector outbox (none: nothing to replay).
    explicit MySqlWriter(std::string project_name, Stage4Storage* storage = nullptr);
    ~MySqlWriter();
    MySqlWriter(const MySqlWriter&) = delete;
    MySqlWriter& operator=(const MySqlWriter&) = delete;

    void set_project_name(std::string name) { project_ = std::move(name); }
    void set_storage(Stage4Storage* storage) { storage_ = storage; }

    // An open connection for the connector (kept with `reuse_connection`; without it held
    // until the next call or close_connection); raises with a redacted message. A server
    // without TLS gives a plain session, refused with `require_tls`.
    CompatibilityConnection& connection(const Json& connector);
    // The cipher of the connection, or "" (plain session or any failure).
    static std::string tls_cipher(CompatibilityConnection& connection);
    void ensure_table(CompatibilityConnection& connection, const Json& connector,
                      const std::string& table);
    // Writes the transport rows in one transaction; returns the number of rows given.
    std::int64_t write_rows(const Json& connector, const Json& rows);
    // Replays the oldest outbox batches of the connector: the 10 oldest, and more while their
    // rows fit in batch_size, in one transaction, deleted after its commit. When that fails
    // they are replayed one per transaction (at most 10), so that only the failing batch gets
    // attempts + 1 and its error, and the later ones wait. A batch without rows is deleted
    // without contacting the server. Only committed rows count as delivered.
    FlushResult flush_outbox(const Json& connector);

    void close_connection(const std::string& connector_id);
    void close_all();

    // Sizes of the multi-row inserts of the last write_rows (tests, benchmarks).
    const std::vector<std::size_t>& last_slices() const { return last_slices_; }

    // Test seams: called after the COMMIT of a replay, before its batches are deleted; and
    // before the COMMIT of every write with its rows. A throw counts as a failure there.
    std::function<void()> after_outbox_commit;
    std::function<void(const Json& rows)> before_commit;

private:
    std::int64_t write_rows_raw(const Json& connector, const Json& rows);
    std::string project_;
    Stage4Storage* storage_;
    std::map<std::string, std::unique_ptr<CompatibilityConnection>> kept_;
    std::vector<std::size_t> last_slices_;
};

}  // namespace orva
