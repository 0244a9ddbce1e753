// The security engine, the audit trail, the action engine and the alarm engine together
// on one data-services database: refusals and permitted actions recorded under the right
// user, alarm acknowledgement rights, a full FDA trail stopping operator actions, a
// corrupt or locked security store that still enforces the roles, and a sweep of every
// audit row, export, log file, message and the database file for passwords, hashes and
// salts.
#include <QFile>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "core/action_engine.h"
#include "core/base/log.h"
#include "stage4/alarm_engine.h"
#include "stage4/audit_trail_engine.h"
#include "stage4/stage4_storage.h"
#include "stage5/security_engine.h"
#include "tests/stage5/security_fixture.h"

namespace orva {
namespace {

using test::PW_ADMIN;
using test::PW_OP;

// Binary mode keeps the database bytes as they are on disk. A file that cannot be opened yields an
// empty string, so an absent "-wal" file adds nothing to the sweep.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The engines hold raw pointers to one another, so the members are declared in order of
// dependence: C++ destroys them in reverse, with storage last. The tags and the project come from
// the base class and outlive them all.
class SecurityEndToEnd : public ::testing::Test, public test::SecurityProject {
protected:
    // Leaves the security engine out, so that a test can first change the project settings, fill
    // the trail or damage the store file, and then call build_security().
    void SetUp() override {
        tags.add("Bit", "", "BOOL", "SIM", 0);
        tags.add("Level", "", "REAL", "SIM", 0.0);
        storage = std::make_unique<Stage4Storage>(storage_path_for_project(project.current_file, project.name));
        audit = std::make_unique<AuditTrailEngine>(storage.get(), Json{{"enabled", true}, {"log_all_actions", true}});
        tags.set_audit_source(audit.get());
        actions = std::make_unique<ActionEngine>(tags);
        alarms = std::make_unique<AlarmEngine>(tags, storage.get(), nullptr, actions.get());
        // Level starts at 0.0, below the threshold of 50, so the alarm stays inactive until a test
        // raises the tag.
        alarms->load_definitions(Json::array({Json{{"alarm_id", "ALM_LEVEL"}, {"tag", "Level"}, {"condition", "HIGH"},
                                                   {"threshold", 50}, {"name", "Nivel alto"}}}));
        alarms->start();
    }
    // The engine is closed and the alarms are dropped while the tags, storage and action engine
    // they point to still exist. The null test covers a test that stops before build_security().
    void TearDown() override {
        if (security) security->close();
        alarms.reset();
    }
    void build_security(bool persist = true) {
        security = std::make_unique<SecurityEngine>(&project, audit.get(), persist);
    }
    // Stored rows oldest first as "ACTION|user|description|success".
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        const std::vector<Json> stored = audit->query(1000, nullptr);
        // The query returns the newest row first, so walking it backwards gives the order in which
        // things happened.
        for (auto it = stored.rbegin(); it != stored.rend(); ++it)
            out.push_back((*it)["action_type"].get<std::string>() + "|" + (*it)["user_name"].get<std::string>() + "|" +
                          (*it)["description"].get<std::string>() + "|" + std::to_string((*it)["success"].get<int>()));
        return out;
    }
    static Json set_bit() { return Json{{"type", "SET_BIT"}, {"tag", "Bit"}}; }

    std::unique_ptr<Stage4Storage> storage;
    std::unique_ptr<AuditTrailEngine> audit;
    std::unique_ptr<ActionEngine> actions;
    std::unique_ptr<AlarmEngine> alarms;
    std::unique_ptr<SecurityEngine> security;
};

// The same action runs first as guest and then as op1, and the tag value is checked along with the
// return value, so a refusal that still wrote the tag would fail.
TEST_F(SecurityEndToEnd, ActionsRunAndAreRecordedUnderTheSessionUser) {
    build_security();
    EXPECT_FALSE(actions->execute(set_bit()));
    EXPECT_EQ(tags.get("Bit"), 0);
    ASSERT_TRUE(security->login("OP1", PW_OP).ok);
    EXPECT_TRUE(actions->execute(set_bit()));
    EXPECT_EQ(tags.get("Bit"), 1);
    EXPECT_TRUE(actions->execute(Json{{"type", "LOGOUT"}}));
    EXPECT_FALSE(security->current_user());
    const std::vector<std::string> stored = rows();
    // The indexed checks below need three rows, and a fourth keeps back() from being one of them.
    ASSERT_GE(stored.size(), 4u);
    EXPECT_EQ(stored[0], "ACCESS_DENIED|GUEST|Permiso denegado: TAG_WRITE|0");
    // The login row carries the name as typed, OP1, while the rows of the open session carry the
    // account's own name, op1.
    EXPECT_EQ(stored[1], "LOGIN|OP1|Inicio de sesión correcto.|1");
    // rfind with position 0 is a prefix test; the description that follows the user is left open.
    EXPECT_EQ(stored[2].rfind("SET_BIT|op1|", 0), 0u);
    EXPECT_EQ(stored.back(), "LOGOUT|op1|Cierre de sesión. Motivo: ACTION|1");
    EXPECT_TRUE(audit->verify_integrity().ok);
}

TEST_F(SecurityEndToEnd, AlarmAcknowledgementNeedsTheRight) {
    build_security();
    tags.set("Level", 80.0);
    alarms->evaluate_all();
    // 80 is above the HIGH threshold of 50. Without an active alarm the refusal below would prove
    // nothing about rights.
    ASSERT_EQ(alarms->active_count(), 1);
    EXPECT_FALSE(alarms->ack("ALM_LEVEL", security->current_username()));
    ASSERT_TRUE(security->login("sup", PW_OP).ok);
    EXPECT_TRUE(alarms->ack("ALM_LEVEL", security->current_username()));
    // The flag makes an empty query fail, since the checks inside the loop would then not run at
    // all.
    bool denied = false;
    for (const Json& row : audit->query(100, Json{{"action_type", "ACCESS_DENIED"}})) {
        denied = true;
        EXPECT_EQ(row["user_name"], "GUEST");
        // The details are stored as JSON text and must be parsed before the context can be
        // compared.
        EXPECT_EQ(parse_json(row["details_json"].get<std::string>())["context"], "Alarma ALM_LEVEL");
    }
    EXPECT_TRUE(denied);
}

TEST_F(SecurityEndToEnd, FullFdaTrailStopsOperatorActions) {
    // These rows go straight to storage, past the audit engine, so the trail already holds its 100
    // events when the FDA strategy with that limit is set below.
    for (int i = 0; i < 100; ++i) storage->record_audit_event(Json{{"action_type", "LOG_ONCE"}});
    audit->configure(Json{{"enabled", true}, {"log_all_actions", true}, {"strategy", "FDA"}, {"max_events", 100}});
    build_security();
    ASSERT_TRUE(security->login("op1", PW_OP).ok);  // allowed; its record is refused
    // op1 does hold the right to write tags, as the first test shows, so this refusal comes from
    // the full trail.
    EXPECT_FALSE(actions->execute(set_bit()));
    EXPECT_EQ(tags.get("Bit"), 0);
    EXPECT_TRUE(actions->execute(set_bit(), true));  // system actions pass the gate
    // The count is still exactly 100: the login, the refused action and the system action added no
    // row, and no old row was dropped to make room.
    EXPECT_EQ(storage->audit_count(), 100);
}

TEST_F(SecurityEndToEnd, CorruptSecurityStoreStillEnforcesTheRoles) {
    const std::string path = security_state_path(project.current_file, project.name);
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(8192, '\x5a'); }
    build_security();
    EXPECT_FALSE(security->persistence_error().empty());
    EXPECT_FALSE(actions->execute(set_bit()));
    ASSERT_TRUE(security->login("op1", PW_OP).ok);
    // The session must not gain rights from the fallback: op1 still lacks user administration but
    // can write the tag.
    EXPECT_FALSE(actions->execute(Json{{"type", "OPEN_USER_MANAGER"}}));
    EXPECT_TRUE(actions->execute(set_bit()));
}

TEST_F(SecurityEndToEnd, LockedSecurityStoreStillEnforcesTheRoles) {
    const std::string path = security_state_path(project.current_file, project.name);
    { SecurityStateStore create(path); }
    SqliteDb holder(path);
    // The second connection keeps this transaction open while the engine is being built, so the
    // engine meets a valid store file that it cannot lock.
    holder.exec_script("BEGIN EXCLUSIVE");
    build_security();  // waits for the lock, then runs without persistence
    EXPECT_FALSE(security->persistence_error().empty());
    EXPECT_FALSE(actions->execute(set_bit()));
    EXPECT_FALSE(security->can("TAG_WRITE"));
    // Frees the lock before TearDown closes the engine and before the holder itself goes away.
    holder.exec_script("ROLLBACK");
}

TEST_F(SecurityEndToEnd, NoSecretInAnyRecordLogOrMessage) {
    const std::string security_log = root.file("security.log");
    const std::string audit_log = root.file("audit.log");
    named_logger("stage5.security").set_sink(std::make_shared<RotatingFileSink>(security_log));
    named_logger("stage4.audit").set_sink(std::make_shared<RotatingFileSink>(audit_log));
    project.security_settings = test::secured_settings({{"lockout_after_failures", 2}});
    build_security();
    std::vector<std::string> messages;
    const std::string new_password = "Nueva-Clave-Secreta-9";
    // The wrong passwords share the prefix "Mala-Clave", so one search term at the end covers all
    // four attempts.
    messages.push_back(security->login("op1", "Mala-Clave-1").message);
    messages.push_back(security->login("nadie", "Mala-Clave-2").message);
    messages.push_back(security->login("admin", PW_ADMIN).message);
    messages.push_back(security->change_password("Mala-Clave-3", new_password).message);
    messages.push_back(security->change_password(PW_ADMIN, new_password).message);
    // This copy also supplies the hashes and salts that are searched for later.
    Json edited = security->effective_settings_for_admin();
    edited["users"].push_back(test::make_user("nuevo", "Clave-Nuevo-7", {"ROLE_VIEWER"}));
    ASSERT_TRUE(security->save_runtime_settings(edited));
    security->deny("TAG_WRITE", "Acción SET_BIT");
    security->logout();
    messages.push_back(security->login("admin", new_password).message);
    // The store refuses its writes from here on: failures and errors reach the log.
    security->store()->db().exec_script("DROP TABLE auth_state");
    messages.push_back(security->login("op1", "Mala-Clave-4").message);
    // With storage closed, the login and logout that follow cannot be stored in the trail, which
    // exercises the audit engine's error path too.
    storage->close();
    messages.push_back(security->login("admin", new_password).message);
    security->logout();
    // Named loggers are shared beyond this test, so the file sinks are detached before the files
    // are read.
    named_logger("stage5.security").set_sink(nullptr);
    named_logger("stage4.audit").set_sink(nullptr);

    std::vector<std::string> secrets = {PW_OP, PW_ADMIN, new_password, "Mala-Clave", "Clave-Nuevo-7"};
    // Empty hashes and salts are skipped, because find("") matches at position 0 and would fail
    // the sweep for no reason.
    for (const Json& user : edited["users"])
        for (const char* key : {"password_hash", "password_salt"})
            if (!user[key].get<std::string>().empty()) secrets.push_back(user[key].get<std::string>());
    // Saving can fold a changed password into the saved settings, so an override row may be absent
    // here.
    if (const auto row = SecurityStateStore(security_state_path(project.current_file, project.name)).password_override("admin"))
        secrets.push_back(row->password_hash);

    Stage4Storage reopened(storage_path_for_project(project.current_file, project.name));
    AuditTrailEngine reader(&reopened, Json{{"enabled", true}});
    std::string haystack;
    const std::vector<Json> stored = reader.query(5000, nullptr);
    // A minimum number of rows keeps an empty trail from passing the sweep.
    EXPECT_GE(stored.size(), 8u);
    for (const Json& row : stored) haystack += row.dump() + "\n";
    for (const Json& row : reader.audit_csv_rows()) haystack += row.dump() + "\n";
    for (const std::string& m : messages) haystack += m + "\n";
    haystack += read_all(security_log) + read_all(audit_log);
    // In SQLite's write-ahead mode recent pages may exist only in the "-wal" file, so both files
    // are searched as raw bytes.
    haystack += read_all(reopened.path()) + read_all(reopened.path() + "-wal");
    // Shows that the log sink really captured the forced errors; an empty log would hold no
    // secrets either.
    EXPECT_NE(read_all(security_log).find("ERROR"), std::string::npos);
    for (const std::string& secret : secrets) {
        SCOPED_TRACE(secret.substr(0, 6));
        EXPECT_EQ(haystack.find(secret), std::string::npos);
    }
}

}  // namespace
}  // namespace orva
