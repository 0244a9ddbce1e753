/*
 * Runs stored macros by id. configure loads the normalized rows and the action limit, and run
 * takes its own copy of the requested row through a chain of checks before execute feeds the
 * actions one at a time to the action engine. The ids in progress sit on a stack shared by nested
 * runs, which is how a macro started from another macro's action is measured against its callers.
 * Refusals and failures come back as a result with a message, and only runs that reach execute
 * emit signals and are audited.
 */
#include "stage6/macro_engine.h"

#include <algorithm>
#include <exception>

#include "core/action_engine.h"
#include "core/base/coerce.h"
#include "core/base/number_text.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage6/expression.h"
#include "stage6/model/automation_model.h"

namespace orva {
namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Gives empty text for a non-record or a missing key, so callers can compare or test the result
// without checking the row's shape first.
std::string text_of(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto it = record.find(key);
    return it == record.end() ? std::string() : to_text(*it);
}

}  // namespace

MacroEngine::MacroEngine(HmiProject& project, TagStore& tags, ActionEngine& actions, AuditSource* audit,
                         SecuritySource* security, QObject* parent)
    : QObject(parent), project_(&project), tags_(&tags), actions_(actions) {
    audit_.reset(audit);
    security_.reset(security);
    configure();
}

// Both normalized values are computed before any member is assigned, so if normalizing raises, the
// previous rows and limit stay in force.
void MacroEngine::configure() {
    if (!project_ || !tags_) return;
    const Json settings = normalize_stage6_settings(project_->stage6_settings);
    rows_ = normalize_macros(project_->macros);
    max_actions_ = safe_int(settings["macro_max_actions"], 100);
    tags_->set_macro_source(this);
}

// Returns a copy, so a run keeps its row even when an action causes configure to replace the rows
// underneath it.
std::optional<Json> MacroEngine::get(const std::string& macro_id) const {
    for (const Json& row : rows_)
        if (text_of(row, "macro_id") == macro_id) return row;
    return std::nullopt;
}

OpResult MacroEngine::run(const std::string& macro_id, const std::optional<std::string>& user_name, bool system) {
    try {
        const std::optional<Json> row = get(macro_id);
        if (!row) return {false, "Macro inexistente."};
        // With A and B running, a request for A is refused as "A → B → A". The test covers the
        // whole stack, so indirect loops are caught as well as a macro that calls itself.
        if (std::find(running_.begin(), running_.end(), macro_id) != running_.end()) {
            std::string chain;
            for (const std::string& id : running_) chain += id + " → ";
            return {false, "Recursión de macro detectada: " + chain + macro_id};
        }
        // The stack holds outer runs only at this point, so sixteen nested macros are accepted and
        // the seventeenth is refused.
        if (running_.size() >= MAX_DEPTH) return {false, "Profundidad máxima de macros alcanzada."};
        if (!truthy(row->value("enabled", Json(true)))) return {false, "Macro deshabilitada."};

        const std::string name = text_of(*row, "name");
        if (!system) {
            if (SecuritySource* security = security_.get()) {
                // Permission is asked before the condition is evaluated, so a refused user learns
                // nothing about whether the condition holds.
                if (!fail_closed([&] { return security->can("TAG_WRITE"); })) {
                    try {
                        security->deny("TAG_WRITE", "Macro " + name);
                    } catch (...) {
                        // The refusal stands whether or not it could be reported.
                    }
                    return {false, "Permiso denegado."};
                }
            }
        }

        const std::string condition = trimmed(text_of(*row, "condition"));
        // A blank condition means the macro is unguarded and goes straight on to the length check.
        if (!condition.empty()) {
            const QPointer<TagStore> store = tags_;
            Json result;
            try {
                result = evaluate_expression(condition, [&](const std::string& tag) -> Json {
                    // The lookup goes through a guarded pointer, so a tag table that has been
                    // destroyed reads as 0 instead of being dereferenced.
                    return store ? store->get(tag, 0) : Json(0);
                });
            } catch (const std::exception& e) {
                return {false, std::string("Condición inválida: ") + e.what()};
            }
            if (!truthy(result)) return {false, "La condición de la macro no se cumple."};
        }

        // The row is const here, so the lookup cannot create the key; it relies on normalize_macro
        // always writing "actions".
        const Json& actions = (*row)["actions"];
        const std::size_t count = actions.is_array() ? actions.size() : 0;
        // The limit itself is allowed: with 100, a list of 100 runs and one of 101 is refused
        // before its first action. The cast relies on the limit being at least 1, which the
        // settings normalizer ensures.
        if (count > static_cast<std::size_t>(max_actions_))
            return {false, "La macro supera el máximo de " + int_text(max_actions_) + " acciones."};

        return execute(*row, macro_id, user_name, system);
    } catch (const std::exception& e) {
        return {false, e.what()};
    } catch (...) {
        return {false, "Macro fallida."};
    }
}

OpResult MacroEngine::execute(const Json& row, const std::string& macro_id,
                              const std::optional<std::string>& user_name, bool system) {
    const QPointer<MacroEngine> self(this);
    // An action may wait in a modal popup during which the project is reloaded and this
    // engine destroyed: nothing of it is touched after an action unless it still exists,
    // and the id leaves the stack however the run ends.
    running_.push_back(macro_id);
    // Pops on every exit path, including the early returns below. An id is on the stack at most
    // once because run refuses recursion, so the search fallback removes the right entry if
    // another id is on top.
    struct Pop {
        QPointer<MacroEngine> self;
        const std::string& id;
        ~Pop() {
            if (!self) return;
            auto& stack = self->running_;
            if (!stack.empty() && stack.back() == id) {
                stack.pop_back();
            } else if (auto it = std::find(stack.begin(), stack.end(), id); it != stack.end()) {
                stack.erase(it);
            }
        }
    } pop{self, macro_id};

    Q_EMIT macro_started(qs(macro_id));
    ActionEngine* engine = &actions_;
    const Json actions = row.value("actions", Json::array());
    bool success = true;
    std::string error;
    std::size_t index = 0;
    for (const Json& action : actions) {
        if (!self) return {false, "Macro fallida."};
        // Counted from 1, so the error texts name the first action as "Acción 1".
        ++index;
        bool accepted = false;
        try {
            accepted = engine->execute(action, system);
        } catch (const std::exception& e) {
            success = false;
            error = "Acción " + int_text(static_cast<std::int64_t>(index)) + ": " + e.what();
        } catch (...) {
            success = false;
            error = "Acción " + int_text(static_cast<std::int64_t>(index)) + ": error desconocido";
        }
        // When the engine has vanished, this returns at once with the action's own error if there
        // was one, and neither the audit nor the finished signal happens.
        if (!self) return {false, error.empty() ? "Macro fallida." : error};
        if (!success) break;
        // A refused action stops the run just as an exception does. Actions already carried out
        // are not undone.
        if (!accepted) {
            success = false;
            error = "Acción " + int_text(static_cast<std::int64_t>(index)) + " rechazada.";
            break;
        }
    }
    const std::string message = success ? "Macro ejecutada correctamente." : (error.empty() ? "Macro fallida." : error);

    // The first match wins: system mode, then the name given by the caller, then the tag table's
    // current user, then "OPERADOR". An empty name counts as absent at each step.
    std::string user;
    if (system) {
        user = "SYSTEM";
    } else if (user_name && !user_name->empty()) {
        user = *user_name;
    } else if (tags_ && tags_->current_user() && !tags_->current_user()->empty()) {
        user = *tags_->current_user();
    } else {
        user = "OPERADOR";
    }
    // The audit entry is written before the signal, so it is already recorded whatever a connected
    // slot does.
    audit_run(row, macro_id, user, success, message);
    if (self) Q_EMIT macro_finished(qs(macro_id), success, qs(message));
    return {success, message};
}

void MacroEngine::audit_run(const Json& row, const std::string& macro_id, const std::string& user, bool success,
                            const std::string& message) {
    // Without an audit source the run still counts; it just leaves no entry.
    AuditSource* audit = audit_.get();
    if (!audit) return;
    try {
        AuditAction entry;
        entry.action_type = "RUN_MACRO";
        entry.user_name = user;
        entry.description = "Macro '" + text_of(row, "name") + "': " + (success ? "OK" : "ERROR");
        entry.success = success;
        entry.details = Json{{"macro_id", macro_id}, {"message", message}};
        audit->record_action(entry);
    } catch (...) {
        // The audit's own failure does not change the run's outcome.
    }
}

}  // namespace orva
