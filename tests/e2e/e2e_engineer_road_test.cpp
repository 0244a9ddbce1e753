// E2EEngineerRoad: the engineer's road on one station, from a studio in this process to the
// live plant, then an update that loses nothing:
//   1. a project "Planta E2E" made in the studio window through its own panels and dialogs
//      (the new-project wizard where the studio has it; the device manager with the device
//      on the plant's port, the tag database's rows `Contador`, `Nivel`, `Modo`, "Principal"
//      from the library and the properties panel with a display on `Nivel`, a button
//      incrementing `Contador` and a second screen, the scheduler's 1 s event, the alarm
//      manager's alarm on `Nivel`, the historian, the audit trail, the runtime settings'
//      service mode on the station's port);
//   2. F7 without errors, publish v1 through the publish dialog;
//   3. the supervised station on v1: heartbeat on "Principal", device rows GOOD, `Nivel` 42,
//      the counter advancing, a picture of the runtime window;
//   4. an operator write to `Modo` and the alarm on `Nivel` raised and acknowledged over the
//      service link; historian, alarm history and audit rows counted;
//   5. "Principal" edited, v2 published, `--package v2` ends 0, the runtime ends 75 and comes
//      back on v2: `Contador` goes on (never back), every count at least as before, the
//      audit chain verifies.
// Further rows, each on its own station (a test is its own process): studio_drive children
// killed -9 at 5 random moments of a save loop (the document or its backup opens, its publish
// reaches the station); the runtime killed at each ORVA_TEST_CRASH_AT step of installing v3
// and once at a random moment (v2 or v3 runs, never none; the next install gives v3); the
// real studio under Xvfb driven by keys only, from a document and from the wizard.
// Counts come from the data-services database (read-only); values from the tag dump.
#include <QFile>
#include <QImage>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "core/base/version.h"
#include "core/tag_store.h"
#include "platform/process/child_process.h"
#include "core/hmi_project.h"
#include "designer/studio/studio_window.h"
#include "runtime/model/data_folders.h"
#include "runtime/store/installed_program_store.h"
#include "stage4/stage4_storage.h"
#include "stage7/runtime_package.h"
#include "tests/e2e/capabilities.h"
#include "tests/e2e/station.h"
#include "tests/e2e/studio_hand.h"
#include "tests/e2e/xdisplay.h"
#include "tests/support/gui/snapshots.h"

namespace fs = std::filesystem;

namespace orva::e2e {
namespace {

struct Counts {
    long long historian = -1, alarms = -1, audit = -1;
};

// The rows of the data-services database of the installed package, read-only.
Counts count_rows(const std::string& db) {
    Counts out;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        return out;
    }
    sqlite3_busy_timeout(handle, 5000);
    const auto count = [&](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        long long n = -1;
        if (sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
        return n;
    };
    out.historian = count("SELECT COUNT(*) FROM historian_samples");
    out.alarms = count("SELECT COUNT(*) FROM alarm_events");
    out.audit = count("SELECT COUNT(*) FROM audit_events");
    sqlite3_close(handle);
    return out;
}

long long count_of(const std::string& db, const std::string& sql) {
    sqlite3* handle = nullptr;
    long long n = -1;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(handle, 5000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            n = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(handle);
    return n;
}

// A read-only copy of the live database (VACUUM INTO), for the chain walk.
std::string copy_of(const std::string& db, const std::string& target) {
    fs::remove(target);
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(handle, 5000);
        sqlite3_exec(handle, ("VACUUM INTO '" + target + "'").c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close(handle);
    return target;
}

std::string package_id(const std::string& path) {
    return inspect_runtime_package(path).manifest.value("package_id", "");
}

std::string beat_project(const Json& beat) {
    return beat.is_object() && beat.contains("project") && beat["project"].is_string() ? beat["project"].get<std::string>()
                                                                                       : std::string();
}

// The supervised runtime alive now names package `id` in its own heartbeat (not a stale one).
bool runs(const Station& s, const std::string& id) {
    const Json beat = s.runtime_heartbeat();
    const int pid = s.runtime_pid();
    return !id.empty() && pid > 0 && beat.value("pid", -1) == pid && beat_project(beat).find(id) != std::string::npos;
}

Json row_of(const Station& s, const std::string& tag) {
    const Json dump = s.tag_dump();
    if (!dump.contains("tags") || !dump["tags"].contains(tag)) return Json::object();
    return dump["tags"][tag];
}

double value_of(const Station& s, const std::string& tag) {
    const Json row = row_of(s, tag);
    const auto it = row.find("value");
    return it != row.end() && it->is_number() ? it->get<double>() : -1e300;
}

// The runtime window's latest picture, kept as the next review picture of the road.
bool keep_runtime_picture(StudioHand& hand, const std::string& shot, const std::string& step) {
    const auto since = fs::file_time_type::clock::now();
    std::error_code error;
    if (!wait_until([&] { return fs::exists(shot) && fs::last_write_time(shot, error) > since; }, 15s)) return false;
    const QImage image(QString::fromStdString(shot));
    return !image.isNull() && test::save_snapshot(image, hand.picture_name(step));
}

// One link session to the service: hello, then `records` in order; the output lines.
std::string link_send(Station& s, const std::vector<Json>& records, int count = 0) {
    std::vector<std::string> args{"--port", std::to_string(s.service_port()), "--no-subscribe", "--seconds", "3"};
    for (const Json& record : records) {
        args.push_back("--send");
        args.push_back(record.dump());
    }
    if (count > 0) {
        args.push_back("--count");
        args.push_back(std::to_string(count));
    }
    return s.run_tool(ORVA_IPC_PROBE, args).second;
}

// The studio hand, made while the station is built (its package callback); it lives in the
// station's data root, so a HandDrop declared after the station ends it first.
struct HandHolder {
    std::unique_ptr<StudioHand> hand;
};
struct HandDrop {
    HandHolder& held;
    ~HandDrop() { held.hand.reset(); }
};

TEST(E2EEngineerRoad, StudioProjectToLivePlantThenAnUpdateThatLosesNothing) {
    if (!RUNTIME_SERVICE_MODE) GTEST_SKIP() << NO_SERVICE_MODE;
    if (!RUNTIME_RESTART_AFTER_UPDATE) GTEST_SKIP() << NO_RESTART_AFTER_UPDATE;
    if (!STUDIO_NEW_PROJECT_WIZARD) std::printf("row 1: %s; the project is made through the window's own project\n", NO_NEW_PROJECT_WIZARD);

    HandHolder held;
    std::string v1;
    StationOptions options;
    options.start = false;
    // Rows 1 and 2, once the plant and the service port exist.
    options.package = [&](Station& station) {
        held.hand = std::make_unique<StudioHand>(station.file("studio"));
        StudioHand& hand = *held.hand;
        hand.make_plant_project({station.plant().port(), station.service_port()});
        EXPECT_EQ(hand.compile(), 0) << hand.boxes();
        const auto published = hand.publish(station.file("planta_v1.orvarun"), "1.0.0");
        EXPECT_TRUE(published) << hand.boxes();
        v1 = published.value_or(station.file("planta_v1.orvarun"));
        return v1;
    };
    Station s(options);
    const HandDrop drop{held};
    StudioHand& hand = *held.hand;
    const std::string id1 = s.package_id_a();
    ASSERT_FALSE(id1.empty());
    const Json manifest1 = inspect_runtime_package(v1).manifest;
    EXPECT_EQ(manifest1.value("package_version", ""), "1.0.0");

    // ---- 3. the station on v1 --------------------------------------------------------------
    const std::string window_shot = s.file("runtime_window.png");
    s.start_supervisor({{"ORVA_TEST_WINDOW_SHOT", window_shot}, {"QT_QPA_PLATFORM", ORVA_TEST_QPA_PLATFORM}});
    ASSERT_EQ(s.check_invariants(40s), "") << s.log("runtime");
    EXPECT_EQ(s.package_of(s.runtime_heartbeat()), "A") << s.runtime_heartbeat().dump();
    EXPECT_TRUE(wait_until([&] { return s.runtime_heartbeat().value("screen", Json("")) == Json("Principal"); }, 15s))
        << s.runtime_heartbeat().dump();
    EXPECT_TRUE(wait_until([&] { return value_of(s, LEVEL_TAG) == LEVEL_VALUE; }, 15s)) << row_of(s, LEVEL_TAG).dump();
    EXPECT_TRUE(keep_runtime_picture(hand, window_shot, "runtime-v1"));

    // ---- 4. operator write, alarm raised and acknowledged, counts --------------------------
    const std::string db = storage_path_for_project(active_package_path(), PROJECT_NAME);
    link_send(s, {Json{{"type", "write"}, {"tag", "Modo"}, {"value", 3}, {"request_id", "e2e-modo"}}}, 1);
    EXPECT_TRUE(wait_until([&] { return value_of(s, "Modo") == 3; }, 15s)) << row_of(s, "Modo").dump();
    // The alarm's id as the studio's alarm editor gave it (letters, digits and "_").
    const std::string alarm = hand.alarm_id();
    ASSERT_TRUE(!alarm.empty() && alarm.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
                                      std::string::npos)
        << alarm;
    const std::string raised = "SELECT COUNT(*) FROM alarm_events WHERE alarm_id='" + alarm + "'";
    EXPECT_TRUE(wait_until([&] { return count_of(db, raised) > 0; }, 20s)) << db;
    link_send(s, {Json{{"type", "alarm_ack"}, {"alarm_id", alarm}, {"user_name", "operador"}}}, 1);
    const std::string acked = "SELECT COUNT(*) FROM alarm_state WHERE alarm_id='" + alarm + "' AND acked=1";
    EXPECT_TRUE(wait_until([&] { return count_of(db, acked) > 0; }, 20s));
    Counts before;
    EXPECT_TRUE(wait_until(
        [&] {
            before = count_rows(db);
            return before.historian > 0 && before.alarms >= 2 && before.audit > 0;
        },
        20s))
        << "historian " << before.historian << " alarms " << before.alarms << " audit " << before.audit;
    EXPECT_TRUE(keep_runtime_picture(hand, window_shot, "runtime-alarm"));
    EXPECT_EQ(s.check_invariants(), "");

    // ---- 5. edit, republish v2, take-over -------------------------------------------------------
    hand.edit_principal("Versión 2");
    EXPECT_EQ(hand.compile(), 0) << hand.boxes();
    const auto v2 = hand.publish(s.file("planta_v2.orvarun"), "2.0.0");
    ASSERT_TRUE(v2) << hand.boxes();
    const std::string id2 = package_id(*v2);
    ASSERT_NE(id2, id1);
    const int old_runtime = s.runtime_pid();
    const std::size_t ends = s.count_logged("supervisor", "Runtime finalizó code=75");
    const int counter_before = s.counter();
    const auto since = std::chrono::steady_clock::now();
    EXPECT_EQ(s.run_runtime({"--package", *v2}), std::optional<int>(0)) << s.log("runtime");
    EXPECT_TRUE(wait_until([&] { return s.count_logged("supervisor", "Runtime finalizó code=75") > ends; }, 20s))
        << s.log("supervisor");
    EXPECT_TRUE(wait_until([&] { return s.runtime_pid() > 0 && s.runtime_pid() != old_runtime && runs(s, id2); }, 30s))
        << s.runtime_heartbeat().dump();
    EXPECT_EQ(s.check_invariants(), "");
    // The counter went on, never back.
    for (const auto& change : s.counter_changes_since(since)) EXPECT_GE(change.second, counter_before);
    EXPECT_GT(s.counter(), counter_before);
    Counts after;
    EXPECT_TRUE(wait_until(
        [&] {
            after = count_rows(db);
            return after.historian > before.historian;
        },
        20s));
    EXPECT_GE(after.historian, before.historian);
    EXPECT_GE(after.alarms, before.alarms);
    EXPECT_GE(after.audit, before.audit);
    {
        Stage4Storage copy(copy_of(db, s.file("audit_copy.sqlite3")));
        const AuditChainCheck chain = copy.verify_audit_chain();
        EXPECT_TRUE(chain.ok) << chain.message;
        EXPECT_GE(chain.verified, before.audit);
    }
    EXPECT_TRUE(keep_runtime_picture(hand, window_shot, "runtime-v2"));
}

// ---- 6. the studio killed in a save loop ---------------------------------------------------------

// A studio_drive child opening `project` and saving it again and again, killed -9 after
// `after_ms`; true when it had started.
bool kill_save_loop(Station& s, const std::string& project, int after_ms) {
    platform::ChildOptions o;
    o.program = ORVA_STUDIO_DRIVE;
    o.arguments = {"open=" + project};
    for (int i = 0; i < 40; ++i) {
        o.arguments.push_back("add_object=text");
        o.arguments.push_back("save");
    }
    o.environment = {{"XDG_CONFIG_HOME", s.file("studio/config")}, {"QT_QPA_PLATFORM", "offscreen"}};
    platform::ChildProcess child(o);
    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));  // the random moment of the kill
    ::kill(child.pid(), SIGKILL);
    return child.wait_for(10s).has_value();
}

TEST(E2EEngineerRoad, StudioKilledInASaveLoopLosesNeitherTheProjectNorItsPublish) {
    if (!STUDIO_NEW_PROJECT_WIZARD) GTEST_SKIP() << NO_NEW_PROJECT_WIZARD;
    if (!RUNTIME_RESTART_AFTER_UPDATE) GTEST_SKIP() << NO_RESTART_AFTER_UPDATE;
    HandHolder held;
    std::string document;
    StationOptions options;
    options.package = [&](Station& station) {
        held.hand = std::make_unique<StudioHand>(station.file("studio"), "e2e/engineer/save_loop");
        held.hand->make_plant_project({station.plant().port(), station.service_port()});
        document = held.hand->save(station.file("planta.ruzi"));
        return held.hand->publish(station.file("planta_v1.orvarun"), "1.0.0").value_or("");
    };
    Station s(options);
    const HandDrop drop{held};
    ASSERT_EQ(s.check_invariants(40s), "") << s.log("runtime");
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> moment(300, 2500);
    for (int round = 0; round < 5; ++round) {
        const int after = moment(random);
        SCOPED_TRACE("kill after " + std::to_string(after) + " ms");
        EXPECT_TRUE(kill_save_loop(s, document, after));
        TagStore tags;
        HmiProject project(&tags);
        bool opened = false;
        try {
            project.load(document);
            opened = true;
        } catch (const std::exception&) {
            if (HmiProject::has_valid_backup(document)) {
                HmiProject::restore_backup(document);
                project.load(document);
                opened = true;
            }
        }
        ASSERT_TRUE(opened) << "neither the document nor its backup opens: " << document;
        EXPECT_EQ(project.name, PROJECT_NAME);
    }
    // The surviving document, opened in the studio and published, reaches the station.
    ASSERT_TRUE(held.hand->window().open_project_path(QString::fromStdString(document))) << held.hand->boxes();
    const auto v2 = held.hand->publish(s.file("planta_v2.orvarun"), "2.0.0");
    ASSERT_TRUE(v2) << held.hand->boxes();
    EXPECT_EQ(s.run_runtime({"--package", *v2}), std::optional<int>(0)) << s.log("runtime");
    const std::string id2 = package_id(*v2);
    EXPECT_TRUE(wait_until([&] { return runs(s, id2); }, 30s)) << s.runtime_heartbeat().dump();
    EXPECT_EQ(s.check_invariants(), "");
}

// ---- 7. the runtime killed while it installs v3 --------------------------------------------------

std::string active_id() {
    const Json state = load_active_state();
    return state.is_object() && state.contains("manifest") && state["manifest"].is_object()
               ? state["manifest"].value("package_id", "")
               : std::string();
}

TEST(E2EEngineerRoad, RuntimeKilledWhileInstallingV3LeavesV2OrV3Running) {
    if (!RUNTIME_RESTART_AFTER_UPDATE) GTEST_SKIP() << NO_RESTART_AFTER_UPDATE;
    HandHolder held;
    std::string v2, v3;
    StationOptions options;
    options.start = false;
    options.package = [&](Station& station) {
        held.hand = std::make_unique<StudioHand>(station.file("studio"), "e2e/engineer/install_kill");
        StudioHand& hand = *held.hand;
        hand.make_plant_project({station.plant().port(), station.service_port()});
        v2 = hand.publish(station.file("planta_v2.orvarun"), "2.0.0").value_or("");
        hand.edit_principal("Versión 3");
        v3 = hand.publish(station.file("planta_v3.orvarun"), "3.0.0").value_or("");
        return v2;
    };
    Station s(options);
    const HandDrop drop{held};
    ASSERT_FALSE(v3.empty()) << held.hand->boxes();
    const std::string id2 = s.package_id_a(), id3 = package_id(v3);
    ASSERT_NE(id2, id3);
    const auto starts_v2_or_v3 = [&](const char* expected) {
        s.start_supervisor();
        std::string seen;
        EXPECT_TRUE(wait_until(
            [&] {
                seen = runs(s, id2) ? "v2" : runs(s, id3) ? "v3" : "";
                return !seen.empty();
            },
            30s))
            << "no package runs: " << s.runtime_heartbeat().dump() << "\n" << s.log("runtime");
        if (expected) {
            EXPECT_EQ(seen, expected);
        }
        EXPECT_EQ(s.check_invariants(), "");
        return seen;
    };
    struct Step {
        const char* step;
        const char* runs;
    } steps[] = {{"validated", "v2"}, {"backup", "v2"}, {"temp", "v2"}, {"rename", "v3"}, {"record", "v3"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.step);
        install_runtime_package(v2, product_version_part(), "UPDATE");  // v2 active again
        ASSERT_EQ(active_id(), id2);
        EXPECT_EQ(s.run_runtime({"--package", v3}, {{"ORVA_TEST_CRASH_AT", step.step}}), std::optional<int>(137));
        starts_v2_or_v3(step.runs);
        EXPECT_EQ(s.stop_supervisor(), 0);
        s.end_all();
    }
    // Once at a random moment of the install.
    install_runtime_package(v2, product_version_part(), "UPDATE");
    {
        std::mt19937 random(std::random_device{}());
        const int after = std::uniform_int_distribution<int>(0, 400)(random);
        SCOPED_TRACE("kill after " + std::to_string(after) + " ms");
        platform::ChildOptions o;
        o.program = ORVA_HMI_RUNTIME;
        o.arguments = {"--package", v3};
        platform::ChildProcess child(o);
        std::this_thread::sleep_for(std::chrono::milliseconds(after));  // the random moment of the kill
        ::kill(child.pid(), SIGKILL);
        child.wait_for(10s);
        s.end_all();  // a runtime the install may have started already
        const std::string seen = starts_v2_or_v3(nullptr);
        // The next install gives v3.
        if (seen == "v2") {
            EXPECT_EQ(s.run_runtime({"--package", v3}), std::optional<int>(0)) << s.log("runtime");
            EXPECT_TRUE(wait_until([&] { return runs(s, id3); }, 30s)) << s.runtime_heartbeat().dump();
        }
        EXPECT_EQ(active_id(), id3) << "seen " << seen << ", v2 is " << id2 << "\n" << load_active_state().dump() << "\n"
                                    << s.runtime_heartbeat().dump() << "\n" << s.log("runtime");
        EXPECT_EQ(s.check_invariants(), "");
    }
}

// ---- the real studio under Xvfb ------------------------------------------------------------------

// The real studio on a private X display, driven by keys only; a picture of the screen after
// each key step.
class WindowedStudio {
public:
    WindowedStudio(Station& s, StudioHand& hand, const std::string& document) : hand_(hand) {
        if (!x_.running()) return;
        platform::ChildOptions o;
        o.program = ORVA_STUDIO_BIN;
        if (!document.empty()) o.arguments = {document};
        o.working_dir = fs::path(ORVA_STUDIO_BIN).parent_path().string();
        o.environment = {{"DISPLAY", x_.name()}, {"QT_QPA_PLATFORM", "xcb"}, {"XDG_CONFIG_HOME", s.file("studio/config")}};
        studio_ = std::make_unique<platform::ChildProcess>(o);
    }
    ~WindowedStudio() {
        if (studio_) studio_->terminate(5s);
    }
    bool up() {
        return studio_ && wait_until([&] { return x_.window_named("ORVA HMI ZAZOVAZIR"); }, 60s) &&
               x_.focus("ORVA HMI ZAZOVAZIR");
    }
    bool focus() { return x_.focus("ORVA HMI ZAZOVAZIR"); }
    bool shown(const std::string& title) { return wait_until([&] { return x_.window_named(title); }, 30s); }
    bool keys(const std::vector<std::string>& keys, const std::string& step) {
        for (const std::string& key : keys)
            if (!x_.key(key)) return false;
        picture(step);
        return true;
    }
    bool type(const std::string& text, const std::string& step) {
        if (!x_.type(text)) return false;
        picture(step);
        return true;
    }
    void picture(const std::string& step) {
        x_.picture(test::snapshot_path(hand_.picture_name("screen-" + step)).toStdString());
    }

private:
    StudioHand& hand_;
    XDisplay x_;
    std::unique_ptr<platform::ChildProcess> studio_;
};

TEST(E2EEngineerRoad, WindowedStudioPublishesByKeysAPackageTheStationRuns) {
    const std::string missing = XDisplay::missing_tools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (!RUNTIME_RESTART_AFTER_UPDATE) GTEST_SKIP() << NO_RESTART_AFTER_UPDATE;
    HandHolder held;
    std::string document;
    StationOptions options;
    options.package = [&](Station& station) {
        held.hand = std::make_unique<StudioHand>(station.file("studio"), "e2e/engineer/windowed");
        held.hand->make_plant_project({station.plant().port(), station.service_port()});
        fs::create_directories(station.file("windowed"));
        document = held.hand->save(station.file("windowed/planta_e2e.ruzi"));
        return held.hand->publish(station.file("planta_v1.orvarun"), "1.0.0").value_or("");
    };
    Station s(options);
    const HandDrop drop{held};
    ASSERT_EQ(s.check_invariants(40s), "") << s.log("runtime");
    // The hand's publish compiled beside the document: those reports go, F7 writes its own.
    const fs::path reports = fs::path(document).parent_path() / "build";
    fs::remove_all(reports);
    // The studio opens the document given on its command line.
    WindowedStudio studio(s, *held.hand, document);
    ASSERT_TRUE(studio.up()) << "the studio window did not appear";
    studio.picture("opened");
    // F7: the compile reports appear beside the document (a key sent before the window took
    // the keyboard is sent again).
    bool compiled = false;
    for (int attempt = 0; attempt < 3 && !compiled; ++attempt) {
        ASSERT_TRUE(studio.focus() && studio.keys({"F7"}, "f7"));
        compiled = wait_until([&] { return fs::exists(reports) && !fs::is_empty(reports); }, 15s);
    }
    ASSERT_TRUE(compiled) << "F7 wrote no reports in " << reports;
    studio.picture("compiled");
    // Archivo (Alt, Return), down to "Publicar para Runtime (.orvarun)…", Return.
    ASSERT_TRUE(studio.keys({"alt", "Return", "Down", "Down", "Down", "Down"}, "menu-archivo"));
    ASSERT_TRUE(studio.keys({"Return"}, "publish-command"));
    // The audit trail logs every action ("Log All"): F7 warns of the audit keys that are no
    // operator actions, and the publish asks first; "s" answers "Sí".
    ASSERT_TRUE(studio.shown("Compilación con avisos")) << "no question on the warnings";
    ASSERT_TRUE(studio.keys({"s"}, "publish-despite-warnings"));
    ASSERT_TRUE(studio.shown("Publicar para ORVA HMI Runtime")) << "no publish dialog";
    studio.picture("publish-dialog");
    // "Publicar" is the default button; the package goes beside the document.
    const std::string package = (fs::path(document).parent_path() / "Planta_E2E.orvarun").string();
    ASSERT_TRUE(studio.keys({"Return"}, "publicar"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(package); }, 30s)) << package;
    studio.picture("published");
    ASSERT_TRUE(studio.keys({"Return"}, "result-closed"));

    // The package installs beside the supervised runtime and goes live on "Principal".
    const std::string id = package_id(package);
    ASSERT_NE(id, s.package_id_a());
    EXPECT_EQ(s.run_runtime({"--package", package}), std::optional<int>(0)) << s.log("runtime");
    EXPECT_TRUE(wait_until([&] { return runs(s, id); }, 30s)) << s.runtime_heartbeat().dump();
    EXPECT_EQ(s.runtime_heartbeat().value("screen", Json("")), Json("Principal"));
    EXPECT_EQ(s.check_invariants(), "");
}

TEST(E2EEngineerRoad, WindowedStudioMakesTheProjectByKeysThroughTheWizard) {
    if (!STUDIO_NEW_PROJECT_WIZARD) GTEST_SKIP() << NO_NEW_PROJECT_WIZARD;
    const std::string missing = XDisplay::missing_tools();
    if (!missing.empty()) GTEST_SKIP() << missing;
    if (!RUNTIME_RESTART_AFTER_UPDATE) GTEST_SKIP() << NO_RESTART_AFTER_UPDATE;
    HandHolder held;
    StationOptions options;
    options.package = [&](Station& station) {
        held.hand = std::make_unique<StudioHand>(station.file("studio"), "e2e/engineer/windowed_wizard");
        held.hand->make_plant_project({station.plant().port(), station.service_port()});
        return held.hand->publish(station.file("planta_v1.orvarun"), "1.0.0").value_or("");
    };
    Station s(options);
    const HandDrop drop{held};
    ASSERT_EQ(s.check_invariants(40s), "") << s.log("runtime");
    // The studio started without a document: the welcome centre first, closed with Escape.
    WindowedStudio studio(s, *held.hand, "");
    ASSERT_TRUE(studio.up()) << "the studio window did not appear";
    studio.picture("started");
    if (studio.shown("Bienvenido a ORVA HMI Studio")) {
        ASSERT_TRUE(studio.keys({"Escape"}, "welcome-closed"));
    }
    // Ctrl+N, the name typed, Return through the five pages (the file proposed in Documents).
    ASSERT_TRUE(studio.focus() && studio.keys({"ctrl+n"}, "ctrl-n"));
    ASSERT_TRUE(studio.shown("Nuevo proyecto")) << "no wizard";
    ASSERT_TRUE(studio.type(PROJECT_NAME, "name-typed"));
    for (int page = 1; page <= 5; ++page) ASSERT_TRUE(studio.keys({"Return"}, "wizard-page-" + std::to_string(page)));
    const std::string home_document = (fs::path(std::getenv("HOME")) / "Documents" / "Planta E2E.ruzi").string();
    ASSERT_TRUE(wait_until([&] { return fs::exists(home_document); }, 30s)) << home_document;
    // The wizard's proposed next steps (the device manager, the tag database) closed unused.
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(studio.keys({"Escape"}, "next-step-closed-" + std::to_string(i)));
    ASSERT_TRUE(studio.focus() && studio.keys({"ctrl+s"}, "ctrl-s"));
    ASSERT_TRUE(studio.keys({"F7"}, "f7"));
    ASSERT_TRUE(studio.keys({"alt", "Return", "Down", "Down", "Down", "Down"}, "menu-archivo"));
    ASSERT_TRUE(studio.keys({"Return"}, "publish-command"));
    ASSERT_TRUE(studio.shown("Publicar para ORVA HMI Runtime")) << "no publish dialog";
    const std::string package = (fs::path(home_document).parent_path() / "Planta_E2E.orvarun").string();
    ASSERT_TRUE(studio.keys({"Return"}, "publicar"));
    ASSERT_TRUE(wait_until([&] { return fs::exists(package); }, 30s)) << package;
    ASSERT_TRUE(studio.keys({"Return"}, "result-closed"));

    const std::string id = package_id(package);
    EXPECT_EQ(s.run_runtime({"--package", package}), std::optional<int>(0)) << s.log("runtime");
    EXPECT_TRUE(wait_until([&] { return runs(s, id); }, 30s)) << s.runtime_heartbeat().dump();
    EXPECT_TRUE(wait_until([&] { return s.runtime_heartbeat().value("screen", Json("")) == Json("Principal"); }, 15s))
        << s.runtime_heartbeat().dump();
}

}  // namespace
}  // namespace orva::e2e
