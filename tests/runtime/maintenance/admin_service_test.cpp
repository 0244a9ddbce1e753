// The maintenance service: every operation's name, message and payload, with the restart
// request each install or rollback files (also when the store reports no change); a refused
// password stops every guarded operation with an "AUTH" result; store, request and password
// failures are errors; a tampered pending package is refused and a package swapped after
// the check is never installed; a guarded operation runs on a worker while the main
// thread's timer keeps firing.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <filesystem>

#include "core/base/clock.h"
#include "core/base/digest.h"
#include "core/base/errors.h"
#include "runtime/maintenance/admin_service.h"
#include "runtime/store/installed_program_store.h"
#include "tests/runtime/maintenance/maintenance_fixture.h"
#include "tests/stage7/package_helpers.h"

namespace fs = std::filesystem;

namespace orva::test {
namespace {

// Drives RuntimeAdminService in process and compares the results it returns, then looks at the
// files it leaves behind. The steps are joined by state on disk: a confirm picks up what a stage
// left, a rollback needs an earlier install, and a restart request is consumed right after the
// step that files it, before the next one can file another. The fixture writes the password record
// with few iterations, and both service_ and the further services built inside tests verify
// against that same record. Two tests use the confirm hook to swap the staged file at a chosen
// point.
class RuntimeAdminServiceTest : public MaintenanceTest {
protected:
    // service_ is a member, so it is built before this body writes the record; the tests count on
    // the service seeing a record that appears after its construction.
    RuntimeAdminServiceTest() { configure_fast(); }
    // The hook is set through a free function and would outlast the test, while its lambdas hold
    // references to the test's locals. Clearing it here also covers a test that an ASSERT ends
    // early.
    ~RuntimeAdminServiceTest() override { set_confirm_hook_for_tests({}); }

    // Leaves the payload to the caller, since it differs by operation. The EXPECT forms report all
    // three mismatches in one run.
    static void expect_result(const AdminOperationResult& r, bool ok, const std::string& operation,
                              const std::string& message) {
        EXPECT_EQ(r.ok, ok);
        EXPECT_EQ(r.operation, operation);
        EXPECT_EQ(r.message, message);
    }
    // A request without a reason gives an empty string, which fails the comparison with the
    // expected name.
    static std::string restart_reason() { return consume_restart_request().value("reason", std::string()); }
    // An empty return means nothing was thrown, so comparing with an expected message also proves
    // that the call failed.
    static std::string error_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    RuntimeAdminService service_{"7.6.21"};
};

TEST_F(RuntimeAdminServiceTest, OperationsAndTheirResults) {
    RuntimeAdminService& s = service_;
    const std::string a = package("a.orvarun", "Planta", "1.0.0"), b = package("b.orvarun", "Planta", "2.0.0");

    AdminOperationResult r = s.pending_project();
    expect_result(r, false, "PENDING_PROJECT", "No hay proyecto pendiente");
    EXPECT_EQ(r.payload, Json::object());

    r = s.stage_project_from_shell(a);
    expect_result(r, true, "STAGE_PROJECT", "Proyecto validado; confirme con clave administrativa");
    EXPECT_EQ(r.payload["source_name"], "a.orvarun");
    // Kept to show that a later pending_project returns the very record that staging returned.
    const Json staged = r.payload;
    EXPECT_TRUE(consume_restart_request().empty());  // staging needs no password and installs nothing

    r = s.pending_project();
    expect_result(r, true, "PENDING_PROJECT", "Proyecto pendiente listo");
    EXPECT_EQ(r.payload, staged);

    r = s.confirm_pending_project(PASSWORD);
    expect_result(r, true, "CONFIRM_PENDING", "Desarrollo instalado correctamente. Planta · versión 1.0.0");
    EXPECT_EQ(r.payload["changed"], true);
    EXPECT_EQ(r.payload["manifest"]["package_id"], id_of_file(a));
    EXPECT_EQ(restart_reason(), "SHELL_PROJECT_INSTALL");
    // The store keeps its own reason, apart from the one in the restart request: SHELL_OPEN beside
    // SHELL_PROJECT_INSTALL for a confirmed package, ADMIN_INSTALL beside ADMIN_PROJECT_INSTALL
    // for a direct one.
    EXPECT_EQ(load_active_state()["install_reason"], "SHELL_OPEN");
    // A confirmed package is recorded under the fixed pending name, not as a.orvarun; the original
    // name was in the pending record, which the confirm clears.
    EXPECT_EQ(load_active_state()["source_name"], "pending.orvarun");
    EXPECT_FALSE(s.pending().status());
    EXPECT_EQ(names_in(s.pending().root()), std::vector<std::string>());  // the private copy is gone

    r = s.status(PASSWORD);
    expect_result(r, true, "STATUS", "Estado Runtime leído");
    EXPECT_EQ(r.payload, installation_summary());
    EXPECT_EQ(r.payload["installed"], true);

    r = s.install_project(PASSWORD, b);
    expect_result(r, true, "INSTALL_PROJECT", "Desarrollo instalado correctamente. Planta · versión 2.0.0");
    EXPECT_EQ(restart_reason(), "ADMIN_PROJECT_INSTALL");
    EXPECT_EQ(load_active_state()["install_reason"], "ADMIN_INSTALL");

    r = s.install_project(PASSWORD, b);  // unchanged: the restart request is filed all the same
    expect_result(r, true, "INSTALL_PROJECT", "El desarrollo seleccionado ya está instalado.");
    EXPECT_EQ(r.payload["changed"], false);
    EXPECT_EQ(restart_reason(), "ADMIN_PROJECT_INSTALL");

    // The installs so far were a, b and b again. Landing on a shows that the unchanged install did
    // not count as a new version; otherwise the previous package would be b.
    r = s.rollback(PASSWORD);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.operation, "ROLLBACK");
    EXPECT_EQ(r.payload["manifest"]["package_id"], id_of_file(a));
    EXPECT_EQ(restart_reason(), "ADMIN_PROJECT_ROLLBACK");

    s.stage_project_from_shell(b);
    r = s.cancel_pending_project(PASSWORD);
    expect_result(r, true, "CANCEL_PENDING", "Solicitud cancelada");
    EXPECT_EQ(r.payload, Json::object());
    EXPECT_FALSE(s.pending().status());

    r = s.set_password(PASSWORD, "otra-clave-nueva");
    expect_result(r, true, "CHANGE_PASSWORD", "Clave actualizada");
    // A separate gate reads the record from disk, which proves that the new password reached the
    // file and not just the service's memory. The refused attempt comes first, and a single one
    // does not lock the gate.
    RuntimeAdminGate check(admin_auth_path());
    EXPECT_EQ(check.verify(PASSWORD, clock().monotonic()).reason, "INVALID_PASSWORD");
    EXPECT_EQ(check.verify("otra-clave-nueva", clock().monotonic()).reason, "OK");
}

// Walks through four refusals in an order that matters: wrong password, locked, damaged record, no
// record. Each stage builds on the files the one before left, and the record is removed last
// because the damaged ones are derived from it.
TEST_F(RuntimeAdminServiceTest, RefusedPasswordStopsEveryGuardedOperation) {
    const std::string a = package("a.orvarun");
    service_.stage_project_from_shell(a);
    // Used twice: to show that wrong guesses leave the record byte for byte the same, and as the
    // good copy that each damage starts from.
    const std::string record_before = bytes_of(admin_auth_path());
    using Op = std::function<AdminOperationResult(RuntimeAdminService&, const std::string&)>;
    // The service is a parameter so that check can hand each operation a new one. With a package
    // staged and another path to install, an operation that slipped past the password would leave
    // a visible change: an active package, a restart request or a cleared pending request.
    const std::vector<std::pair<const char*, Op>> ops = {
        {"status", [](RuntimeAdminService& s, const std::string& pw) { return s.status(pw); }},
        {"install", [&](RuntimeAdminService& s, const std::string& pw) { return s.install_project(pw, a); }},
        {"confirm", [](RuntimeAdminService& s, const std::string& pw) { return s.confirm_pending_project(pw); }},
        {"cancel", [](RuntimeAdminService& s, const std::string& pw) { return s.cancel_pending_project(pw); }},
        {"rollback", [](RuntimeAdminService& s, const std::string& pw) { return s.rollback(pw); }},
        {"set_password", [](RuntimeAdminService& s, const std::string& pw) { return s.set_password(pw, "nueva-clave-9"); }},
    };
    const std::string lock_file = service_.gate().lock_state_path();
    // Runs all six operations with one password and expects the same refusal from each. With
    // fresh_count the lock file is removed before each call, so each wrong guess is the first;
    // without that, six guesses in one pass would go past the limit of five and the later ones
    // would read LOCKED.
    auto check = [&](const std::string& password, const std::string& reason, bool fresh_count) {
        for (const auto& [name, op] : ops) {
            SCOPED_TRACE(std::string(name) + " / " + reason);
            if (fresh_count) fs::remove(lock_file);  // each guess counts: stay below five
            RuntimeAdminService s("7.6.21");
            const AdminOperationResult r = op(s, password);
            expect_result(r, false, "AUTH", reason);
            EXPECT_EQ(r.payload, Json::object());
            EXPECT_FALSE(get_active_package());
            EXPECT_TRUE(consume_restart_request().empty());
            // The staged package has to outlast each refusal, those of confirm and cancel
            // included. It is not asserted once the record is gone.
            if (reason != "NOT_CONFIGURED") {
                EXPECT_TRUE(s.pending().status());
            }
        }
    };
    check("no-es-la-clave", "INVALID_PASSWORD", true);
    EXPECT_EQ(bytes_of(admin_auth_path()), record_before);
    // Five failures on one service set the lock; the right password is then refused as well, by
    // services that made none of those guesses.
    for (int i = 0; i < 5; ++i) service_.status("no-es-la-clave");
    check(PASSWORD, "LOCKED", false);  // the lock is shared with every new service
    fs::remove(lock_file);

    const Json good = parse_json(record_before);
    const std::vector<std::pair<const char*, std::function<void(Json&)>>> damages = {
        {"bad hex", [](Json& r) { r["digest_hex"] = std::string(64, 'x'); }},
        {"missing field", [](Json& r) { r.erase("salt_hex"); }},
        {"iterations 0", [](Json& r) { r["iterations"] = 0; }},
    };
    // Each damage is applied to a new copy of the good record, so the faults do not add up.
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        Json r = good;
        damage(r);
        write_file_direct(admin_auth_path(), pretty_json(r));
        const std::string damaged = bytes_of(admin_auth_path());
        // The lock file is not removed here. Three damages by six operations make 18 refusals in a
        // row, and each still reads CORRUPT_STATE, so refusals over a damaged record do not build
        // up to LOCKED.
        check(PASSWORD, "CORRUPT_STATE", false);
        // configure_first_password does not replace an existing record.
        expect_result(RuntimeAdminService("7.6.21").configure_first_password("nueva-clave-9"), false, "CONFIGURE",
                      "La clave ya está configurada");
        EXPECT_EQ(bytes_of(admin_auth_path()), damaged);
    }
    fs::remove(admin_auth_path());
    // A missing record is told apart from a damaged one: NOT_CONFIGURED here, CORRUPT_STATE above.
    check(PASSWORD, "NOT_CONFIGURED", false);
}

// Once the password is accepted, a failure leaves the service as an exception, not as a result
// with ok false. Staging is the exception to this and is checked at the end.
TEST_F(RuntimeAdminServiceTest, FailuresReachTheCallerAsErrors) {
    RuntimeAdminService& s = service_;
    write_file_direct(root_.file("roto.orvarun"), "no es un zip");
    EXPECT_THROW(s.install_project(PASSWORD, root_.file("roto.orvarun")), RuntimePackageError);
    // The install above failed, so the store holds no version to go back to; likewise nothing is
    // staged for the confirm that follows.
    EXPECT_EQ(error_of([&] { s.rollback(PASSWORD); }), "No existe una versión anterior guardada para restaurar.");
    EXPECT_EQ(error_of([&] { s.confirm_pending_project(PASSWORD); }), "No existe una solicitud .orvarun válida");
    EXPECT_EQ(error_of([&] { s.set_password(PASSWORD, "corta"); }),
              "La clave administrativa debe tener al menos 8 caracteres");
    // One check covers the four failures above: none of them filed a restart request.
    EXPECT_TRUE(consume_restart_request().empty());

    // The same broken file that made install_project throw comes back from staging as an ordinary
    // result, with the reason in its message.
    const AdminOperationResult staged = s.stage_project_from_shell(root_.file("roto.orvarun"));
    EXPECT_FALSE(staged.ok);
    EXPECT_EQ(staged.operation, "STAGE_PROJECT");
    EXPECT_FALSE(staged.message.empty());
    EXPECT_EQ(staged.payload, Json::object());
}

TEST_F(RuntimeAdminServiceTest, TamperedPendingPackageIsRefused) {
    service_.stage_project_from_shell(package("a.orvarun"));
    // The changed byte breaks the match with the digest in the pending record, so the request
    // reads as absent and the confirm answers as if nothing had been staged.
    flip_byte(service_.pending().package_path());
    EXPECT_EQ(error_of([&] { service_.confirm_pending_project(PASSWORD); }), "No existe una solicitud .orvarun válida");
    EXPECT_FALSE(get_active_package());
    EXPECT_TRUE(consume_restart_request().empty());
}

TEST_F(RuntimeAdminServiceTest, PackageSwappedAfterTheCheckIsNeverInstalled) {
    const std::string a = package("a.orvarun", "Original"), b = package("b.orvarun", "Cambiado");
    service_.stage_project_from_shell(a);
    // Taken before the confirm because the hook needs the path while the confirm is running.
    const std::string staged = service_.pending().package_path();
    int calls = 0;
    set_confirm_hook_for_tests([&](const std::string& step) {
        // The hook is called at several steps of the confirm. At "checked" the digest has already
        // been compared, so a swap of the staged file from here on must have no effect.
        if (step != "checked") return;
        ++calls;
        fs::copy_file(b, staged, fs::copy_options::overwrite_existing);  // a valid package, not the checked one
    });
    const AdminOperationResult r = service_.confirm_pending_project(PASSWORD);
    // Without this count the test would also pass if the hook never ran and no swap took place.
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.payload["manifest"]["package_id"], id_of_file(a));
    // The package in the store is examined itself, since the payload could name a while the file
    // held b.
    EXPECT_EQ(id_of_file(*get_active_package()), id_of_file(a));
    EXPECT_EQ(load_active_state()["source_name"], "pending.orvarun");
}

TEST_F(RuntimeAdminServiceTest, CopyThatDiffersFromTheRecordIsRefused) {
    // Swapped between the validity check and the copy: the copy's digest decides.
    const std::string a = package("a.orvarun"), b = package("b.orvarun");
    service_.stage_project_from_shell(a);
    const std::string staged = service_.pending().package_path();
    // "validated" comes before the copy is made, so the copy holds b while the record still
    // describes a. No call counter is needed: without the swap the confirm would succeed and
    // error_of would return an empty string.
    set_confirm_hook_for_tests([&](const std::string& step) {
        if (step == "validated") fs::copy_file(b, staged, fs::copy_options::overwrite_existing);
    });
    EXPECT_EQ(error_of([&] { service_.confirm_pending_project(PASSWORD); }), "No existe una solicitud .orvarun válida");
    EXPECT_FALSE(get_active_package());
    EXPECT_TRUE(consume_restart_request().empty());
}

TEST_F(RuntimeAdminServiceTest, FirstPasswordOnlyOnce) {
    // The fixture has already written a record, which would send the first call to the "already
    // configured" answer.
    fs::remove(admin_auth_path());
    RuntimeAdminService s("7.6.21");
    EXPECT_EQ(error_of([&] { s.configure_first_password("corta"); }),
              "La clave administrativa debe tener al menos 8 caracteres");
    EXPECT_FALSE(s.gate().is_configured());
    expect_result(s.configure_first_password("primera-clave"), true, "CONFIGURE", "Clave administrativa configurada");
    const std::string first = bytes_of(admin_auth_path());
    // The service writes its own count, not the 1000 of the fixture's record.
    EXPECT_EQ(parse_json(first)["iterations"], 240000);
    expect_result(s.configure_first_password("segunda-clave"), false, "CONFIGURE", "La clave ya está configurada");
    EXPECT_EQ(bytes_of(admin_auth_path()), first);
    EXPECT_TRUE(s.status("primera-clave").ok);
}

TEST_F(RuntimeAdminServiceTest, GuardedOperationRunsOnAWorker) {
    fs::remove(admin_auth_path());
    RuntimeAdminService s("7.6.21");
    // The slow record is deliberate: with the fixture's 1000 iterations the check could end before
    // a 1 ms timer had fired.
    s.configure_first_password("primera-clave");  // the full 240000 iterations
    std::atomic<int> ticks{0};
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    QEventLoop loop;
    AdminOperationResult result;
    QThread* worker_thread = nullptr;
    // Stays at -1 if the queued call never runs, which the final comparison also rejects.
    int ticks_before = -1;
    QThreadPool::globalInstance()->start([&] {
        worker_thread = QThread::currentThread();
        result = s.status("primera-clave");
        // Queued to the loop's thread, so the count is read and quit is called on the main thread,
        // after status has returned. If the worker finishes before exec starts, the event waits
        // for the loop; a direct quit at that point would be lost.
        QMetaObject::invokeMethod(&loop, [&] {
            ticks_before = ticks.load();
            loop.quit();
        }, Qt::QueuedConnection);
    });
    // The worker writes to locals of this function, so the function must not return before the
    // worker is done with them; exec returns only through the queued call.
    loop.exec();
    timer.stop();
    EXPECT_TRUE(result.ok);
    EXPECT_NE(worker_thread, QCoreApplication::instance()->thread());
    EXPECT_GT(ticks_before, 0);  // the main thread kept serving its timer meanwhile
}

}  // namespace
}  // namespace orva::test
