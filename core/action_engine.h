// Carries out operator and system actions (plain action records) against one tag table and
// the engines hung on it: the permission check, the audit gate, the value to write, the
// hand-over to the engine references and the audit record with the old and asked value.
// One per window; it holds no state besides the table and the window's screen switch.
//
// Errors raised inside an action's step (a non-numeric operand, an engine that throws) are
// recorded as a failed action first and then rethrown; callers catch them. A permission
// query or audit gate that throws counts as a refusal.
#pragma once
#include <QPointer>

#include <functional>
#include <string>

#include "core/base/json.h"

namespace orva {

class TagStore;

// The window's screen switch, called with the target screen's name.
using ScreenSwitch = std::function<void(const std::string& screen)>;

class ActionEngine {
public:
    explicit ActionEngine(TagStore& tags, ScreenSwitch screen_switch = {});

    // One action. A system action (raised by an engine without an operator) skips the
    // permission check and the audit gate and is recorded under the user "SYSTEM".
    // False for an unknown type, a refusal, a closed gate or a reported failure.
    bool execute(const Json& action, bool system = false);
    // Runs the list (null = none) in order, leaving out "MOMENTARY_BIT" actions; each copy
    // takes `_object_name` and `_screen` from the context ({object_name, screen} or null)
    // unless it has them. The first action that raises ends the list with its error.
    void execute_list(const Json& actions, bool system = false, const Json& context = nullptr);
    // One phase of a momentary action ("PRESS" when pressed, else "RELEASE"), always as an
    // operator action.
    bool execute_momentary(const Json& action, bool pressed, const Json& context = nullptr);

private:
    QPointer<TagStore> tags_;
    ScreenSwitch screen_switch_;
};

}  // namespace orva
