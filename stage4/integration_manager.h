// The integration manager runs the project's data connectors: on their interval, on tag
// changes, on alarm and audit events and on request. It builds one transport row per event,
// hands rows to the HTTP push or the MySQL writer, spools MySQL event rows to the connector
// outbox, retries failed deliveries with growing waits (500 ms tick on the monotonic
// clock), keeps a status record per connector and records each delivery in the audit
// trail. HTTP event rows that failed wait in a bounded per-connector queue and leave in
// order; rows are never reported delivered that were neither stored nor sent.
// Main thread only; deliveries block it up to the connector's time-outs (no event loop).
#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/engine_refs.h"
#include "stage4/dataset_provider.h"
#include "stage4/integration_control.h"

namespace orva {

class AlarmEngine;
class AuditTrailEngine;
class HmiProject;
class HttpPush;
class MySqlWriter;
class Stage4Storage;
class TagStore;

class IntegrationManager : public QObject, public IntegrationControl {
    Q_OBJECT
public:
    static constexpr int TIMER_MS = 500;
    // Row sets of one connector kept in memory at most (failed HTTP event rows, event rows
    // the outbox refused); beyond it the oldest set is dropped and counted.
    static constexpr std::size_t MAX_HELD_SETS = 1000;

    // `storage` and `audit_engine` may be null. Follows the tag table's `changed` for life.
    IntegrationManager(const HmiProject& project, TagStore& tags, Stage4Storage* storage,
                       AuditTrailEngine* audit_engine = nullptr, QObject* parent = nullptr);
    ~IntegrationManager() override;

    // Replaces the configuration (a list of connector records; anything else counts as none).
    void configure(const Json& connectors) override;
    void set_alarm_engine(AlarmEngine* engine);
    void set_audit_engine(AuditTrailEngine* engine);
    void start();
    void stop();
    bool running() const { return running_; }

    // One delivery now; true on success (also with 0 rows). `rows` replaces reading the source.
    bool trigger(const std::string& connector_id, const std::string& reason) override;
    bool trigger(const std::string& connector_id, const std::string& reason,
                 const std::optional<Json>& rows, int attempt = 0, bool outbox_only = false);
    // (success, Spanish message); never changes the status record on failure.
    std::pair<bool, std::string> test(const std::string& connector_id) override;

    // One timer pass (the timer calls it; tests call it directly).
    void tick();

    const std::vector<Json>& connectors() const { return connectors_; }
    // Connector id -> status record.
    const std::map<std::string, Json>& states() const override { return states_; }
    // Row sets held in memory for the connector (tests).
    std::size_t held_sets(const std::string& connector_id) const;
    // The MySQL writer (tests reach its seams).
    MySqlWriter& mysql_writer() { return *mysql_; }

Q_SIGNALS:
    void delivered(const QString& connector_id, int rows);
    void failed(const QString& connector_id, const QString& message);
    void status_changed();

private:
    struct Retry {
        std::string connector_id;
        int attempt = 1;
        std::chrono::steady_clock::time_point due;
        std::string reason;
        bool outbox_only = false;
        std::optional<Json> rows_override;
        bool held = false;  // drains the connector's held row sets
    };
    struct HeldSet {
        Json rows;
        std::string reason;
    };

    const Json* find(const std::string& connector_id) const;
    void on_tag_changed(const QString& name, const Json& value);
    void on_alarm_event(const Json& event);
    void on_audit_event(const Json& event);
    void dispatch(const Json& connector, Json rows, const std::string& reason);
    bool deliver(const Json& connector, const std::string& reason, const std::optional<Json>& rows,
                 int attempt, bool outbox_only, bool held, bool event = false);
    void schedule_retry(const Json& connector, int attempt, const std::string& reason, bool outbox_only,
                        std::optional<Json> rows, bool held);
    void drop_retry(const std::string& connector_id, bool keep_held);
    void run_held(const Json& connector, Retry retry);
    void hold(const Json& connector, Json rows, const std::string& reason);
    void spool_held(const Json& connector);
    void count_dropped(const Json& connector, std::size_t rows, const std::string& why);
    Json read_source(const Json& connector);
    void refresh_counts(const std::string& connector_id);
    Json outbox_count(const std::string& connector_id);
    Json& state_of(const std::string& connector_id);
    void record_delivery(const Json& connector, std::int64_t count, const std::string& reason,
                         std::int64_t latency_ms);

    const HmiProject* project_;
    QPointer<TagStore> tags_;
    QPointer<Stage4Storage> storage_;
    QPointer<AuditTrailEngine> audit_;
    QPointer<AlarmEngine> alarms_;
    QMetaObject::Connection audit_connection_;
    QMetaObject::Connection alarm_connection_;
    DatasetProvider provider_;
    std::unique_ptr<HttpPush> http_;
    std::unique_ptr<MySqlWriter> mysql_;
    std::vector<Json> connectors_;
    std::map<std::string, std::size_t> by_id_;
    std::map<std::string, std::chrono::steady_clock::time_point> next_due_;
    std::vector<Retry> pending_;  // in scheduling order, at most one per connector
    std::map<std::string, std::deque<HeldSet>> held_;
    std::map<std::string, Json> states_;
    std::unordered_map<std::string, Json> last_values_;
    std::map<std::string, int> busy_;  // connectors inside a delivery
    bool running_ = false;
    bool in_tick_ = false;
    QTimer timer_;
};

}  // namespace orva
