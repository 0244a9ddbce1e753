// Macros: named lists of actions with an optional guard condition, run on request of the
// action engine ("RUN_MACRO"). Checks come first (existence, recursion, depth, enabled,
// permission, condition, length); then the actions run in order through the action engine
// and the run is audited as "RUN_MACRO". The engine publishes itself as the tag table's
// `macro_source`. A run completes before `run` returns; it may wait inside an action (a
// modal popup), during which the running stack guards against recursion.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/engine_refs.h"

namespace orva {

class ActionEngine;
class HmiProject;
class TagStore;

class MacroEngine : public QObject, public MacroSource {
    Q_OBJECT
public:
    static constexpr std::size_t MAX_DEPTH = 16;

    // The project, the tag table and the action engine outlive the engine; the audit and
    // security engines are optional and may be replaced later. Calls configure.
    MacroEngine(HmiProject& project, TagStore& tags, ActionEngine& actions, AuditSource* audit = nullptr,
                SecuritySource* security = nullptr, QObject* parent = nullptr);

    // Re-reads rows and settings; sets the tag table's macro_source to this engine.
    void configure();
    // The row with that id, or nothing.
    std::optional<Json> get(const std::string& macro_id) const;
    // Never raises. In system mode (a schedule or alarm action) the logged-in user's
    // TAG_WRITE is not asked, the actions run in system mode and the run is audited as
    // "SYSTEM".
    OpResult run(const std::string& macro_id, const std::optional<std::string>& user_name = std::nullopt,
                 bool system = false) override;

    void set_audit(AuditSource* audit) { audit_.reset(audit); }
    void set_security(SecuritySource* security) { security_.reset(security); }
    // The ids being run, outermost first.
    const std::vector<std::string>& running() const { return running_; }

Q_SIGNALS:
    void macro_started(const QString& macro_id);
    void macro_finished(const QString& macro_id, bool success, const QString& message);

private:
    OpResult execute(const Json& row, const std::string& macro_id, const std::optional<std::string>& user_name,
                     bool system);
    void audit_run(const Json& row, const std::string& macro_id, const std::string& user, bool success,
                   const std::string& message);

    QPointer<HmiProject> project_;
    QPointer<TagStore> tags_;
    ActionEngine& actions_;
    EngineRef<AuditSource> audit_;
    EngineRef<SecuritySource> security_;
    Json rows_ = Json::array();
    std::int64_t max_actions_ = 100;
    std::vector<std::string> running_;
};

}  // namespace orva
