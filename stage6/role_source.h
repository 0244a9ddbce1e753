// What the function keys ask of the security engine: whether security is on and the role
// ids of the logged-in user. Implemented by a QObject (held through EngineRef).
#pragma once
#include <string>
#include <vector>

namespace orva {

class RoleSource {
public:
    virtual ~RoleSource() = default;
    // The effective settings' `enabled`.
    virtual bool is_enabled() = 0;
    // The session's role ids; empty without a session.
    virtual std::vector<std::string> current_role_ids() = 0;
};

}  // namespace orva
