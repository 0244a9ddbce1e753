// Recipes at run time: the project's recipes with the run-time overrides laid over them,
// applied to the plant item by item with write verification (step timer, time-out,
// stop and roll back on failure), captured from the live tag values, edited, removed,
// imported and exported as CSV, every operation recorded in the audit trail. The engine
// publishes itself as the tag table's `recipe_source`. GUI thread only.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/engine_refs.h"

namespace orva {

class HmiProject;
class RecipeRuntimeStore;
class TagStore;

class RecipeEngine : public QObject, public RecipeSource {
    Q_OBJECT
public:
    static constexpr int STEP_MS = 50;

    // The project and the tag table outlive the engine; the security and audit engines are
    // optional and may be replaced later. With `persist_runtime` the engine opens the
    // project's recipe store (raises StorageError when it cannot), keyed on `storage_key`
    // when given, else on the project's file. Calls configure.
    RecipeEngine(HmiProject& project, TagStore& tags, SecuritySource* security = nullptr,
                 AuditSource* audit = nullptr, bool persist_runtime = false, QObject* parent = nullptr,
                 const std::optional<std::string>& storage_key = std::nullopt);
    ~RecipeEngine() override;

    void set_security(SecuritySource* security) { security_.reset(security); }
    void set_audit(AuditSource* audit) { audit_.reset(audit); }

    // Base list from `recipes` (else the project's), overrides of the store laid over it,
    // settings from `settings` (else the project's); publishes the engine; changed.
    void configure(const std::optional<Json>& recipes = std::nullopt,
                   const std::optional<Json>& settings = std::nullopt);
    void request_manager() override;

    Json list_recipes() const;                     // deep copy of the list in use
    Json* get(const std::string& recipe_id);       // the live record, or nullptr
    Json& settings() { return settings_; }          // normalised; dialogs may replace it
    bool has_store() const { return store_ != nullptr; }
    bool active() const { return active_; }

    OpResult capture(const std::string& recipe_id, const std::optional<std::string>& user_name = std::nullopt) override;
    // ok: the application started; its outcome comes through apply_finished.
    OpResult apply(const std::string& recipe_id, const std::optional<std::string>& user_name = std::nullopt) override;

    std::string create_recipe(const std::string& name = "Nueva receta");
    // False (and nothing changes) when the security engine refuses "RECIPE_EDIT".
    bool update_recipe(const Json& recipe, const std::optional<std::string>& user_name = std::nullopt);
    bool remove_recipe(const std::string& recipe_id);
    std::string export_csv(const std::string& path);
    // The number of recipes read. Raises (nothing changed) on an unreadable file, a bad
    // revision or a refused "RECIPE_EDIT".
    int import_csv(const std::string& path);
    OpResult restore_project_recipes();
    // Stops the step timer, abandons an active application (recorded as failed, no
    // apply_finished) and closes the store.
    void close();

    // One pass of the step timer (public so that tests drive it with their own clock).
    void step();

    // Did a written value reach the tag: BOOL by truth (the expected side read with the
    // tag table's words), reals within max(1e-6, 1e-6·|expected|), else exact numbers or
    // equal texts.
    static bool _same_value(const Json& expected, const Json& actual, const std::string& data_type);

Q_SIGNALS:
    void changed();
    void apply_started(const QString& recipe_id);
    void apply_progress(const QString& recipe_id, int index, int total, const QString& tag);
    void apply_finished(const QString& recipe_id, bool success, const QString& message);
    void recipe_captured(const QString& recipe_id);
    void manager_requested();

private:
    struct Snapshot {
        Json value;
        bool good = false;
    };

    void synchronise();
    bool edit_allowed(const std::string& context);
    std::string user_or(const std::optional<std::string>& user_name, const char* fallback) const;
    void audit(const std::string& type, const std::string& user, const std::string& description, bool success,
               Json details);
    int delay_ms() const;

    void begin_next_item();
    void accept_current();
    void fail_current(const std::string& message);
    void rollback();
    void finish(bool success);
    void clear_application();
    // Runs `then` after the inter-item delay unless the application or the item changed.
    void after_delay(void (RecipeEngine::*then)());
    void guarded(void (RecipeEngine::*then)());

    QPointer<HmiProject> project_;
    QPointer<TagStore> tags_;
    EngineRef<SecuritySource> security_;
    EngineRef<AuditSource> audit_;
    std::unique_ptr<RecipeRuntimeStore> store_;

    Json base_ = Json::array();
    Json effective_ = Json::array();
    Json document_ = Json::array();       // the recipes of the loaded document (restore)
    std::optional<Json> last_synced_;     // what synchronising last wrote into the project
    Json settings_ = Json::object();

    bool active_ = false;
    std::uint64_t run_ = 0;               // changes with every start and end of an application
    Json recipe_;                         // copy of the recipe being applied
    std::vector<Json> work_;
    std::size_t index_ = 0;
    std::vector<Snapshot> snapshot_;      // per work-list item
    std::vector<std::string> errors_;
    bool waiting_ = false;
    bool waiting_device_ = false;
    std::chrono::steady_clock::time_point wait_start_{};
    std::string user_;
    QTimer step_timer_;
};

}  // namespace orva
