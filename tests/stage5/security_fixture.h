// A project with a security block for the security engine tests: a private data root, a
// manual process clock, a tag table and users made from a small table (hashes cached per
// password, 100000 iterations so each login costs one short derivation).
#pragma once
#include <QObject>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/json.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "stage5/model/security_model.h"
#include "stage5/security_engine.h"
#include "tests/support/data_root.h"

namespace orva::test {

inline const char* const PW_OP = "Clave-op1";
inline const char* const PW_ADMIN = "Clave-admin";

// The hash record of a password (computed once per password).
inline Json cached_hash(const std::string& password) {
    static std::map<std::string, Json> cache;
    auto it = cache.find(password);
    if (it == cache.end()) it = cache.emplace(password, hash_password(password, nullptr, 100000)).first;
    return it->second;
}

inline Json make_user(const std::string& name, const std::string& password, const std::vector<std::string>& roles,
                      bool enabled = true, bool must_change = false) {
    Json user = cached_hash(password);
    user["username"] = name;
    user["display_name"] = name + " display";
    user["roles"] = roles;
    user["enabled"] = enabled;
    user["must_change_password"] = must_change;
    return user;
}

// The users op1 (operator), admin, sup (supervisor), off (disabled) and must (must change).
inline Json secured_settings(Json extra = Json::object()) {
    Json settings = default_security_settings();
    settings["enabled"] = true;
    settings["users"] = Json::array({make_user("op1", PW_OP, {"ROLE_OPERATOR"}),
                                     make_user("admin", PW_ADMIN, {"ROLE_ADMIN"}),
                                     make_user("sup", PW_OP, {"ROLE_SUPERVISOR"}),
                                     make_user("off", PW_OP, {"ROLE_OPERATOR"}, false),
                                     make_user("must", PW_OP, {"ROLE_OPERATOR"}, true, true)});
    for (const auto& [key, value] : extra.items()) settings[key] = value;
    return settings;
}

// Every signal of an engine as a name (with its first argument) in emission order.
inline std::vector<std::string>* record_signals(SecurityEngine& engine) {
    auto* log = new std::vector<std::string>;
    QObject::connect(&engine, &QObject::destroyed, [log] { delete log; });
    auto add = [log](std::string entry) { log->push_back(std::move(entry)); };
    QObject::connect(&engine, &SecurityEngine::current_user_changed, [add](const Json& user) {
        add("current_user_changed:" + (user.is_null() ? std::string("null") : user.value("username", std::string())));
    });
    QObject::connect(&engine, &SecurityEngine::session_changed, [add] { add("session_changed"); });
    QObject::connect(&engine, &SecurityEngine::permission_denied,
                     [add](const QString& p, const QString& c) { add("permission_denied:" + (p + "|" + c).toStdString()); });
    QObject::connect(&engine, &SecurityEngine::login_failed, [add](const QString& u) { add("login_failed:" + u.toStdString()); });
    QObject::connect(&engine, &SecurityEngine::login_succeeded,
                     [add](const QString& u) { add("login_succeeded:" + u.toStdString()); });
    QObject::connect(&engine, &SecurityEngine::logout_occurred,
                     [add](const QString& r) { add("logout_occurred:" + r.toStdString()); });
    QObject::connect(&engine, &SecurityEngine::password_change_required,
                     [add](const QString& u) { add("password_change_required:" + u.toStdString()); });
    return log;
}

class SecurityProject {
public:
    SecurityProject() {
        project.current_file = root.file("plant/planta.ruzi");
        project.name = "Planta";
        project.security_settings = secured_settings();
    }
    void advance(std::chrono::microseconds step) { clock->advance(step); }

    ScopedDataRoot root;
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
    ScopedClock scoped_clock{clock};
    TagStore tags;
    HmiProject project{&tags};
};

}  // namespace orva::test
