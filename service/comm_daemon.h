// The communication service: loads one project into its own tag table, runs the
// communication manager and the data-services host (alarms, history, audit trail, exports,
// connectors), serves runtimes over the local link, writes its heartbeat file every 500 ms
// and the state cache at most once a second. Windowless (no QtWidgets). When the data
// engines cannot start, communication goes on without them: the heartbeat's `data_engines`
// says so ({running, error}) and every start logs a WARNING.
//
// "comm_heartbeat.json" (runtime folder, rewritten atomically every 500 ms): component
// "comm_service", timestamp, project (file path), port (bound), clients (sessions),
// devices (device id -> {state, message, stats, timestamp}), data_engines {running: bool,
// error: text, "" while they run}.
#pragma once
#include <QObject>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/json.h"
#include "core/base/log.h"

namespace orva {
class TagStore;
class HmiProject;
class CalculatedTagEngine;
class CommunicationManager;
class Stage4Services;
class StateCacheWriter;
}  // namespace orva

namespace orva::service {

class CommandBridge;
class CommIpcServer;

// A flag any thread may set; the service's tick reads it.
using StopEvent = std::shared_ptr<std::atomic<bool>>;

class CommDaemon : public QObject {
    Q_OBJECT
public:
    CommDaemon(std::string project_path, std::string host = "127.0.0.1", int port = 37651,
               std::string token = {}, StopEvent stop_event = nullptr);
    ~CommDaemon() override;

    // Runs until the stop event is set; answers the event loop's exit code. Raises with the
    // start failure (missing project, load error, port taken).
    int run();

    // The installed package the project was extracted from: the data-services database is
    // keyed on it (as in the runtime), so both share one that survives updates.
    void set_package_path(std::string path) { package_path_ = std::move(path); }
    // The database lock wait of the service's storage: short, so that a runtime holding the
    // file never stalls the link for long.
    static constexpr int STORAGE_BUSY_TIMEOUT_MS = 1500;

    const StopEvent& stop_event() const { return stop_event_; }
    // The bound port once listening (the given one, or the free one taken for port 0).
    int bound_port() const { return bound_port_; }
    // A deep copy of the current snapshot record.
    Json snapshot_copy() const;
    // For a service running the store's active package: once the installed-program record
    // at `record_path` names another installation, run() stops in order and answers
    // RESTART_EXIT_CODE, so that whoever started the service starts it on the new program.
    void restart_on_program_change(std::string record_path);

private:
    void tick();
    void rebuild_snapshot();
    void on_tag_changed(const std::string& name);
    void on_alarms_changed();
    Json current_alarms() const;
    void on_device_status(const std::string& device_id, const std::string& state, const std::string& message,
                          const Json& stats);
    void write_heartbeat(const std::string& timestamp);
    bool program_changed() const;

    std::string project_path_;
    std::string package_path_;
    std::string host_;
    int port_;
    int bound_port_ = 0;
    std::string token_;
    StopEvent stop_event_;
    Logger& logger_;
    std::unique_ptr<TagStore> tags_;
    std::unique_ptr<HmiProject> project_;
    std::unique_ptr<CalculatedTagEngine> calculated_;  // the project's calculated tags, here too
    std::unique_ptr<CommunicationManager> comm_;
    std::unique_ptr<Stage4Services> services_;
    std::unique_ptr<StateCacheWriter> state_cache_;
    std::unique_ptr<CommandBridge> bridge_;
    std::unique_ptr<CommIpcServer> server_;
    std::string program_record_;
    std::string program_mark_;  // installation stamp and package id at start
    std::string engines_error_;  // why the data engines did not start ("" when they run)
    Json device_states_ = Json::object();
    mutable std::mutex snapshot_lock_;
    Json snapshot_;  // kept up to date row by row; copied on request
};

// Runs the service from a deployment record (the default record when none is given). A
// record naming the store's active package also watches the store for an update.
int run_from_deployment(const std::optional<std::string>& deployment_path, StopEvent stop_event = nullptr);

// The executable's entry: "--deployment", or "--project" with "--host" and "--port".
int service_main(int argc, char** argv);

}  // namespace orva::service
