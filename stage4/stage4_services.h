// The data-services host: for the open project it opens the data-services database, builds
// the alarm engine, historian, audit trail, export manager and integration manager on it,
// publishes them on the tag table, starts, stops and closes them, and rebuilds them all on
// `configure`. One host per window or service, on the main thread; no widgets.
#pragma once
#include <QObject>

#include <cstdint>
#include <optional>
#include <string>

namespace orva {

class ActionEngine;
class AlarmEngine;
class AuditTrailEngine;
class ExportManager;
class HistorianEngine;
class HmiProject;
class IntegrationManager;
class Stage4Storage;
class TagStore;

class Stage4Services : public QObject {
    Q_OBJECT
public:
    // `persist` off withholds the database from the alarm, historian and audit engines.
    Stage4Services(TagStore& tags, HmiProject& project, bool persist = true, QObject* parent = nullptr);
    ~Stage4Services() override;

    // Keeps the action engine and hands it to the current and every later alarm engine.
    void set_action_engine(ActionEngine* engine);
    // The file the database is keyed on (a runtime's package file, so that history, alarms
    // and the audit chain survive package updates); none: the project's current file.
    void set_storage_key(const std::optional<std::string>& project_file) { storage_key = project_file; }
    // Builds a new storage and new engines, then retires the previous ones and publishes the
    // new; keeps the running state. Raises when the storage or an engine cannot be built:
    // the previous engines are then stopped and unpublished and their storage is closed.
    void configure();
    void start();
    void stop();
    // Stops, clears the references that still name this host's objects, closes the storage.
    void close();

    TagStore* tags;
    HmiProject* project;
    bool persist;
    // The database's lock wait in ms for every storage built from now on (0: its default).
    int storage_busy_timeout_ms = 0;
    Stage4Storage* storage = nullptr;
    AlarmEngine* alarm_engine = nullptr;
    HistorianEngine* historian_engine = nullptr;
    AuditTrailEngine* audit_engine = nullptr;
    ExportManager* export_manager = nullptr;
    IntegrationManager* integration_manager = nullptr;
    bool running = false;
    std::optional<std::string> storage_key;
    ActionEngine* action_engine = nullptr;
    // Historian samples still unwritten when their engine was retired or the host closed.
    std::uint64_t lost_samples = 0;

Q_SIGNALS:
    // After every successful configure: the engines (the audit trail above all) are new.
    void configured();

private:
    struct Set;
    void stop_set(const Set& set);
    void unpublish(const Set& set);
    void count_lost(const Set& set);
    void retire(Set& set);
};

}  // namespace orva
