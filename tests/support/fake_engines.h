// Recording fakes of the engine references for tests: each answers what the test set and
// keeps every call in order. Setting `raise` makes every call throw orva::Error(raise).
#pragma once
#include <QObject>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/engine_refs.h"

namespace orva::test {

// Throws when the fake was told to fail.
void raise_if(const std::optional<std::string>& raise);

class FakeSecurity : public QObject, public SecuritySource {
    Q_OBJECT
public:
    using QObject::QObject;
    bool can_execute_action(const std::string& type, const Json& action) override;
    bool can_view_object(const Json& object) override;
    bool can_operate_object(const Json& object) override;
    bool can(const std::string& permission) override;
    void deny(const std::string& permission, const std::string& context) override;
    void request_login() override;
    void request_password_change() override;
    void request_user_admin() override;
    void logout(const std::string& reason) override;
    bool is_enabled() override;
    std::string current_username() override;
    std::vector<std::string> current_role_ids() override;
    bool can_access_screen(const std::string& screen_name) override;

    std::set<std::string> refused_types;        // can_execute_action answers false for these
    std::set<std::string> refused_permissions;  // can answers false for these
    bool allow_view = true;
    bool allow_operate = true;
    bool enabled = true;
    std::string username = "GUEST";
    std::vector<std::string> role_ids;
    std::set<std::string> refused_screens;  // can_access_screen answers false for these
    std::optional<std::string> raise;

    std::vector<std::string> checked_types;
    std::vector<std::string> checked_screens;
    std::vector<std::pair<std::string, std::string>> denials;  // (permission, context)
    std::vector<std::string> requests;                         // "login", "password", "user_admin"
    std::vector<std::string> logouts;                          // reasons
};

class FakeAudit : public QObject, public AuditSource {
    Q_OBJECT
public:
    using QObject::QObject;
    bool can_execute_operator_action() override;
    bool record_action(const AuditAction& action) override;
    bool record_tag_change(const AuditTagChange& change) override;
    std::vector<Json> query(int limit, const Json& filters) override;

    bool gate_open = true;
    bool record_answer = true;
    std::optional<std::string> raise;
    // Stored events (newest first) that `query` answers when set; otherwise the recorded
    // actions, newest first.
    std::vector<Json> events;
    std::vector<int> query_limits;

    int gate_checks = 0;
    std::vector<AuditAction> actions;
    std::vector<AuditTagChange> tag_changes;
};

class FakeAlarms : public QObject, public AlarmEngineInterface {
    Q_OBJECT
public:
    using QObject::QObject;
    std::vector<Json> snapshot() override { return alarms; }
    int active_count() override { return static_cast<int>(alarms.size()); }
    bool ack(const std::string& alarm_id, const std::string& user_name) override;
    bool ack_all(const std::string& user_name) override;
    Json by_id() override {
        ++by_id_calls;
        return definitions;
    }
    std::optional<std::uint64_t> revision() override { return change_counter; }

    std::vector<Json> alarms;
    // What revision answers: none unless the test keeps it (and bumps it with every edit).
    std::optional<std::uint64_t> change_counter;
    int by_id_calls = 0;
    Json definitions = Json::object();
    bool answer = true;
    std::optional<std::string> raise;

    std::vector<std::pair<std::string, std::string>> acks;  // (alarm id, user)
    std::vector<std::string> ack_all_users;
Q_SIGNALS:
    void changed();
};

// The remote alarm mirror's shape: current alarms and acknowledgements, no definitions.
class FakeMirror : public QObject, public AlarmSource {
public:
    std::vector<Json> snapshot() override { return alarms; }
    int active_count() override { return static_cast<int>(alarms.size()); }
    bool ack(const std::string&, const std::string&) override { return true; }
    bool ack_all(const std::string&) override { return true; }
    std::vector<Json> alarms;
};

class FakeHistorian : public QObject, public HistorianReader, public HistorianEngineInterface {
    Q_OBJECT
public:
    using QObject::QObject;
    std::vector<Json> query_alarm_history(const AlarmHistoryQuery& query) override;
    // Samples of `samples` (kept oldest first) between the bounds: the window's oldest or
    // newest limit_per_tag, answered oldest first.
    std::map<std::string, std::vector<Json>> query_samples(const std::vector<std::string>& tags,
                                                           std::optional<double> start_epoch,
                                                           std::optional<double> end_epoch,
                                                           int limit_per_tag) override;
    std::map<std::string, std::vector<Json>> query_samples(const std::vector<std::string>& tags,
                                                           std::optional<double> start_epoch,
                                                           std::optional<double> end_epoch, int limit_per_tag,
                                                           SampleWindow window) override;
    // The same answer as points, read from `samples` in place.
    std::vector<std::vector<SamplePoint>> query_sample_points(const std::vector<std::string>& tags,
                                                              std::optional<double> start_epoch,
                                                              std::optional<double> end_epoch, int limit_per_tag,
                                                              SampleWindow window) override;
    std::optional<std::uint64_t> revision() override { return change_counter; }

    std::vector<Json> alarm_history;
    // What revision answers: none unless the test keeps it (and bumps it with every edit).
    std::optional<std::uint64_t> change_counter;
    std::map<std::string, std::vector<Json>> samples;
    std::optional<std::string> raise;
    std::vector<AlarmHistoryQuery> history_queries;
    std::vector<std::vector<std::string>> sample_queries;
    std::vector<int> sample_limits;
    std::vector<SampleWindow> sample_windows;

private:
    // Raises `raise`, else notes the query.
    void note_sample_query(const std::vector<std::string>& tags, int limit_per_tag, SampleWindow window);
    // The samples of `tag` a query answers, oldest first, where they are kept.
    std::vector<const Json*> samples_inside(const std::string& tag, std::optional<double> start_epoch,
                                            std::optional<double> end_epoch, int limit_per_tag,
                                            SampleWindow window) const;
};

class FakeExport : public QObject, public ExportSource {
    Q_OBJECT
public:
    using QObject::QObject;
    // Calls the chooser (when given and `ask_path`) with {"profile_id": id} and
    // `suggested_name`, and answers its path (nullopt when empty); otherwise `answer`.
    std::optional<std::string> trigger(const std::string& profile_id,
                                       const ExportPathSelector& choose_path,
                                       const std::string& reason) override;

    std::optional<std::string> answer = std::string("/tmp/export.csv");
    bool ask_path = false;
    std::string suggested_name = "export.csv";
    std::optional<std::string> raise;

    struct Call {
        std::string profile_id;
        std::string reason;
        bool had_chooser;
    };
    std::vector<Call> calls;
};

class FakeIntegration : public QObject, public IntegrationSource {
    Q_OBJECT
public:
    using QObject::QObject;
    bool trigger(const std::string& connector_id, const std::string& reason) override;

    bool answer = true;
    std::optional<std::string> raise;
    std::vector<std::pair<std::string, std::string>> calls;  // (connector id, reason)
};

class FakeRecipes : public QObject, public RecipeSource {
    Q_OBJECT
public:
    using QObject::QObject;
    OpResult apply(const std::string& recipe_id, const std::optional<std::string>& user_name) override;
    OpResult capture(const std::string& recipe_id, const std::optional<std::string>& user_name) override;
    void request_manager() override;

    OpResult answer{true, "Aplicación iniciada."};
    std::optional<std::string> raise;
    // (operation "apply"/"capture", recipe id, user or "")
    std::vector<std::tuple<std::string, std::string, std::string>> calls;
    int manager_requests = 0;
};

class FakeMacros : public QObject, public MacroSource {
    Q_OBJECT
public:
    using QObject::QObject;
    OpResult run(const std::string& macro_id, const std::optional<std::string>& user_name,
                 bool system) override;

    OpResult answer{true, "Macro ejecutada correctamente."};
    std::optional<std::string> raise;
    std::vector<std::pair<std::string, std::string>> calls;  // (macro id, user or "")
    std::vector<bool> system_flags;                          // one per call
};

class FakePopups : public QObject, public PopupSource {
    Q_OBJECT
public:
    using QObject::QObject;
    OpResult open(const std::string& screen_name) override;
    OpResult close_current() override;

    OpResult open_answer{true, "Popup abierto."};
    OpResult close_answer{true, "Popup cerrado."};
    std::optional<std::string> raise;
    std::vector<std::string> opened;
    int closes = 0;
};

}  // namespace orva::test
