// Recipe CSV (export and import): UTF-8 with a byte-order mark (optional on import), ";"
// between fields, CR LF after each record, a field holding ";", '"' or a line break in
// double quotes with inner quotes doubled. Header row:
//   recipe_id;recipe_name;recipe_description;enabled;revision;modified_at;modified_by;
//   tag;value;item_description
// then one row per item (a recipe without items: one row with the last three empty);
// enabled is 1 or 0; reals in their shortest round-trip text, whole reals with ".0".
#include "stage5/recipe_engine.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "runtime/model/data_folders.h"
#include "stage4/tabular_writers.h"
#include "stage5/model/recipe_model.h"
#include "stage5/recipe_runtime_store.h"

namespace orva {

namespace {

// Keeps the working list of recipes, edits it, writes a recipe's values to tags one item at a time
// and exchanges the list as CSV. configure builds that list, effective_, from the project's
// recipes with stored runtime records laid over them; edits then go through synchronise to
// project, store and listeners. apply checks the items, takes a snapshot and starts a chain of
// steps: begin_next_item writes, step or after_delay confirms, accept_current or fail_current
// moves on, and finish ends it. Signals and tag writes can call back into the engine, so run_
// tells a step whether its application still runs.
constexpr const char* CSV_COLUMNS[] = {"recipe_id", "recipe_name", "recipe_description", "enabled", "revision",
                                       "modified_at", "modified_by", "tag", "value", "item_description"};
constexpr const char* ABANDONED_TEXT = "Aplicación abandonada.";

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string text_of(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it == record.end() ? std::string() : to_text(*it);
}

std::string id_of(const Json& recipe) { return text_of(recipe, "recipe_id"); }

Logger& log() { return get_logger("Recipes"); }

bool is_real_type(const std::string& type) {
    return type == "REAL" || type == "FLOAT" || type == "FLOAT32" || type == "DOUBLE" || type == "LREAL" ||
           type == "FLOAT64";
}

bool is_number(const Json& value) { return value.is_number() || value.is_boolean(); }

bool read_only(const Json& row) {
    // A row flagged _stage6_calculated is refused even when its writable entry is true; a row
    // without a writable entry counts as writable.
    if (row.contains("_stage6_calculated") && truthy(row["_stage6_calculated"])) return true;
    return row.contains("writable") && !bool_word(row["writable"]);
}

// A CSV value: text with "." that reads as a real becomes one, whole-number text an
// integer, anything else stays the text it is.
Json csv_value(const std::string& text) {
    // The dot decides which reading is tried, so the ".0" that the export gives a whole real
    // brings it back as a real: "5.0" gives 5.0, "5" gives the integer 5, and "1.2.3" stays text.
    if (text.find('.') != std::string::npos) {
        if (auto real = parse_real_text(text)) return *real;
    } else if (auto whole = parse_whole_text(text)) {
        return *whole;
    }
    return text;
}

}  // namespace

RecipeEngine::RecipeEngine(HmiProject& project, TagStore& tags, SecuritySource* security, AuditSource* audit,
                           bool persist_runtime, QObject* parent, const std::optional<std::string>& storage_key)
    : QObject(parent), project_(&project), tags_(&tags) {
    security_.reset(security);
    audit_.reset(audit);
    settings_ = normalize_recipe_settings(project.recipe_settings);
    // The store must exist before configure is called below, which loads the saved recipes from
    // it. Without persist_runtime store_ stays empty and restore_project_recipes refuses.
    if (persist_runtime)
        store_ = std::make_unique<RecipeRuntimeStore>(
            recipe_store_path(storage_key ? storage_key : project.current_file,
                              project.name.empty() ? std::string("Proyecto") : project.name));
    step_timer_.setInterval(STEP_MS);
    connect(&step_timer_, &QTimer::timeout, this, [this] { guarded(&RecipeEngine::step); });
    configure();
}

RecipeEngine::~RecipeEngine() {
    try {
        close();
    } catch (...) {
        // Nothing may leave a destructor.
    }
}

void RecipeEngine::configure(const std::optional<Json>& recipes, const std::optional<Json>& settings) {
    const Json source = recipes ? *recipes : (project_ ? project_->recipes : Json());
    base_ = normalize_recipes(source.is_null() ? Json::array() : source);
    // What synchronising wrote into the project is not a new document: the document's
    // own recipes stay the ones a restore brings back.
    if (!last_synced_ || source != *last_synced_) document_ = base_;
    effective_ = base_;
    if (store_) {
        // Stored records replace project recipes by id. Only ids present in base_ are asked for,
        // and a stored record that fails to normalise leaves the project's recipe in force.
        std::vector<std::string> ids;
        for (const Json& recipe : base_) ids.push_back(id_of(recipe));
        const std::map<std::string, Json> stored = store_->load_for(ids);
        for (Json& recipe : effective_) {
            const auto it = stored.find(id_of(recipe));
            if (it == stored.end()) continue;
            try {
                recipe = normalize_recipe(it->second);
            } catch (const std::exception& e) {
                log().warning("Receta Runtime ignorada (" + it->first + "): " + e.what());
            }
        }
    }
    if (settings) settings_ = normalize_recipe_settings(*settings);
    else if (project_) settings_ = normalize_recipe_settings(project_->recipe_settings);
    // The engine registers once recipes and settings are both in place, so neither the tag store
    // nor a listener of changed() meets half-built lists.
    if (tags_) tags_->set_recipe_source(this);
    Q_EMIT changed();
}

void RecipeEngine::request_manager() { Q_EMIT manager_requested(); }

Json RecipeEngine::list_recipes() const { return effective_; }

// The pointer leads into effective_, so it holds only until that list grows or is replaced.
// synchronise emits changed(), whose listeners may do either, so callers copy what they still need
// before it.
Json* RecipeEngine::get(const std::string& recipe_id) {
    for (Json& recipe : effective_)
        if (id_of(recipe) == recipe_id) return &recipe;
    return nullptr;
}

// ---- helpers ---------------------------------------------------------------------------

std::string RecipeEngine::user_or(const std::optional<std::string>& user_name, const char* fallback) const {
    if (user_name && !user_name->empty()) return *user_name;
    if (tags_ && tags_->current_user() && !tags_->current_user()->empty()) return *tags_->current_user();
    return fallback;
}

void RecipeEngine::audit(const std::string& type, const std::string& user, const std::string& description,
                         bool success, Json details) {
    AuditSource* audit = audit_.get();
    if (!audit) return;
    try {
        AuditAction entry;
        entry.action_type = type;
        entry.user_name = user;
        entry.description = description;
        entry.success = success;
        entry.details = std::move(details);
        audit->record_action(entry);
    } catch (...) {
        // The audit's own failure does not change the operation's outcome.
    }
}

bool RecipeEngine::edit_allowed(const std::string& context) {
    SecuritySource* security = security_.get();
    if (!security) return true;
    if (fail_closed([&] { return security->can("RECIPE_EDIT"); })) return true;
    try {
        security->deny("RECIPE_EDIT", context);
    } catch (...) {
        // The refusal stands whether or not it could be reported.
    }
    return false;
}

void RecipeEngine::synchronise() {
    if (project_) project_->recipes = effective_;
    // Remembering what was written into the project lets configure tell this list from a new
    // document. It must be set before the signal: a listener may call configure at once, which
    // would otherwise take the edited recipes for the project's own.
    last_synced_ = effective_;
    if (store_) store_->save_all(effective_);
    Q_EMIT changed();
}

int RecipeEngine::delay_ms() const {
    return static_cast<int>(clamp_int(safe_int(settings_.value("inter_item_delay_ms", Json(50)), 50), 0, 5000));
}

// ---- capture ---------------------------------------------------------------------------

OpResult RecipeEngine::capture(const std::string& recipe_id, const std::optional<std::string>& user_name) {
    if (SecuritySource* security = security_.get()) {
        if (!fail_closed([&] { return security->can("RECIPE_CAPTURE"); })) {
            try {
                security->deny("RECIPE_CAPTURE", "Receta " + recipe_id);
            } catch (...) {
            }
            return {false, "Permiso denegado."};
        }
    }
    Json* recipe = get(recipe_id);
    if (!recipe || !tags_) return {false, "Receta inexistente."};
    std::int64_t count = 0;
    for (Json& item : (*recipe)["items"]) {
        const std::string tag = text_of(item, "tag");
        // An item whose tag does not exist keeps its old value and is not counted, so three items
        // with one unknown tag report two.
        if (!tags_->contains(tag)) continue;
        item["value"] = tags_->get(tag, 0);
        ++count;
    }
    (*recipe)["revision"] = safe_int((*recipe)["revision"], 1) + 1;
    (*recipe)["modified_at"] = iso_utc(clock().now());
    const std::string user = user_or(user_name, "OPERADOR");
    (*recipe)["modified_by"] = user;
    const std::string name = text_of(*recipe, "name");
    synchronise();
    Q_EMIT recipe_captured(qs(recipe_id));
    audit("RECIPE_CAPTURE", user, "Captura de receta '" + name + "' (" + std::to_string(count) + " TAGs).", true,
          Json{{"recipe_id", recipe_id}, {"items", count}});
    return {true, "Capturados " + std::to_string(count) + " TAGs."};
}

// ---- apply -----------------------------------------------------------------------------

OpResult RecipeEngine::apply(const std::string& recipe_id, const std::optional<std::string>& user_name) {
    // Work list, snapshot and index exist only once, so a second application cannot run beside the
    // first.
    if (active_) return {false, "Ya existe una receta en aplicación."};
    if (SecuritySource* security = security_.get()) {
        if (!fail_closed([&] { return security->can("RECIPE_APPLY"); })) {
            try {
                security->deny("RECIPE_APPLY", "Receta " + recipe_id);
            } catch (...) {
            }
            return {false, "Permiso denegado."};
        }
    }
    const Json* recipe = get(recipe_id);
    if (!recipe || !tags_) return {false, "Receta inexistente."};
    if (!truthy(recipe->value("enabled", Json(true)))) return {false, "La receta está deshabilitada."};
    const Json items = recipe->value("items", Json::array());
    if (!items.is_array() || items.empty()) return {false, "La receta no contiene TAGs."};

    // All items are checked before anything is written, and each problem gets its own line: one
    // missing and one read-only tag give two lines and no write at all.
    std::string problems;
    for (const Json& item : items) {
        const std::string tag = text_of(item, "tag");
        const Json* row = tags_->find(tag);
        std::string problem;
        if (!row) problem = "TAG inexistente: " + tag;
        else if (read_only(*row)) problem = "TAG sólo lectura: " + tag;
        if (problem.empty()) continue;
        if (!problems.empty()) problems += '\n';
        problems += problem;
    }
    if (!problems.empty()) return {false, problems};

    // The application works on copies, so editing, removing or reloading recipes meanwhile does
    // not change what is being written.
    recipe_ = *recipe;
    work_.assign(items.begin(), items.end());
    snapshot_.clear();
    // The snapshot is taken for all tags before the first write, so snapshot_[i] belongs to
    // work_[i]; its good mark decides whether rollback may write the value back.
    for (const Json& item : work_) {
        const std::string tag = text_of(item, "tag");
        snapshot_.push_back({tags_->get(tag, 0), tags_->quality(tag) == "GOOD"});
    }
    index_ = 0;
    errors_.clear();
    waiting_ = false;
    waiting_device_ = false;
    user_ = user_or(user_name, "OPERADOR");
    active_ = true;
    // The number marks this application. A listener of apply_started may close the engine, and
    // then active_ or the number no longer fits and the timer is not started.
    ++run_;
    const std::uint64_t run = run_;
    Q_EMIT apply_started(qs(recipe_id));
    if (active_ && run_ == run) {
        step_timer_.start();
        guarded(&RecipeEngine::begin_next_item);
    }
    return {true, "Aplicación iniciada."};
}

void RecipeEngine::begin_next_item() {
    if (!active_ || !tags_) return;
    if (index_ >= work_.size()) {
        // With stop_on_error off the remaining items are still written after a failure, but one
        // error is enough to end the whole application as failed.
        finish(errors_.empty());
        return;
    }
    const std::uint64_t run = run_;
    const Json item = work_[index_];
    const std::string tag = text_of(item, "tag");
    const Json value = item.value("value", Json(0));
    Q_EMIT apply_progress(qs(id_of(recipe_)), static_cast<int>(index_ + 1), static_cast<int>(work_.size()),
                          qs(tag));
    if (!active_ || run_ != run) return;
    // The waiting state and start time are set before the write, so the time limit also covers the
    // write call itself. waiting_device_ stays false until the kind of tag is known, which keeps
    // step out.
    waiting_ = true;
    waiting_device_ = false;
    wait_start_ = clock().monotonic();
    tags_->set(tag, value);
    // The write can call listeners that end this application; the work list is then cleared and
    // the item must not be judged any more.
    if (!active_ || run_ != run || !tags_) return;

    if (!truthy(settings_.value("verify_after_write", Json(true)))) {
        after_delay(&RecipeEngine::accept_current);
        return;
    }
    const Json* row = tags_->find(tag);
    // A device tag, or a memory tag that lives in the service: its answer comes later.
    const bool device = row && tags_->forwards_writes(tag);
    if (device) {
        waiting_device_ = true;  // the step timer decides
        return;
    }
    // A tag that does not forward its writes is compared at once, so a value that was limited or
    // converted on the way in shows up here as a mismatch. A row that vanished during the write
    // fails in the same way.
    if (row && _same_value(value, row->value("value", Json()), upper_text(row->value("type", Json("")))))
        after_delay(&RecipeEngine::accept_current);
    else
        fail_current("El valor local no coincide después de escribir.");
}

void RecipeEngine::step() {
    // The timer runs for the whole application, but only a waiting device item is decided here. A
    // local item is already in an after_delay pause and must not be accepted twice.
    if (!active_ || !waiting_ || !waiting_device_ || !tags_ || index_ >= work_.size()) return;
    const std::string tag = text_of(work_[index_], "tag");
    const Json* row = tags_->find(tag);
    if (!row) {
        fail_current("TAG inexistente: " + tag);
        return;
    }
    const std::string status = text_of(*row, "write_status");
    // The failing states are tested before the value, since a matching value must not hide a write
    // that was reported as failed.
    if (status == "ERROR" || status == "REVERTED" || status == "VERIFY_FAILED" || status == "BLOCKED") {
        const std::string error = text_of(*row, "write_error");
        fail_current(error.empty() ? std::string("El driver rechazó la escritura.") : error);
        return;
    }
    // An empty status confirms as OK does, and so does a tag that no longer forwards writes, but
    // the value must match too. Otherwise the item waits for the next tick until its time is up.
    const bool confirmed = !tags_->forwards_writes(tag) || status.empty() || status == "OK";
    if (confirmed &&
        _same_value(work_[index_].value("value", Json(0)), row->value("value", Json()), upper_text(row->value("type", Json("")))))
    {
        accept_current();
        return;
    }
    const auto timeout =
        std::chrono::milliseconds(safe_int(settings_.value("verify_timeout_ms", Json(4000)), 4000));
    // With a limit of 4000 the item fails at the first tick at or after 4000 ms. The monotonic
    // clock keeps a change of the system time out of this.
    if (clock().monotonic() - wait_start_ >= timeout) fail_current("Timeout esperando confirmación de " + tag + ".");
}

void RecipeEngine::accept_current() {
    if (!active_) return;
    waiting_ = false;
    waiting_device_ = false;
    // The index must move before after_delay reads it: once item 2 is done, the pause is tied to
    // 3. In the other order the delayed call would find a different index and be dropped.
    ++index_;
    after_delay(&RecipeEngine::begin_next_item);
}

void RecipeEngine::fail_current(const std::string& message) {
    if (!active_) return;
    const std::string tag = index_ < work_.size() ? text_of(work_[index_], "tag") : std::string();
    errors_.push_back(tag + ": " + message);
    waiting_ = false;
    waiting_device_ = false;
    ++index_;
    if (truthy(settings_.value("stop_on_error", Json(true)))) {
        // Rollback happens only together with stop_on_error, and before finish, which clears the
        // work list and snapshot that it reads.
        if (truthy(settings_.value("rollback_on_failure", Json(false)))) rollback();
        finish(false);
    } else {
        after_delay(&RecipeEngine::begin_next_item);
    }
}

// Writes back what each tag held before the application, in work-list order, without
// verification; a snapshot taken while the tag was not GOOD is no value to go back to.
void RecipeEngine::rollback() {
    if (!tags_) return;
    const std::uint64_t run = run_;
    for (std::size_t i = 0; i < work_.size() && i < snapshot_.size(); ++i) {
        if (!snapshot_[i].good) continue;
        try {
            tags_->set(text_of(work_[i], "tag"), snapshot_[i].value);
        } catch (const std::exception& e) {
            log().warning(std::string("Rollback de receta: ") + e.what());
        }
        // A listener of the write may have ended the application, which clears both lists the loop
        // reads.
        if (run_ != run || !tags_) return;
    }
}

void RecipeEngine::finish(bool success) {
    if (!active_) return;
    step_timer_.stop();
    std::string message;
    if (success) {
        message = "Receta aplicada correctamente.";
    } else {
        for (const std::string& error : errors_) message += (message.empty() ? "" : "\n") + error;
        if (message.empty()) message = "Aplicación de receta fallida.";
    }
    const std::string recipe_id = id_of(recipe_);
    // The audit entry is made before clear_application empties recipe_, errors_ and user_. The
    // signal goes out after it, so a listener may call apply again at once.
    audit("RECIPE_APPLY", user_, "Receta '" + text_of(recipe_, "name") + "': " + (success ? "OK" : "ERROR"), success,
          Json{{"recipe_id", recipe_id}, {"errors", errors_}});
    clear_application();
    Q_EMIT apply_finished(qs(recipe_id), success, qs(message));
}

void RecipeEngine::clear_application() {
    active_ = false;
    // Counting up here as well as in apply makes steps that hold the old number stale at once:
    // application 1 leaves 2 behind, and the next one gets 3.
    ++run_;
    recipe_ = Json();
    work_.clear();
    snapshot_.clear();
    errors_.clear();
    index_ = 0;
    waiting_ = false;
    waiting_device_ = false;
    user_.clear();
}

void RecipeEngine::after_delay(void (RecipeEngine::*then)()) {
    const std::uint64_t run = run_;
    const std::size_t index = index_;
    // A pause is not cancelled, so on waking the call checks that the same application is still at
    // the same item and otherwise does nothing. With the engine as context object, Qt drops the
    // call once the engine is destroyed.
    QTimer::singleShot(delay_ms(), this, [this, run, index, then] {
        if (active_ && run_ == run && index_ == index) guarded(then);
    });
}

// The boundary of every timer-driven step: an error ends the application as failed.
void RecipeEngine::guarded(void (RecipeEngine::*then)()) {
    try {
        (this->*then)();
        return;
    } catch (const std::exception& e) {
        log().error(std::string("Aplicación de receta: ") + e.what());
        if (active_) errors_.push_back(e.what());
    } catch (...) {
        log().error("Aplicación de receta: error desconocido");
        if (active_) errors_.push_back("Error desconocido.");
    }
    try {
        finish(false);
    } catch (...) {
        // This is the last resort when finish itself raises: the state is cleared so that a later
        // apply is not refused as already running.
        clear_application();
        step_timer_.stop();
    }
}

void RecipeEngine::close() {
    step_timer_.stop();
    if (active_) {
        // An application cut off here is recorded as failed, together with its errors so far. Tags
        // already written keep their new values, and apply_finished is not emitted.
        std::vector<std::string> errors = errors_;
        errors.push_back(ABANDONED_TEXT);
        audit("RECIPE_APPLY", user_, "Receta '" + text_of(recipe_, "name") + "': ERROR", false,
              Json{{"recipe_id", id_of(recipe_)}, {"errors", errors}});
        clear_application();
    }
    if (store_) {
        store_->close();
        // With the store gone and no active application a second call changes nothing, which
        // matters because the destructor calls close again.
        store_.reset();
    }
}

// ---- same-value rule -------------------------------------------------------------------

bool RecipeEngine::_same_value(const Json& expected, const Json& actual, const std::string& data_type) {
    const std::string type = to_upper(data_type);
    if (type == "BOOL") return bool_word(expected) == bool_word(actual);
    double a = 0.0;
    double b = 0.0;
    if (is_real_type(type)) {
        // Reals match within a tolerance taken from the expected value, at least 0.000001: for 0.5
        // it is 0.000001, for 2000000 it is 2. If one side does not read as a real, the texts
        // decide.
        if (reads_as_real(expected, &a) && reads_as_real(actual, &b))
            return std::fabs(a - b) <= std::max(1e-6, 1e-6 * std::fabs(a));
        return to_text(expected) == to_text(actual);
    }
    // A number on either side is enough to compare by value, so 5 matches 5.0 although their texts
    // differ. Two texts are compared as written, so "05" does not match "5".
    if ((is_number(expected) || is_number(actual)) && reads_as_real(expected, &a) && reads_as_real(actual, &b))
        return a == b;
    return to_text(expected) == to_text(actual);
}

// ---- editing ---------------------------------------------------------------------------

std::string RecipeEngine::create_recipe(const std::string& name) {
    Json recipe = default_recipe(name);
    const std::string id = id_of(recipe);
    effective_.push_back(std::move(recipe));
    synchronise();
    return id;
}

bool RecipeEngine::update_recipe(const Json& recipe, const std::optional<std::string>& user_name) {
    Json record = normalize_recipe(recipe);
    const std::string id = id_of(record);
    if (!edit_allowed("Receta " + id)) return false;
    const std::string user = user_or(user_name, "INGENIERIA");
    const std::int64_t given = safe_int(record["revision"], 1);
    Json* existing = get(id);
    const bool known = existing != nullptr;
    // The revision of a known recipe goes up with each update: a stored 4 with a given 2 becomes
    // 5, with a given 9 becomes 9. A new recipe keeps the one it brings.
    record["revision"] = known ? std::max(safe_int((*existing)["revision"], 1) + 1, given)
                               : std::max<std::int64_t>(given, 1);
    record["modified_at"] = iso_utc(clock().now());
    record["modified_by"] = user;
    const std::string name = text_of(record, "name");
    const std::int64_t revision = record["revision"].get<std::int64_t>();
    if (known) *existing = std::move(record);
    else effective_.push_back(std::move(record));
    synchronise();
    audit("RECIPE_EDIT", user, "Receta '" + name + (known ? "' actualizada." : "' creada."), true,
          Json{{"recipe_id", id}, {"revision", revision}});
    return true;
}

bool RecipeEngine::remove_recipe(const std::string& recipe_id) {
    if (!get(recipe_id)) return false;
    if (!edit_allowed("Receta " + recipe_id)) return false;
    Json kept = Json::array();
    for (Json& recipe : effective_)
        if (id_of(recipe) != recipe_id) kept.push_back(std::move(recipe));
    effective_ = std::move(kept);
    if (store_) store_->remove(recipe_id);
    synchronise();
    audit("RECIPE_EDIT", user_or(std::nullopt, "OPERADOR"), "Receta eliminada: " + recipe_id, true,
          Json{{"recipe_id", recipe_id}, {"operation", "DELETE"}});
    return true;
}

OpResult RecipeEngine::restore_project_recipes() {
    if (!store_) return {false, "No hay overrides Runtime en esta sesión."};
    if (!edit_allowed("Recetas")) return {false, "Permiso denegado."};
    store_->clear_all();
    // This does not go through synchronise, which would save the restored recipes into the store
    // that was just emptied. Project, last_synced_ and signal are therefore handled here, in the
    // same order.
    base_ = document_;
    effective_ = document_;
    if (project_) project_->recipes = effective_;
    last_synced_ = effective_;
    Q_EMIT changed();
    audit("RECIPE_EDIT", user_or(std::nullopt, "OPERADOR"), "Recetas Runtime restauradas desde el proyecto RUZI.",
          true, Json{{"operation", "RESTORE_PROJECT"}});
    return {true, "Recetas restauradas desde el proyecto."};
}

// ---- CSV -------------------------------------------------------------------------------

std::string RecipeEngine::export_csv(const std::string& path) {
    std::vector<Json> rows;
    for (const Json& recipe : effective_) {
        Json head = Json::object();
        head["recipe_id"] = id_of(recipe);
        head["recipe_name"] = text_of(recipe, "name");
        head["recipe_description"] = text_of(recipe, "description");
        head["enabled"] = truthy(recipe.value("enabled", Json(true))) ? 1 : 0;
        head["revision"] = safe_int(recipe.value("revision", Json(1)), 1);
        head["modified_at"] = text_of(recipe, "modified_at");
        head["modified_by"] = text_of(recipe, "modified_by");
        const Json& items = recipe.contains("items") ? recipe["items"] : Json::array();
        if (!items.is_array() || items.empty()) {
            Json row = head;
            row["tag"] = "";
            row["value"] = "";
            row["item_description"] = "";
            rows.push_back(std::move(row));
            continue;
        }
        for (const Json& item : items) {
            Json row = head;
            row["tag"] = text_of(item, "tag");
            row["value"] = item.value("value", Json(""));
            row["item_description"] = text_of(item, "description");
            rows.push_back(std::move(row));
        }
    }
    if (!rows.empty()) return write_csv_file(path, rows, ";", true);
    std::string header = "\xEF\xBB\xBF";
    // The byte-order mark takes three bytes, so a longer header already holds a column and needs a
    // separator before the next.
    for (const char* column : CSV_COLUMNS) header += std::string(header.size() > 3 ? ";" : "") + column;
    header += "\r\n";
    atomic_write_file(path, header);
    return path;
}

int RecipeEngine::import_csv(const std::string& path) {
    if (!edit_allowed("Recetas")) throw PermissionError("Permiso denegado.");
    const std::vector<Json> rows = read_csv_file(path, ";");
    std::vector<Json> recipes;
    std::map<std::string, std::size_t> position;
    // Rows are grouped by recipe id in the order the ids first appear, and need not be adjacent.
    // The first row of an id gives the name, enabled, revision and the other recipe fields; later
    // rows only add items.
    for (const Json& row : rows) {
        const std::string id = trimmed(text_of(row, "recipe_id"));
        if (id.empty()) continue;
        auto found = position.find(id);
        if (found == position.end()) {
            Json recipe = Json::object();
            recipe["recipe_id"] = id;
            recipe["name"] = row.contains("recipe_name") ? text_of(row, "recipe_name") : id;
            recipe["description"] = text_of(row, "recipe_description");
            const std::string enabled = row.contains("enabled") ? trimmed(text_of(row, "enabled")) : "1";
            recipe["enabled"] = !(enabled == "0" || enabled == "false" || enabled == "False");
            const std::string revision = trimmed(text_of(row, "revision"));
            recipe["revision"] = revision.empty() ? 1 : whole_strict(Json(revision), "revision");
            recipe["modified_at"] = text_of(row, "modified_at");
            recipe["modified_by"] = text_of(row, "modified_by");
            recipe["items"] = Json::array();
            found = position.emplace(id, recipes.size()).first;
            recipes.push_back(std::move(recipe));
        }
        const std::string tag = trimmed(text_of(row, "tag"));
        // The export writes a recipe without items as one row with an empty tag. The recipe has
        // already been entered above, so only the item is skipped.
        if (tag.empty()) continue;
        recipes[found->second]["items"].push_back(
            Json{{"tag", tag}, {"value", csv_value(text_of(row, "value"))}, {"description", text_of(row, "item_description")}});
    }
    // Every record must normalise before the first one changes the list.
    for (Json& recipe : recipes) recipe = normalize_recipe(recipe);
    // Each recipe is saved and signalled by itself. One that is already known gets at least the
    // next revision: 3 in the file over a stored 3 gives 4.
    for (const Json& recipe : recipes) update_recipe(recipe);
    return static_cast<int>(recipes.size());
}

}  // namespace orva
