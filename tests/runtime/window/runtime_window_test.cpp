// The runtime window (offscreen, own data root). Proves:
// - an empty window: default settings (kiosk on), no engines, "Sin proyecto", chrome hidden;
// - the load table: ".ruzi" only with ORVA_RUNTIME_ALLOW_RUZI exactly "1", a package in
//   capitals, an unknown start screen, auto_start_online off, state_cache_enabled off and on;
// - a failed load keeps the previous screen and engines, with manifest and path empty;
// - `open_project` installs through the store and loads in place, filing no request;
// - the data-services database is keyed on the package file, so an update keeps it; so are
//   the security and recipe state stores (a changed password and a captured recipe stay);
// - a reload releases the previous engines (nothing on the tag table names them);
// - change_screen: unknown name refused;
// - review PNGs of the example's start screen before and after writing Bomba_Marcha.
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>
#include <QToolBar>
#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "comm/communication_manager.h"
#include "core/base/atomic_file.h"
#include "core/base/json.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/hmi_graphics_object.h"
#include "designer/hmi_scene.h"
#include "runtime/cache/state_cache.h"
#include "runtime/model/data_folders.h"
#include "runtime/store/installed_program_store.h"
#include "designer/hmi_view.h"
#include "runtime/window/runtime_window.h"
#include "stage4/alarm_engine.h"
#include "stage4/stage4_services.h"
#include "stage4/stage4_storage.h"
#include "stage5/recipe_engine.h"
#include "stage5/security_engine.h"
#include "stage6/calculated_tag_engine.h"
#include "stage6/function_key_engine.h"
#include "stage6/macro_engine.h"
#include "stage6/popups/popup_controller.h"
#include "stage6/scheduler_engine.h"
#include "stage7/runtime_package.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/gui/snapshots.h"
#include "tests/support/scoped_env.h"
#include "tests/stage5/security_fixture.h"

namespace orva::window_tests {
namespace {

// Tests that drive a real runtime window through its public calls and read its public fields. A
// test usually edits a copy of the example document, writes it as a package under the fixture's
// data root, opens a window and loads the file. The fixture's recorder takes the place of message
// boxes, so a refusal can be checked by its title. Where engines may have been replaced, the test
// holds them in QPointers and calls `settle` before looking, because objects released with
// deleteLater die only when the event queue is drained.
const char* const ORVARUN_ONLY = "ORVA HMI Runtime de producción sólo abre archivos .orvarun.";

// Parsed afresh from the source tree on each call, so a test can edit its result without touching
// another's. `.value()` is taken unchecked: the tests cannot start without the example file.
Json example_document() {
    return parse_json(read_file_bytes(std::string(ORVA_SOURCE_ROOT) + "/examples/example.ruzi").value());
}

// Qt does not deliver DeferredDelete events from a plain processEvents() call outside a running
// event loop, so they are sent by name first. Three rounds, because handling one event (a
// deletion, a layout, a repaint) may post further ones.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
}

// Built anew for each test. Member order matters: members are destroyed in reverse, so the prompt
// scope ends before the recorder it points to, and the data root goes last. Inside the tests the
// plain name `RuntimeWindow` means this fixture, which is why the window is written
// `orva::RuntimeWindow`.
class RuntimeWindow : public ::testing::Test {
protected:
    // The name carries the extension, capitals included, so the caller decides what the extension
    // check of the load will see.
    std::string package(const Json& document, const std::string& name) {
        const std::string path = root_.file(name);
        build_runtime_package(document, path);
        return path;
    }
    // Writes the document as plain JSON, not as a package. The extension is again the caller's:
    // the load table also uses this for a `.json` file with valid project content.
    std::string ruzi(const Json& document, const std::string& name) {
        const std::string path = root_.file(name);
        write_file_direct(path, write_json(document));
        return path;
    }
    // Comparing the result with a one-element list proves two things at once: the expected box was
    // shown, and no other critical box since the recorder was last cleared.
    std::vector<QString> critical_titles() const {
        std::vector<QString> out;
        for (const auto& call : prompts_.of(QStringLiteral("critical"))) out.push_back(call.title);
        return out;
    }

    test::ScopedDataRoot root_;
    test::RecordingPrompts prompts_;
    // Keeps the address of `prompts_`, so it must stay declared after it.
    ScopedUiPrompts scope_{&prompts_};
    // Starts each test without the variable, whatever the shell that launched the tests had set.
    test::ScopedEnv env_{"ORVA_RUNTIME_ALLOW_RUZI", std::nullopt};
};

TEST_F(RuntimeWindow, EmptyHasDefaults) {
    orva::RuntimeWindow window(std::nullopt, Json::object(), true, std::string("embedded"));
    EXPECT_EQ(window.windowTitle().toStdString(), "ORVA HMI RUNTIME — 7.6.21");
    // 1500 x 900, held to the monitor's available area.
    const QSize area = QGuiApplication::primaryScreen()->availableGeometry().size();
    // Each side is capped on its own: an area of 1920 x 1040 gives 1500 x 900, one of 1280 x 1024
    // gives 1280 x 900.
    EXPECT_EQ(window.size(), QSize(std::min(1500, area.width()), std::min(900, area.height())));
    // The fallback is false, so this passes only if the key is really present and true, although
    // the window was given an empty settings object.
    EXPECT_TRUE(window.settings.value("kiosk_mode", false));
    EXPECT_TRUE(window.settings.value("fullscreen", false));
    EXPECT_FALSE(window.deployment_managed);
    EXPECT_EQ(window.screen_label->text(), QStringLiteral("Sin proyecto"));
    EXPECT_EQ(window.current_screen, "");
    EXPECT_EQ(window.active_comm_mode, "");
    // One check over an OR: a single engine that exists makes it fail.
    EXPECT_FALSE(window.security || window.recipe_engine || window.calculated_engine || window.macro_engine ||
                 window.scheduler_engine || window.function_key_engine || window.stage4 || window.stage4_storage);
    // isHidden() and not isVisible(): this window is never shown, so isVisible() would be false
    // for every child. isHidden() is true only for a widget that would stay hidden when its parent
    // is shown.
    EXPECT_TRUE(window.toolbar->isHidden());
    EXPECT_TRUE(window.comm_dock->isHidden());
    EXPECT_TRUE(window.alarm_dock->isHidden());
    EXPECT_EQ(window.comm_dock->windowTitle(), QStringLiteral("Comunicación Industrial"));
    EXPECT_EQ(window.alarm_dock->windowTitle(), QStringLiteral("Alarmas Activas"));
    EXPECT_TRUE(window.heartbeat_timer.isActive());
    EXPECT_EQ(window.heartbeat_timer.interval(), 1000);
}

TEST_F(RuntimeWindow, LoadTable) {
    // Shared by reference with the `make` functions below; those that need another setting edit
    // their own copy, so the cases do not depend on their order.
    Json doc = example_document();
    // One row: how to write the file, the value of the variable, whether the load must succeed,
    // and further checks for a successful load.
    struct Case {
        const char* name;
        std::function<std::string()> make;  // the file to load
        // nullopt stands for no variable at all, which differs from a variable set to some other
        // text.
        std::optional<std::string> allow_ruzi;
        bool loaded;
        // Null in the refused rows; the loop calls it only after a successful load, and only if it
        // is set.
        std::function<void(orva::RuntimeWindow&)> check;
    };
    // The rows differ in one respect at a time. The last one sets the variable to "1" and holds a
    // valid project, so its refusal can come only from the extension.
    const std::vector<Case> cases = {
        {"ruzi refused without the variable", [&] { return ruzi(doc, "a.ruzi"); }, std::nullopt, false, nullptr},
        {"ruzi refused unless exactly 1", [&] { return ruzi(doc, "b.ruzi"); }, std::string("true"), false, nullptr},
        {"ruzi allowed with 1", [&] { return ruzi(doc, "c.ruzi"); }, std::string("1"), true,
         [&](orva::RuntimeWindow& w) {
             // A plain project is loaded from the file itself: the path is the chosen file and,
             // with no package around it, the manifest stays empty.
             EXPECT_EQ(w.active_package_path, root_.file("c.ruzi"));
             EXPECT_TRUE(w.package_manifest.empty());
             EXPECT_EQ(w.current_screen, "Principal");
             EXPECT_EQ(w.active_comm_mode, "embedded");
         }},
        {"package in capitals", [&] { return package(doc, "PLANT.ORVARUN"); }, std::nullopt, true,
         [&](orva::RuntimeWindow& w) {
             EXPECT_EQ(w.active_package_path, root_.file("PLANT.ORVARUN"));
             EXPECT_EQ(w.package_manifest.value("format", ""), "ORVA-RUNTIME-PACKAGE");
             // ASSERT because the next line dereferences the optional. In a lambda it leaves only
             // the lambda, not the whole test.
             ASSERT_TRUE(w.project->current_file);
             // For a package the two paths differ: `active_package_path` names the package, while
             // the project's current file is the copy extracted from it.
             EXPECT_NE(w.project->current_file->find("active_project.ruzi"), std::string::npos);
         }},
        {"unknown start screen: the first screen",
         [&] {
             Json d = doc;
             d["runtime"]["startup_screen"] = "No existe";
             return package(d, "start.orvarun");
         },
         std::nullopt, true, [](orva::RuntimeWindow& w) { EXPECT_EQ(w.current_screen, "Principal"); }},
        {"other start screen",
         [&] {
             Json d = doc;
             d["runtime"]["startup_screen"] = "Tendencias";
             return package(d, "trends.orvarun");
         },
         std::nullopt, true,
         [](orva::RuntimeWindow& w) {
             EXPECT_EQ(w.current_screen, "Tendencias");
             EXPECT_EQ(w.screen_label->text(), QStringLiteral("Pantalla: Tendencias"));
             EXPECT_EQ(w.windowTitle().toStdString(), "ORVA HMI RUNTIME 7.6.21 — Ejemplo ORVA — Tendencias");
         }},
        {"auto_start_online off: stopped",
         [&] {
             Json d = doc;
             d["runtime"]["auto_start_online"] = false;
             return package(d, "offline.orvarun");
         },
         std::nullopt, true,
         [](orva::RuntimeWindow& w) {
             // The project still loads; only communication stays down, seen both in the empty mode
             // and in the embedded manager not running.
             EXPECT_EQ(w.active_comm_mode, "");
             EXPECT_FALSE(w.embedded_comm->running());
         }},
        {"other extension refused", [&] { return ruzi(doc, "plant.json"); }, std::string("1"), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Overrides the fixture's own setting for this pass only. It must be in place before
        // load_project runs.
        test::ScopedEnv allow("ORVA_RUNTIME_ALLOW_RUZI", c.allow_ruzi);
        // The recorder is shared by all rows. Without this, the second refused row would find two
        // titles where exactly one is expected.
        prompts_.calls.clear();
        const std::string path = c.make();
        // A new window for each row, so the empty path and screen expected after a refusal cannot
        // be hidden by what an earlier row loaded.
        orva::RuntimeWindow window(std::nullopt, Json::object(), true, std::string("embedded"));
        EXPECT_EQ(window.load_project(path), c.loaded);
        if (!c.loaded) {
            // ASSERT, since the check below takes the first recorded box and needs one to exist.
            ASSERT_EQ(critical_titles(), std::vector<QString>{QStringLiteral("Programa Runtime inválido")});
            // The extension message belongs to files with another extension; a refused `.orvarun`
            // would fail for its content and is not held to this text.
            if (QFileInfo(QString::fromStdString(path)).suffix() != "orvarun") {
                EXPECT_EQ(prompts_.of(QStringLiteral("critical")).front().text.toStdString(), ORVARUN_ONLY);
            }
            EXPECT_EQ(window.active_package_path, "");
            EXPECT_EQ(window.current_screen, "");
        } else {
            EXPECT_TRUE(critical_titles().empty());
            EXPECT_TRUE(window.security && window.recipe_engine && window.calculated_engine && window.macro_engine &&
                        window.popup_controller && window.scheduler_engine && window.function_key_engine && window.stage4_storage);
            if (c.check) c.check(window);
        }
    }
}

// A project with one device tag (device off, communication off) for the state cache.
Json cache_document(bool cache_enabled) {
    Json d = example_document();
    // With communication stopped, no driver writes the tag, so its value and quality come from the
    // project or from the cache.
    d["runtime"]["auto_start_online"] = false;
    d["runtime"]["state_cache_enabled"] = cache_enabled;
    // Name, address, type and driver match the tag cached by the test below. The project's value,
    // 0.0, differs from the cached 7.5, so the value found after the load tells its source.
    d["tags"]["Presion"] = {{"address", "40001"}, {"type", "REAL"}, {"driver", "MODBUS_TCP"}, {"device_id", "PLC1"},
                            {"value", 0.0}};
    return d;
}

TEST_F(RuntimeWindow, StateCacheTable) {
    {
        TagStore cached;
        cached.add("Presion", "40001", "REAL", "MODBUS_TCP", 7.5);
        // Written before any window exists, since the load is what reads it. The name passed is
        // that of the example project.
        write_cache(cached, Json::object(), "Ejemplo ORVA");
    }
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "cache on" : "cache off");
        orva::RuntimeWindow window(std::nullopt, Json::object(), true, std::string("embedded"));
        ASSERT_TRUE(window.load_project(package(cache_document(enabled), enabled ? "on.orvarun" : "off.orvarun")));
        // Reads as "STALE exactly when the cache is enabled". On: 7.5 marked STALE, as the value
        // is restored and not measured. Off: the project's 0.0, with another quality.
        EXPECT_EQ(window.tags->quality("Presion") == "STALE", enabled);
        EXPECT_EQ(window.tags->find("Presion")->value("value", 0.0), enabled ? 7.5 : 0.0);
    }
}

TEST_F(RuntimeWindow, FailedLoadKeepsPreviousProject) {
    orva::RuntimeWindow window(std::nullopt, Json::object(), true, std::string("embedded"));
    ASSERT_TRUE(window.load_project(package(example_document(), "good.orvarun")));
    // QPointers turn null when their object is deleted, so they show whether the first project's
    // engines outlive the failed load.
    const QPointer<SecurityEngine> security = window.security;
    const QPointer<Stage4Storage> storage = window.stage4_storage;
    // The extension is a valid one, so the load gets past that check and fails on the content.
    const std::string corrupt = root_.file("broken.orvarun");
    write_file_direct(corrupt, "not a zip");
    EXPECT_FALSE(window.load_project(corrupt));
    // Any deletion the failed load had queued happens here, before the engines are looked at.
    settle();
    EXPECT_EQ(critical_titles(), std::vector<QString>{QStringLiteral("Programa Runtime inválido")});
    EXPECT_EQ(window.current_screen, "Principal");
    EXPECT_EQ(window.project->name, "Ejemplo ORVA");
    EXPECT_EQ(window.security, security);
    // Needed beside the comparison above: had the engine been deleted, both pointers would be null
    // and still compare equal.
    EXPECT_TRUE(security);
    EXPECT_EQ(window.stage4_storage, storage);
    EXPECT_TRUE(window.package_manifest.empty());
    EXPECT_EQ(window.active_package_path, "");
    // The screen and engines stay, but communication does not: the failed load leaves the window
    // stopped, with no mode.
    EXPECT_EQ(window.active_comm_mode, "");
    EXPECT_FALSE(window.embedded_comm->running());
}

TEST_F(RuntimeWindow, OpenProjectInstallsAndLoadsInPlace) {
    orva::RuntimeWindow window(std::nullopt, Json::object(), true, std::string("embedded"));
    const std::string chosen = package(example_document(), "chosen.orvarun");
    int asked = 0;
    // Stands in for the file dialog; the counter proves that the window asks exactly once.
    window.set_package_chooser([&](QWidget*) {
        ++asked;
        return QString::fromStdString(chosen);
    });
    EXPECT_TRUE(window.open_project());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(window.current_screen, "Principal");
    // The right-hand side is the store's function, not the window's field: the window runs the
    // installed package, not the file that was chosen.
    EXPECT_EQ(window.active_package_path, active_package_path());
    EXPECT_EQ(load_active_state().value("install_reason", ""), "FIRST_INSTALL");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(restart_request_path())));
    const auto info = prompts_.of(QStringLiteral("information"));
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info.front().title, QStringLiteral("Desarrollo instalado"));

    // Cancelled: nothing happens.
    window.set_package_chooser([](QWidget*) { return QString(); });
    // An empty name from the chooser means cancelled; the call returns false.
    EXPECT_FALSE(window.open_project());
    // Refused: a box, the running project stays.
    const std::string bad = root_.file("bad.orvarun");
    write_file_direct(bad, "garbage");
    window.set_package_chooser([&](QWidget*) { return QString::fromStdString(bad); });
    EXPECT_FALSE(window.open_project());
    // The title is the installer's, not the one load_project uses, so the bad file was stopped
    // before the load. The single entry also shows that the successful and the cancelled calls
    // raised no critical box.
    EXPECT_EQ(critical_titles(), std::vector<QString>{QStringLiteral("No se pudo instalar el desarrollo")});
    EXPECT_EQ(window.current_screen, "Principal");
}

TEST_F(RuntimeWindow, DatabaseSurvivesPackageUpdate) {
    orva::RuntimeWindow window(std::nullopt, Json::object(), true, std::string("embedded"));
    // Two builds of the same project have different package ids and extracted copies.
    const std::string first = package(example_document(), "v1.orvarun");
    // Loads the path the store returns, not `v1.orvarun` itself, as the database location depends
    // on the package file.
    ASSERT_TRUE(window.load_project(install_runtime_package(first, "7.6.21", "FIRST_INSTALL").active_package));
    const std::string copy_one = window.project->current_file.value();
    const std::string storage_one = window.stage4_storage->path();
    ASSERT_TRUE(window.stage4 && window.stage4->storage);
    const std::string host_one = window.stage4->storage->path();
    const std::string second = package(example_document(), "v2.orvarun");
    ASSERT_TRUE(window.load_project(install_runtime_package(second, "7.6.21", "UPDATE").active_package));
    // Makes the next checks mean something: the extracted copy did change, so a database placed
    // beside it or named after it would have moved.
    EXPECT_NE(window.project->current_file.value(), copy_one);
    EXPECT_EQ(window.stage4_storage->path(), storage_one);
    ASSERT_TRUE(window.stage4 && window.stage4->storage);
    EXPECT_EQ(window.stage4->storage->path(), host_one);
    // The window's storage and the one held by the service host are the same database file, before
    // the update and, by the checks above, after it.
    EXPECT_EQ(host_one, storage_one);
}

TEST_F(RuntimeWindow, PasswordAndRecipeEditsSurvivePackageUpdate) {
    Json document = example_document();
    // No login is required to run, yet the accounts exist, so the test can log in by itself and
    // change a password.
    document["security"] = test::secured_settings({{"require_login", false}});
    // The document holds 10.0 for the recipe's only item. Both packages are built from it, so a
    // value read back from the package would be 10.0.
    document["recipes"]["items"] = Json::array({Json{{"recipe_id", "RCP_0000000001"}, {"name", "Nivel"},
                                                     {"enabled", true}, {"revision", 1},
                                                     {"items", Json::array({Json{{"tag", "Consigna_Nivel"},
                                                                                 {"value", 10.0},
                                                                                 {"description", ""}}})}}});
    orva::RuntimeWindow window(std::nullopt, Json::object(), true, std::string("embedded"));
    const std::string first = package(document, "v1.orvarun");
    ASSERT_TRUE(window.load_project(install_runtime_package(first, "7.6.21", "FIRST_INSTALL").active_package));
    ASSERT_TRUE(window.security && window.recipe_engine);
    ASSERT_TRUE(window.security->login("admin", test::PW_ADMIN).ok);
    // Takes no user name: it acts on the session opened by the line above.
    ASSERT_TRUE(window.security->change_password(test::PW_ADMIN, "Admin-nueva-1").ok);
    // Set before the capture, which copies the tag's present value into the recipe: 61.5 replaces
    // 10.0.
    window.tags->set("Consigna_Nivel", 61.5);
    ASSERT_TRUE(window.recipe_engine->capture("RCP_0000000001").ok);
    window.security->logout();

    // A second build of the same project, installed as an update: new extracted copy.
    const std::string copy_one = window.project->current_file.value();
    const std::string second = package(document, "v2.orvarun");
    ASSERT_TRUE(window.load_project(install_runtime_package(second, "7.6.21", "UPDATE").active_package));
    settle();
    EXPECT_NE(window.project->current_file.value(), copy_one);
    ASSERT_TRUE(window.security && window.recipe_engine);
    // The second package still carries the first password. If the load took its accounts from
    // there, this login would succeed and the next one would fail.
    EXPECT_FALSE(window.security->login("admin", test::PW_ADMIN).ok);
    EXPECT_TRUE(window.security->login("admin", "Admin-nueva-1").ok);
    // 61.5 is the captured value; 10.0 here would mean the update had put the document's recipe
    // back.
    EXPECT_EQ((*window.recipe_engine->get("RCP_0000000001"))["items"][0]["value"], 61.5);
}

TEST_F(RuntimeWindow, ReloadReleasesPreviousEngines) {
    orva::RuntimeWindow window(std::nullopt, Json::object(), true, std::string("embedded"));
    const std::string path = package(example_document(), "reload.orvarun");
    ASSERT_TRUE(window.load_project(path));
    // Weak handles to the first set of engines, taken before the second load replaces the window's
    // own pointers.
    const QPointer<SecurityEngine> security = window.security;
    const QPointer<RecipeEngine> recipes = window.recipe_engine;
    const QPointer<MacroEngine> macros = window.macro_engine;
    const QPointer<CalculatedTagEngine> calculated = window.calculated_engine;
    const QPointer<PopupController> popups = window.popup_controller;
    const QPointer<Stage4Services> host = window.stage4;
    const QPointer<Stage4Storage> storage = window.stage4_storage;
    // The very same file: a reload builds everything again even when nothing changed.
    ASSERT_TRUE(window.load_project(path));
    settle();
    EXPECT_FALSE(security);
    EXPECT_FALSE(recipes);
    EXPECT_FALSE(macros);
    EXPECT_FALSE(calculated);
    EXPECT_FALSE(host);
    EXPECT_FALSE(storage);
    // The tag table holds plain interface pointers, which do not clear themselves when an engine
    // dies. Each must therefore name the new engine, or later calls through the table would reach
    // a deleted object. The casts bring both sides to the same interface type.
    EXPECT_EQ(window.tags->security_source(), static_cast<SecuritySource*>(window.security.data()));
    EXPECT_EQ(window.tags->recipe_source(), static_cast<RecipeSource*>(window.recipe_engine.data()));
    EXPECT_EQ(window.tags->macro_source(), static_cast<MacroSource*>(window.macro_engine.data()));
    EXPECT_FALSE(popups);
    EXPECT_EQ(window.tags->popup_source(), static_cast<PopupSource*>(window.popup_controller.data()));
    ASSERT_TRUE(window.stage4);
    // The alarm engine is reached through the service host, so its pointer in the table has to
    // follow the new host.
    EXPECT_EQ(window.tags->alarm_source(), static_cast<AlarmSource*>(window.stage4->alarm_engine));
}

TEST_F(RuntimeWindow, ChangeScreen) {
    orva::RuntimeWindow window(std::nullopt, Json::object(), true, std::string("embedded"));
    ASSERT_TRUE(window.load_project(package(example_document(), "screens.orvarun")));
    // Tried first, while the start screen is showing, so the next line can prove that a refusal
    // leaves it in place.
    EXPECT_FALSE(window.change_screen("No existe"));
    EXPECT_EQ(window.current_screen, "Principal");
    EXPECT_TRUE(window.change_screen("Tendencias"));
    EXPECT_EQ(window.current_screen, "Tendencias");
    EXPECT_EQ(window.scene->sceneRect(), QRectF(0, 0, 1280, 720));
}

// A screen change leaves each item as a further pass of runtime mode and of the security
// gates would leave it: there is nothing left for such a pass to change.
TEST_F(RuntimeWindow, ChangedScreenNeedsNoFurtherPass) {
    Json document = example_document();
    // A reference into `document`: what is added here ends up in the package built further down.
    Json& objects = document["screens"]["Tendencias"]["objects"];
    // Places each object 60 to the right of the last. The size is read before the push: with 3
    // objects already there, the new one gets x = 40 + 60 * 3 = 220.
    const auto add = [&](const std::string& name, const std::string& kind, Json bindings, Json events = Json::object()) {
        objects.push_back(Json{{"kind", kind}, {"name", name}, {"x", 40 + 60 * static_cast<int>(objects.size())},
                               {"y", 500}, {"tag", "Nivel_Tanque"}, {"bindings", bindings}, {"events", events}});
    };
    // Each object brings in one thing that a runtime or security pass may alter: view rights,
    // operate rights, a login event, conditional visibility, blinking and a fill level.
    add("solo_admin", "button", Json{{"security", {{"view_roles", Json::array({"ROLE_ADMIN"})}}}});
    add("escribe", "numeric_input", Json{{"security", {{"operate_permission", "TAG_WRITE"}}}});
    add("entrar", "button", Json::object(), Json{{"on_click", Json::array({Json{{"type", "LOGIN"}}})}});
    add("visible_si", "numeric_display",
        Json{{"dynamics", {{"visibility", {{"enabled", true}, {"tag", "Bomba_Marcha"}, {"operator", "=="}, {"value", 0}}}}}});
    add("parpadea", "bit_switch",
        Json{{"dynamics", {{"blink", {{"enabled", true}, {"tag", "Bomba_Marcha"}, {"operator", "=="}, {"value", 1}}}}}});
    add("nivel", "tank", Json{{"dynamics", {{"fill", {{"enabled", true}, {"tag", "Nivel_Tanque"}, {"source_max", 200}}}}}});
    orva::RuntimeWindow window(std::nullopt, Json::object(), true, std::string("embedded"));
    ASSERT_TRUE(window.load_project(package(document, "passes.orvarun")));
    using Look = std::tuple<std::string, bool, bool, bool, bool, qreal, QPointF, int, bool>;
    // Takes copies, so a later pass cannot change what was recorded. The order of the values
    // matters: the check at the end reads the name at index 0 and isVisible() at index 2.
    const auto looks = [&] {
        std::vector<Look> out;
        for (HmiGraphicsObject* item : window.scene->hmi_items())
            out.emplace_back(item->data.name(), item->runtime_mode, item->isVisible(), item->_can_view_runtime(),
                             item->_can_operate_runtime(), item->opacity(), item->pos(), static_cast<int>(item->flags()),
                             item->blink_running());
        return out;
    };
    // Complements `looks` with the state each item reports about itself, compared as a whole.
    const auto states = [&] {
        std::vector<HmiGraphicsObject::RuntimeState> out;
        for (HmiGraphicsObject* item : window.scene->hmi_items()) out.push_back(item->runtime_state());
        return out;
    };
    // The load starts on the example's start screen. Tendencias comes twice so that a return to a
    // screen already shown is checked as well as the first visit.
    for (const char* screen : {"Tendencias", "Principal", "Tendencias"}) {
        SCOPED_TRACE(screen);
        ASSERT_TRUE(window.change_screen(screen));
        const std::vector<Look> shown = looks();
        const auto shown_states = states();
        // Two empty lists would compare equal and prove nothing.
        ASSERT_FALSE(shown.empty());
        // The further pass: runtime mode first, then the security gates. After it, both recordings
        // must match those taken right after the screen change.
        window.scene->set_runtime_mode(true);
        window.scene->refresh_security();
        EXPECT_EQ(looks(), shown);
        EXPECT_TRUE(states() == shown_states);
        if (std::string(screen) == "Tendencias") {
            const auto admin_only = std::find_if(shown.begin(), shown.end(),
                                                 [](const Look& look) { return std::get<0>(look) == "solo_admin"; });
            ASSERT_NE(admin_only, shown.end());
            EXPECT_FALSE(std::get<2>(*admin_only));  // the guest does not see it
        }
    }
}

TEST_F(RuntimeWindow, HeartbeatWrittenBetweenLongLoadSteps) {
    // Before the first tick: the extraction is followed by a heartbeat, so a supervisor
    // watching a slow load sees the runtime alive.
    const std::string path = package(example_document(), "slow.orvarun");
    // Opened before the heartbeat file is removed, so a beat left by the constructor or by an
    // earlier run cannot pass for one written during the load.
    orva::RuntimeWindow window(std::nullopt, Json::object(), true, std::string("embedded"));
    ::unlink(runtime_heartbeat_file().c_str());
    bool beat_during_load = false;
    // `changed` is emitted inside load_project, which makes it a probe into the middle of the
    // load. The flag keeps the answer of the last emission.
    QObject::connect(window.project.get(), &HmiProject::changed, [&] {
        beat_during_load = QFileInfo::exists(QString::fromStdString(runtime_heartbeat_file()));
    });
    ASSERT_TRUE(window.load_project(path));
    EXPECT_TRUE(beat_during_load);
    // Read after the load has returned: the last beat already carries the screen, the extracted
    // project file and the communication mode, so it was written once these were known.
    const Json beat = parse_json(read_file_bytes(runtime_heartbeat_file()).value());
    EXPECT_EQ(beat.value("screen", ""), "Principal");
    EXPECT_EQ(beat.value("project", ""), window.project->current_file.value());
    EXPECT_EQ(beat.value("comm_mode", ""), "embedded");
}

// The picture stays whole when the viewport shrinks without a window resize: a dock, the
// maintenance toolbar or the link banner opening fits the screen again.
TEST_F(RuntimeWindow, ViewportResizeFitsTheScreenAgain) {
    orva::RuntimeWindow window(std::nullopt, Json::object(), true, std::string("embedded"));
    ASSERT_TRUE(window.load_project(package(example_document(), "fit.orvarun")));
    // The window must be on show for Qt to lay out its children and resize the viewport.
    window.show();
    settle();
    // The only explicit fit. From here on, the window itself has to react when the viewport
    // changes.
    window._fit_screen();
    const struct {
        const char* what;
        QWidget* widget;
    } openings[] = {{"dock", window.comm_dock}, {"toolbar", window.toolbar}, {"banner", window.link_banner}};
    for (const auto& opening : openings) {
        SCOPED_TRACE(opening.what);
        const QSize before = window.size();
        opening.widget->show();
        settle();
        // If the window grew to make room, the viewport might not shrink and the check below would
        // prove little.
        EXPECT_EQ(window.size(), before);
        const QRect drawn = window.view->mapFromScene(window.scene->sceneRect()).boundingRect();
        // One pixel of slack on each side for rounding in the scene-to-view mapping: a viewport of
        // 800 x 450 accepts a drawing within 802 x 452 starting at (-1, -1).
        EXPECT_TRUE(window.view->viewport()->rect().adjusted(-1, -1, 1, 1).contains(drawn))
            << drawn.width() << "x" << drawn.height() << " in " << window.view->viewport()->width() << "x"
            << window.view->viewport()->height();
        // Closed again so that each widget is tested alone and the next one starts from the full
        // viewport.
        opening.widget->hide();
        settle();
    }
}

TEST_F(RuntimeWindow, StartScreenSnapshots) {
    orva::RuntimeWindow window(std::nullopt, Json::object(), true, std::string("embedded"));
    ASSERT_TRUE(window.load_project(package(example_document(), "example.orvarun")));
    window.show();
    settle();
    window._fit_screen();
    ASSERT_TRUE(test::save_snapshot(&window, QStringLiteral("runtime_start_screen_before")));
    // A tag without a value counts as 0.
    const bool before = window.tags->find("Bomba_Marcha")->value("value", Json(0)) == Json(1);
    // Writes the opposite of the present state (1 becomes 0, anything else becomes 1), so the two
    // pictures show different states whatever value the example starts with.
    window.tags->set("Bomba_Marcha", before ? 0 : 1);
    // Lets the screen's items take in the new value before the second picture is made.
    settle();
    ASSERT_TRUE(test::save_snapshot(&window, QStringLiteral("runtime_start_screen_after")));
    // The pictures are for the eye and are not compared here; what is checked is that the tag
    // really changed between them.
    EXPECT_NE(window.tags->find("Bomba_Marcha")->value("value", Json(0)) == Json(1), before);
}

}  // namespace
}  // namespace orva::window_tests
