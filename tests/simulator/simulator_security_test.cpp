// The simulation window's session on the real security engine and the real login dialog
// (driven through ModalDriver), offscreen, private data root. Proves:
// - with require_login the login dialog opens after the window shows (not during its
//   construction), and an accepted login shows the user;
// - a cancelled login without guest viewing empties the canvas with "SIN SESIÓN";
// - "Usuario" while logged in (switch user, Yes): one login prompt, not two;
// - wrong passwords never lock a user, whatever the lockout settings say;
// - a screen the user may not view: the status message, the previous screen stays;
// - recipes without RECIPE_VIEW: a denial, no dialog.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

#include <gtest/gtest.h>

#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/dialogs/modal_driver.h"
#include "designer/dialogs/secret_line_edit.h"
#include "simulator/simulation_window.h"
#include "stage5/security_engine.h"
#include "stage5/ui/login_dialogs.h"
#include "tests/simulator/simulator_fixture.h"
#include "tests/stage5/security_fixture.h"
#include "tests/support/data_root.h"
#include "tests/support/dialogs/recording_prompts.h"
#include "tests/support/gui/gui_events.h"
#include "tests/support/signal_recorder.h"

namespace orva::sim_test {
namespace {

const char* const PW = "Clave-segura1";

Json role(const std::string& id, const std::vector<std::string>& permissions) {
    return Json{{"role_id", id}, {"name", id}, {"description", ""}, {"permissions", permissions}, {"enabled", true}};
}

// Users "ver" (SCREEN_VIEW only, no "Tendencias") and "todo" (every permission).
Json secured_document(bool require_login, bool guest_view, int lockout_after = 5) {
    Json doc = example_document();
    Json s = Json::object();
    s["enabled"] = true;
    s["require_login"] = require_login;
    s["allow_guest_view"] = guest_view;
    s["lockout_after_failures"] = lockout_after;
    s["lockout_minutes"] = 10;
    s["roles"] = Json::array({role("ROLE_VER", {"SCREEN_VIEW"}),
                              role("ROLE_TODO", {"SCREEN_VIEW", "RECIPE_VIEW", "CHANGE_OWN_PASSWORD"})});
    s["users"] = Json::array({test::make_user("ver", PW, {"ROLE_VER"}), test::make_user("todo", PW, {"ROLE_TODO"})});
    s["screen_roles"] = Json{{"Tendencias", {"ROLE_TODO"}}};
    doc["security"] = s;
    return doc;
}

class SimulatorSecurity : public test::DialogTest {
protected:
    std::unique_ptr<SimulationWindow> open(const Json& doc, const std::string& screen = "Principal") {
        const std::string path = write_document(root.file("simulation_" + std::to_string(++files) + ".ruzi"), doc);
        return std::make_unique<SimulationWindow>(path, screen, false);
    }
    test::ScopedDataRoot root;
    int files = 0;
};

// Answers the next login dialog with the user and password, or rejects it (empty user).
std::unique_ptr<ModalDriver> answer_login(int* seen, const std::string& user = "", const std::string& password = "") {
    return std::make_unique<ModalDriver>(
        [=](QWidget* modal) {
            auto* dialog = qobject_cast<LoginDialog*>(modal);
            if (!dialog) return;
            ++*seen;
            if (user.empty()) {
                dialog->reject();
                return;
            }
            dialog->user_field()->setText(QString::fromStdString(user));
            dialog->password_field()->setText(QString::fromStdString(password));
            dialog->try_login();
        },
        10000);
}

TEST_F(SimulatorSecurity, LoginOpensAfterTheWindowShows) {
    int dialogs = 0;
    auto driver = answer_login(&dialogs, "todo", PW);
    auto window = open(secured_document(true, false));
    // Construction returned with no dialog opened yet: the login comes after it.
    EXPECT_EQ(window->login_prompts(), 0);
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(wait_for([&] { return window->login_prompts() == 1 && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(window->security->is_authenticated());
    EXPECT_EQ(window->user_btn->text(), "todo display");
    EXPECT_TRUE(window->logout_btn->isEnabled());
    EXPECT_TRUE(window->recipe_btn->isEnabled());
    EXPECT_EQ(window->tags->current_user(), std::optional<std::string>("todo"));
}

TEST_F(SimulatorSecurity, CancelledLoginWithoutGuestViewShowsSinSesion) {
    int dialogs = 0;
    auto driver = answer_login(&dialogs);
    auto window = open(secured_document(true, false));
    ASSERT_TRUE(wait_for([&] { return dialogs == 1 && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(window->screen_label->text(), "SIN SESIÓN");
    EXPECT_FALSE(window->screen_shown());
    EXPECT_EQ(window->user_btn->text(), "Invitado");
    EXPECT_FALSE(window->logout_btn->isEnabled());
}

TEST_F(SimulatorSecurity, SwitchUserOpensOnePrompt) {
    auto window = open(secured_document(true, true));
    int dialogs = 0;
    {
        auto driver = answer_login(&dialogs, "todo", PW);
        ASSERT_TRUE(wait_for([&] { return window->security->is_authenticated(); }));
    }
    ASSERT_TRUE(wait_for([&] { return !QApplication::activeModalWidget(); }));
    const int before = window->login_prompts();
    prompts.answer_question = true;
    auto driver = answer_login(&dialogs);
    window->open_login();
    ASSERT_EQ(prompts.of("question").size(), 1u);
    EXPECT_EQ(prompts.of("question")[0].title, "Cambiar usuario");
    EXPECT_EQ(prompts.of("question")[0].text, "¿Cerrar la sesión actual e ingresar con otro usuario?");
    // Longer than the logout's deferred prompt: it must not open a second dialog.
    test::wait_ms(4 * SimulationWindow::LOGIN_AFTER_LOGOUT_MS);
    EXPECT_EQ(window->login_prompts(), before + 1);
    EXPECT_FALSE(window->security->is_authenticated());
    // A plain logout asks once, after the deferral.
    ASSERT_TRUE(window->security->login("ver", PW).ok);
    auto again = answer_login(&dialogs);
    window->logout_user();
    EXPECT_EQ(window->login_prompts(), before + 1);
    ASSERT_TRUE(wait_for([&] { return window->login_prompts() == before + 2 && !QApplication::activeModalWidget(); }));
    test::wait_ms(4 * SimulationWindow::LOGIN_AFTER_LOGOUT_MS);
    EXPECT_EQ(window->login_prompts(), before + 2);
}

TEST_F(SimulatorSecurity, WrongPasswordsNeverLock) {
    auto window = open(secured_document(false, true, 2));
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(window->security->login("ver", "equivocada").ok);
    const OpResult result = window->security->login("ver", PW);
    EXPECT_TRUE(result.ok) << result.message;
}

TEST_F(SimulatorSecurity, DeniedScreenKeepsThePrevious) {
    auto window = open(secured_document(false, true));
    ASSERT_TRUE(window->security->login("ver", PW).ok);
    ASSERT_EQ(window->current_screen, "Principal");
    test::SignalRecorder<QString, QString> denied(window->security.data(), &SecurityEngine::permission_denied);
    EXPECT_FALSE(window->change_screen("Tendencias"));
    EXPECT_EQ(window->current_screen, "Principal");
    EXPECT_EQ(window->screen_label->text(), "Pantalla: Principal");
    EXPECT_EQ(window->statusBar()->currentMessage(), "Acceso denegado a pantalla: Tendencias");
    ASSERT_EQ(denied.count(), 1u);
    EXPECT_EQ(std::get<0>(denied.at(0)), "SCREEN_VIEW");
    EXPECT_EQ(std::get<1>(denied.at(0)), "Pantalla Tendencias");
    // Forced (the start screen) shows it; the refresh then moves to a viewable one.
    EXPECT_TRUE(window->change_screen("Tendencias", true));
}

TEST_F(SimulatorSecurity, RecipesWithoutRecipeViewAreDenied) {
    auto window = open(secured_document(false, true));
    ASSERT_TRUE(window->security->login("ver", PW).ok);
    EXPECT_FALSE(window->recipe_btn->isEnabled());
    test::SignalRecorder<QString, QString> denied(window->security.data(), &SecurityEngine::permission_denied);
    bool opened = false;
    ModalDriver driver([&](QWidget* modal) {
        opened = true;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    });
    window->open_recipes();
    EXPECT_FALSE(opened);
    ASSERT_EQ(denied.count(), 1u);
    EXPECT_EQ(std::get<0>(denied.at(0)), "RECIPE_VIEW");
    EXPECT_EQ(std::get<1>(denied.at(0)), "Recetas Simulator");
}

}  // namespace
}  // namespace orva::sim_test
