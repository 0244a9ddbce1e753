// The export manager runs the project's export profiles: on their interval (250 ms tick on
// the monotonic clock), on tag changes, on alarm and audit events, and on demand. A run
// gathers the rows, resolves the target file, merges with what the file holds by write
// mode, applies the row limit (stop, drop oldest, rotate to a time-stamped archive), writes
// the file, applies the folder policy, records the export in the audit trail and reports
// through `exported` / `export_failed`. Every failure is reported, never raised.
// Main thread only.
#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/json.h"
#include "core/engine_refs.h"
#include "stage4/dataset_provider.h"
#include "stage4/export_control.h"

namespace orva {

class AlarmEngine;
class AuditTrailEngine;
class ExcelAutomation;
class HmiProject;
class Stage4Storage;
class TagStore;

class ExportManager : public QObject, public ExportControl {
    Q_OBJECT
public:
    static constexpr int TIMER_MS = 250;
    // How long a run waits for another writer of the same file ("<target>.lock").
    static constexpr int LOCK_WAIT_MS = 5000;

    // `storage` and `audit_engine` may be null. The tag table's `changed` is followed for
    // the manager's whole life.
    ExportManager(const HmiProject& project, TagStore& tags, Stage4Storage* storage,
                  AuditTrailEngine* audit_engine = nullptr, bool allow_automatic = true,
                  QObject* parent = nullptr);
    ~ExportManager() override;

    // Normalises the profiles (a list; anything else counts as none).
    void configure(const Json& profiles) override;
    std::vector<std::string> validate_profile(const Json& profile) const;
    void set_alarm_engine(AlarmEngine* engine);
    void set_audit_engine(AuditTrailEngine* engine);
    // The automation a live table uses (null: the process default).
    void set_excel_automation(ExcelAutomation* excel) { excel_ = excel; }

    void start();
    void stop();
    bool running() const { return running_; }
    bool allow_automatic() const { return allow_automatic_; }

    // The default path chooser (the windows' save-file dialog), or empty.
    ExportPathSelector path_selector;

    // Runs one profile now; the written path, or nullopt on failure (reported by signal).
    std::optional<std::string> trigger(const std::string& profile_id, const ExportPathSelector& choose_path = {},
                                       const std::string& reason = "ACTION") override;
    // The same with the rows given (even an empty list) instead of gathered.
    std::optional<std::string> trigger(const std::string& profile_id, const ExportPathSelector& choose_path,
                                       const std::string& reason, const std::optional<std::vector<Json>>& rows);

    // One timer pass (the timer calls it; tests call it directly).
    void tick();

    const std::vector<Json>& profiles() const { return profiles_; }
    const std::map<std::string, std::string>& last_errors() const { return last_errors_; }
    // The last value seen of each tag (null for none).
    const std::unordered_map<std::string, Json>& last_values() const { return last_values_; }
    // The "Exports" folder beside the project file, or exports/<name> under the data root.
    std::string project_export_folder() const;

    // "YYYYMMDD_HHMMSS_ffffff" in local time.
    static std::string file_stamp(std::chrono::system_clock::time_point at);

Q_SIGNALS:
    void exported(const QString& profile_id, const QString& path);
    void export_failed(const QString& profile_id, const QString& message);

private:
    struct Target;
    void on_tag_changed(const QString& name, const Json& value);
    void on_alarm_event(const Json& event);
    void on_audit_event(const Json& event);
    bool automatic() const { return running_ && allow_automatic_; }
    std::string run(const Json& profile, const ExportPathSelector& chooser, const std::string& reason,
                    const std::optional<std::vector<Json>>& given_rows);
    Target resolve_target(const Json& profile, const ExportPathSelector& chooser) const;
    void write_rows(const Json& profile, const Target& target, const std::vector<Json>& rows);
    void fail(const std::string& profile_id, const std::string& message);

    const HmiProject* project_;
    QPointer<TagStore> tags_;
    QPointer<Stage4Storage> storage_;
    QPointer<AuditTrailEngine> audit_;
    QPointer<AlarmEngine> alarms_;
    QMetaObject::Connection audit_connection_;
    QMetaObject::Connection alarm_connection_;
    bool allow_automatic_;
    DatasetProvider provider_;
    std::vector<Json> profiles_;
    std::map<std::string, std::size_t> by_id_;
    std::map<std::string, std::chrono::steady_clock::time_point> next_due_;
    bool running_ = false;
    std::map<std::string, std::string> last_errors_;
    std::unordered_map<std::string, Json> last_values_;
    std::set<std::string> in_run_;  // profiles whose run has not returned yet
    ExcelAutomation* excel_ = nullptr;
    QTimer timer_;
};

}  // namespace orva
