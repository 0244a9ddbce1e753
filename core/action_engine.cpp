/*
 * Executes one action against the tag store and the services reached through it, then records it
 * for audit. execute looks up the spec of the type, passes the permission gates, lets run_step do
 * the work and reports the outcome held in a Run. execute_list and execute_momentary add the
 * object name and screen to an action and then go through execute. A step may destroy the engine
 * or the caller's records, so execution relies on copies and locals rather than on members.
 */
#include "core/action_engine.h"

#include <exception>
#include <optional>
#include <utility>

#include "core/action_specs.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/engine_refs.h"
#include "core/tag_store.h"

namespace orva {
namespace {

// The text form of a key, empty when the record lacks it.
std::string text_of(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    auto it = record.find(key);
    return it == record.end() ? std::string() : to_text(*it);
}

// An operand or current value as a real; anything else raises the conversion error.
double as_real(const Json& value, const char* what) {
    double out = 0.0;
    if (reads_as_real(value, &out)) return out;
    return real_strict(value, what);  // raises ValueError
}

// The record's keys that do not begin with "_" (the run-time keys stay out of the audit).
Json stored_keys(const Json& action) {
    Json out = Json::object();
    // Drops keys such as "_momentary_phase" and "_screen". The empty test comes first because
    // front() on an empty string is undefined; an empty key is kept.
    for (const auto& [key, value] : action.items())
        if (key.empty() || key.front() != '_') out[key] = value;
    return out;
}

// `primary` when it holds a non-empty text, else the action's tag.
std::string id_or_tag(const Json& action, const char* primary, const std::string& tag) {
    // Trimmed first, so an id made only of blanks also falls back to the tag.
    const std::string id = trimmed(text_of(action, primary));
    return id.empty() ? tag : id;
}

// One run of one action: its inputs and what the step found out.
struct Run {
    std::string type;
    // A reference, so the record must outlive the Run; execute binds it to its own copy.
    const Json& action;
    std::string tag;
    Json operand;
    std::string user;
    bool system = false;
    // Stays null when the type sets no value, and execute then records no tag change.
    Json new_value = nullptr;
    // Starts true: a step that finds its service absent, or that has no outcome to report, counts
    // as a success.
    bool success = true;
};

// A tag write; a write the table refuses makes the action a failure.
void write(TagStore& store, Run& run, const Json& value) {
    // Without a tag nothing is written, and that is not a failure.
    if (run.tag.empty()) return;
    if (store.set(run.tag, value) == WriteOutcome::Refused) run.success = false;
}

// The type's own step. It may end the window that owns the engine (a popup closing itself),
// so it works only on what it is given.
void run_step(Run& run, TagStore& store, const ScreenSwitch& screen_switch) {
    const std::string& type = run.type;
    const Json& action = run.action;

    if (type == "SET_BIT" || type == "RESET_BIT") {
        // Returns before new_value is set, so a bit action without a tag carries no value into the
        // audit.
        if (run.tag.empty()) return;
        run.new_value = type == "SET_BIT" ? 1 : 0;
        write(store, run, run.new_value);
    } else if (type == "TOGGLE_BIT") {
        if (run.tag.empty()) return;
        // toggle returns only an outcome, so the new value is worked out from the state before it.
        // A value that coerces to 1 gives 0; any other gives 1, as does a tag for which get falls
        // back to 0.
        const bool on = TagStore::_coerce(store.get(run.tag, 0), "BOOL") == 1;
        run.new_value = on ? 0 : 1;
        if (store.toggle(run.tag) == WriteOutcome::Refused) run.success = false;
    } else if (type == "MOMENTARY_BIT") {
        const std::string phase = upper_text(action.value("_momentary_phase", Json(nullptr)));
        // The phase comes from execute_momentary; an action of this type that reaches execute
        // without one fails and writes nothing.
        if (phase != "PRESS" && phase != "RELEASE") {
            run.success = false;
            return;
        }
        if (run.tag.empty()) return;
        run.new_value = phase == "PRESS" ? 1 : 0;
        write(store, run, run.new_value);
    } else if (type == "WRITE_VALUE") {
        run.new_value = run.operand;
        write(store, run, run.operand);
    } else if (type == "INCREMENT" || type == "DECREMENT") {
        // Both conversions come before new_value is set, so unreadable text raises and leaves it
        // null. With the tag at 7.5 and an operand of 2, DECREMENT writes 5.5. Without a tag the
        // count starts from 0 and write discards the result.
        const double current = as_real(run.tag.empty() ? Json(0) : store.get(run.tag, 0), "tag");
        const double operand = as_real(run.operand, "value");
        run.new_value = type == "INCREMENT" ? current + operand : current - operand;
        write(store, run, run.new_value);
    } else if (type == "CHANGE_SCREEN") {
        if (screen_switch) screen_switch(text_of(action, "screen"));
    } else if (type == "ACK_ALL_ALARMS") {
        if (AlarmSource* alarms = store.alarm_source()) alarms->ack_all(run.user);
    } else if (type == "ACK_ALARM") {
        const std::string id = id_or_tag(action, "alarm_id", run.tag);
        if (AlarmSource* alarms = store.alarm_source(); alarms && !id.empty()) alarms->ack(id, run.user);
    } else if (type == "EXPORT_PROFILE") {
        if (ExportSource* exports = store.export_source()) {
            const auto path = exports->trigger(id_or_tag(action, "profile_id", run.tag),
                                               store.export_path_selector(), "ACTION");
            // No path and an empty path both count as a failed export.
            run.success = path.has_value() && !path->empty();
        }
    } else if (type == "PUSH_CONNECTOR") {
        if (IntegrationSource* integration = store.integration_source())
            run.success = integration->trigger(id_or_tag(action, "connector_id", run.tag), "ACTION");
    } else if (type == "APPLY_RECIPE" || type == "CAPTURE_RECIPE") {
        if (RecipeSource* recipes = store.recipe_source()) {
            const std::string id = id_or_tag(action, "recipe_id", run.tag);
            run.success = (type == "APPLY_RECIPE" ? recipes->apply(id, run.user) : recipes->capture(id, run.user)).ok;
        }
    } else if (type == "LOGIN" || type == "LOGOUT" || type == "CHANGE_PASSWORD" || type == "OPEN_USER_MANAGER") {
        // These calls return nothing that is used here, so success means that the request was
        // made, not that a login or password change followed.
        if (SecuritySource* security = store.security_source()) {
            if (type == "LOGIN") security->request_login();
            else if (type == "LOGOUT") security->logout("ACTION");
            else if (type == "CHANGE_PASSWORD") security->request_password_change();
            else security->request_user_admin();
        }
    } else if (type == "OPEN_RECIPE_MANAGER") {
        if (RecipeSource* recipes = store.recipe_source()) recipes->request_manager();
    } else if (type == "RUN_MACRO") {
        if (MacroSource* macros = store.macro_source())
            run.success = macros->run(id_or_tag(action, "macro_id", run.tag), run.user, run.system).ok;
    } else if (type == "OPEN_POPUP") {
        if (PopupSource* popups = store.popup_source()) run.success = popups->open(text_of(action, "screen")).ok;
    } else if (type == "CLOSE_POPUP") {
        if (PopupSource* popups = store.popup_source()) run.success = popups->close_current().ok;
    }
}

}  // namespace

ActionEngine::ActionEngine(TagStore& tags, ScreenSwitch screen_switch)
    : tags_(&tags), screen_switch_(std::move(screen_switch)) {}

bool ActionEngine::execute(const Json& given, bool system) {
    if (!given.is_object()) return false;
    // A copy: the step may end the object whose record holds the action (a modal popup
    // during which the screen is rebuilt).
    const Json action = given;
    // Upper-cased, so "set_bit" finds the same spec as "SET_BIT".
    const std::string type = upper_text(action.value("type", Json(nullptr)));
    const ActionSpec* spec = find_action_spec(type);
    // An unknown type ends here, before any permission check or audit entry.
    if (!spec) return false;

    // Locals only from here on: the step may end the window that owns this engine.
    const QPointer<TagStore> store = tags_;
    // A QPointer turns null when the store is destroyed, which is why it is tested here and again
    // after the step.
    if (!store) return false;
    const ScreenSwitch screen_switch = screen_switch_;

    // A missing `value` becomes 1, so an INCREMENT with only a tag adds 1; a stored null stays
    // null.
    Run run{type, action, trimmed(text_of(action, "tag")), action.contains("value") ? action["value"] : Json(1), {}};
    run.system = system;
    if (system) {
        run.user = "SYSTEM";
    } else {
        const auto& current = store->current_user();
        run.user = current && !current->empty() ? *current : "OPERADOR";
    }

    // System actions pass neither the security check nor the audit gate.
    if (!system) {
        if (SecuritySource* security = store->security_source()) {
            if (!fail_closed([&] { return security->can_execute_action(type, action); })) {
                try {
                    // The type itself stands in as the permission name when action_permission
                    // gives none.
                    security->deny(security->action_permission(type).value_or(type), "Acción " + type);
                } catch (...) {
                    // The refusal stands whether or not the engine could report it.
                }
                return false;
            }
        }
        // Applies only to the types whose spec asks for it. A refusal here returns false before
        // the step and writes no audit entry from this method.
        if (spec->audit_gate) {
            if (AuditSource* audit = store->audit_source();
                audit && !fail_closed([&] { return audit->can_execute_operator_action(); }))
                return false;
        }
    }

    // Read before the step, because afterwards the store may already hold the new value.
    const Json old_value = run.tag.empty() ? Json(nullptr) : store->get(run.tag, nullptr);
    std::exception_ptr failure;
    try {
        run_step(run, *store, screen_switch);
    } catch (...) {
        run.success = false;
        // Held back rather than thrown at once, so that the failed action still reaches the audit
        // with success false.
        failure = std::current_exception();
    }

    std::exception_ptr audit_failure;
    // The step may have destroyed the store, so it is tested again, and the audit source is
    // fetched afresh instead of being kept from the gate.
    if (spec->recorded_here && store) {
        if (AuditSource* audit = store->audit_source()) {
            const std::string object_name = text_of(action, "_object_name");
            const std::string screen = text_of(action, "_screen");
            try {
                AuditAction entry;
                entry.action_type = type;
                entry.user_name = run.user;
                entry.description = text_of(action, "audit_description");
                entry.object_name = object_name;
                entry.screen = screen;
                entry.tag = run.tag;
                entry.old_value = old_value;
                entry.new_value = run.new_value;
                entry.success = run.success;
                entry.details = Json{{"action", stored_keys(action)}};
                audit->record_action(entry);
            } catch (...) {
                audit_failure = std::current_exception();
            }
            // A refused write is recorded as well, with the value it tried to set and success
            // false.
            if (!run.tag.empty() && !run.new_value.is_null()) {
                // Has its own try, so a failure to record the action does not prevent the tag
                // change from being recorded.
                try {
                    AuditTagChange change;
                    change.tag = run.tag;
                    change.old_value = old_value;
                    change.new_value = run.new_value;
                    change.action_type = type;
                    change.user_name = run.user;
                    change.object_name = object_name;
                    change.screen = screen;
                    change.success = run.success;
                    audit->record_tag_change(change);
                } catch (...) {
                    // Keeps the first audit error when both records fail.
                    if (!audit_failure) audit_failure = std::current_exception();
                }
            }
        }
    }

    // The error of the step takes precedence; an audit error surfaces only when the step itself
    // did not throw.
    if (failure) std::rethrow_exception(failure);
    if (audit_failure) std::rethrow_exception(audit_failure);
    return run.success;
}

namespace {

// A copy of the action carrying the object name and screen of the context, unless it has them.
Json with_context(const Json& action, const Json& context) {
    Json copy = action.is_object() ? action : Json::object();
    for (const auto& [key, context_key] : {std::pair{"_object_name", "object_name"}, std::pair{"_screen", "screen"}})
        if (!copy.contains(key)) copy[key] = text_of(context, context_key);
    return copy;
}

}  // namespace

void ActionEngine::execute_list(const Json& actions, bool system, const Json& context) {
    if (actions.is_null()) return;
    if (!actions.is_array()) throw TypeError("La lista de acciones debe ser una lista.");
    const Json list = actions;  // the caller's list may be gone after any step
    for (const Json& action : list) {
        if (!action.is_object()) continue;
        // A momentary action needs a press and a release, which a list run cannot supply; those go
        // through execute_momentary.
        if (upper_text(action.value("type", Json(nullptr))) == "MOMENTARY_BIT") continue;
        // The result is ignored, so a refused or failed action does not stop the rest of the list,
        // while an exception does.
        execute(with_context(action, context), system);
    }
}

bool ActionEngine::execute_momentary(const Json& action, bool pressed, const Json& context) {
    Json copy = with_context(action, context);
    // Overwrites whatever type and phase the record held. A press writes 1 and a release 0, each
    // as a separate run with its own permission checks and audit entries.
    copy["type"] = "MOMENTARY_BIT";
    copy["_momentary_phase"] = pressed ? "PRESS" : "RELEASE";
    return execute(copy, false);
}

}  // namespace orva
