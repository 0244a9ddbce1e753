// What an operator toolbar shows of the session, for the runtime and the simulator windows:
// whether security is on (an engine that cannot say counts as on), whether someone is
// authenticated (always with security off), and the user button's text ("Operador" with
// security off, else the engine's display name, "Invitado" when it cannot give one).
#pragma once
#include <QString>

class QAction;

namespace orva {

class Logger;
class SecurityEngine;

struct SessionState {
    bool on = false;
    bool authenticated = true;
    QString name;
};

SessionState session_state(SecurityEngine* security, Logger* logger);
// The user button: the name, and the icon "user" when authenticated, else "login".
void show_session(QAction* user_button, const SessionState& state);

}  // namespace orva
