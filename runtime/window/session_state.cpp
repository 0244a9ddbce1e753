/*
 * Reads the security engine into a plain value and sets the user button from it, so a missing or
 * failing engine still gives a usable button.
 */
#include "runtime/window/session_state.h"

#include <QAction>

#include "core/base/strings.h"
#include "core/engine_refs.h"
#include "designer/icons.h"
#include "runtime/window/runtime_window_parts.h"
#include "stage5/security_engine.h"

namespace orva {

SessionState session_state(SecurityEngine* security, Logger* logger) {
    SessionState state;
    state.on = security && !fail_closed([security] { return !security->is_enabled(); });
    // A throw here means not authenticated, whereas a throw above means security is on; together
    // they give the login icon.
    state.authenticated = !state.on || fail_closed([security] { return security->is_authenticated(); });
    state.name = QStringLiteral("Operador");
    if (state.on) {
        state.name = QStringLiteral("Invitado");
        // "Invitado" stays if the name cannot be read.
        runtime_window_parts::guarded(logger, "Nombre de usuario",
                                      [&] { state.name = qs(security->current_display_name()); });
    }
    return state;
}

void show_session(QAction* user_button, const SessionState& state) {
    user_button->setText(state.name);
    user_button->setIcon(icon(state.authenticated ? "user" : "login"));
}

}  // namespace orva
