// Login and password dialogs on the real security engine and audit trail: one Enter is one
// login (lockout after 3 counts 3 Enters, one LOGIN_FAILED row each), a failure shows the
// engine's message in red with the password masked again, selected and focused, security
// off accepts at once, the fields are cleared when a dialog ends; the policy line; a
// mismatch never reaches the engine; the engine's answers; forced mode ignores Escape,
// close and reject, and gives way when the session ends.
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/secret_line_edit.h"
#include "stage5/ui/login_dialogs.h"
#include "tests/stage5/ui/security_dialog_fixture.h"
#include "tests/support/dialogs/shot.h"

namespace orva {
namespace {

using test::PW_ADMIN;
using test::PW_OP;

// The two fixtures add nothing to their base and exist to group the tests by dialog. Tests call
// build() before they create a dialog, because the security engine passed to it is set up there
// with the settings of that test.
class LoginDialogTest : public test::SecurityDialogTest {};
class ChangePasswordDialogTest : public test::SecurityDialogTest {};

TEST_F(LoginDialogTest, LayoutAndPrefill) {
    // The configured default user is put into the user field, while the password and the message
    // line start empty or masked.
    build(Json{{"default_login_user", "op1"}});
    LoginDialog dialog(engine.get());
    EXPECT_EQ(dialog.windowTitle(), "Inicio de sesión");
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_EQ(dialog.size(), QSize(430, 280));
    EXPECT_EQ(dialog.user_field()->text(), "op1");
    EXPECT_EQ(dialog.password_field()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.message_line()->text().isEmpty());
    EXPECT_EQ(dialog.login_button()->text(), "Ingresar");
    // Being the default button lets Enter in a field trigger it. Cancelar must not be default as
    // well, or Enter could dismiss the dialog.
    EXPECT_TRUE(dialog.login_button()->isDefault());
    EXPECT_FALSE(dialog.login_button()->icon().isNull());
    ASSERT_TRUE(find_button(&dialog, "Cancelar"));
    EXPECT_FALSE(static_cast<QPushButton*>(find_button(&dialog, "Cancelar"))->isDefault());
    bool header = false;
    // The header has no accessor, so it is searched for among all labels by its exact text
    // together with its bold font.
    for (QLabel* label : dialog.findChildren<QLabel*>())
        header = header || (label->text() == "ORVA HMI — Identificación de operador" && label->font().bold());
    EXPECT_TRUE(header);
}

// The regression of the doubled Enter: with lockout after 3, two wrong Enters leave the
// account open and the third locks it; the trail holds one row per Enter.
TEST_F(LoginDialogTest, OneEnterIsOneLoginAttempt) {
    build(Json{{"lockout_after_failures", 3}});
    LoginDialog dialog(engine.get());
    dialog.show();
    dialog.user_field()->setText("op1");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        // The field is filled again in every round, so each Enter submits the same wrong password
        // whatever the previous failure left there.
        dialog.password_field()->setText("Mala-clave");
        press(dialog.password_field(), Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.message_line()->text(), "Usuario o contraseña incorrectos.");
        // The count must equal the round number: if one Enter triggered two logins, the first
        // round would already find 2 rows, and the account would lock on the second Enter.
        EXPECT_EQ(rows_of("LOGIN_FAILED"), attempt);
        const AuthState state = engine->store()->auth_state("op1");
        // Below the limit the counter follows the attempts and locked_until stays 0. In round 3
        // the lock itself is checked and not the counter.
        if (attempt < 3) {
            EXPECT_EQ(state.failed_attempts, attempt);
            EXPECT_EQ(state.locked_until, 0.0);
        } else {
            EXPECT_GT(state.locked_until, 0.0);
        }
    }
    // The correct password is refused too while the lock lasts. The message ends with the
    // remaining time, so only its fixed beginning is compared.
    dialog.password_field()->setText(PW_OP);
    press(dialog.password_field(), Qt::Key_Return);
    EXPECT_TRUE(dialog.message_line()->text().startsWith("Usuario bloqueado. Reintenta en "));
    EXPECT_FALSE(engine->current_user());

    // A second dialog on the same engine shows that the lock belongs to the account op1 and not to
    // the engine: admin gets in, with a single LOGIN row.
    LoginDialog other(engine.get());
    other.show();
    other.user_field()->setText("admin");
    other.password_field()->setText(PW_ADMIN);
    press(other.password_field(), Qt::Key_Return);
    EXPECT_EQ(other.result(), QDialog::Accepted);
    EXPECT_FALSE(other.isVisible());
    EXPECT_EQ(rows_of("LOGIN"), 1);
    EXPECT_EQ(engine->current_username(), "admin");
}

TEST_F(LoginDialogTest, FailureShowsMessageMasksAndSelectsPassword) {
    build();
    LoginDialog dialog(engine.get());
    dialog.show();
    dialog.user_field()->setText("op1");
    dialog.password_field()->setText("Mala-clave");
    // The password is made readable first, so the checks below can see that a failure masks it
    // again and unticks the box.
    dialog.show_password_box()->setChecked(true);
    EXPECT_EQ(dialog.password_field()->echoMode(), QLineEdit::Normal);
    dialog.login_button()->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.message_line()->text(), "Usuario o contraseña incorrectos.");
    EXPECT_TRUE(dialog.message_line()->styleSheet().contains("#c43d3d"));
    EXPECT_FALSE(dialog.show_password_box()->isChecked());
    EXPECT_EQ(dialog.password_field()->echoMode(), QLineEdit::Password);
    // The rejected text stays but is fully selected, so the next key typed replaces it.
    EXPECT_EQ(dialog.password_field()->selectedText(), "Mala-clave");
    // focusWidget() asks the dialog for its own focus child, which does not depend on the window
    // being active on the desktop.
    EXPECT_EQ(dialog.focusWidget(), dialog.password_field());
    test::shot(&dialog, "login_failed");
    // The disabled user gets the engine's own message.
    dialog.user_field()->setText("off");
    dialog.password_field()->setText(PW_OP);
    // Calls the login step directly, without a button or key. The new message has to replace the
    // one from the failure above.
    dialog.try_login();
    EXPECT_EQ(dialog.message_line()->text(), "El usuario está deshabilitado.");
}

TEST_F(LoginDialogTest, SecurityOffAcceptsAtOnce) {
    build(Json{{"enabled", false}});
    LoginDialog dialog(engine.get());
    dialog.show();
    // The user is unknown and no password is given; with security disabled the dialog accepts all
    // the same. No session is opened by this, so current_user() stays empty.
    dialog.user_field()->setText("nadie");
    dialog.login_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(engine->current_user());
}

TEST_F(LoginDialogTest, CancelEscapeAndCloseRejectAndClearTheFields) {
    build();
    // Each way out gets a fresh dialog, because every round ends the one it uses. The fields hold
    // a valid login and the password is visible, so a missed reset would show up afterwards.
    for (const char* how : {"cancel", "escape", "close"}) {
        SCOPED_TRACE(how);
        LoginDialog dialog(engine.get());
        dialog.show();
        dialog.user_field()->setText("op1");
        dialog.password_field()->setText(PW_OP);
        dialog.show_password_box()->setChecked(true);
        if (std::string(how) == "cancel")
            find_button(&dialog, "Cancelar")->click();
        else if (std::string(how) == "escape")
            press(dialog.password_field(), Qt::Key_Escape);
        else
            dialog.close();
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        // The dialog object outlives its closing, so the password would remain in memory with it
        // if the fields were not emptied.
        EXPECT_TRUE(dialog.password_field()->text().isEmpty());
        EXPECT_TRUE(dialog.user_field()->text().isEmpty());
        EXPECT_FALSE(dialog.show_password_box()->isChecked());
        EXPECT_EQ(dialog.password_field()->echoMode(), QLineEdit::Password);
    }
    // Correct credentials had been typed in all three rounds, yet the trail holds neither a
    // success nor a failure: leaving the dialog does not submit them.
    EXPECT_EQ(rows_of("LOGIN_FAILED") + rows_of("LOGIN"), 0);
}

TEST_F(ChangePasswordDialogTest, PolicyLine) {
    struct Case {
        Json policy;
        QString line;
    };
    // The extra requirements appear in a fixed order, uppercase, lowercase, digit, special,
    // whatever the order in the settings: the third case names the digit first and still reads
    // "mayúscula · número". Rules that are off leave no text and no separator.
    const std::vector<Case> cases{
        {Json{{"min_password_length", 8}}, "Mínimo: 8 caracteres"},
        {Json{{"min_password_length", 8}, {"require_uppercase", true}, {"require_lowercase", true},
              {"require_digit", true}, {"require_special", true}},
         "Mínimo: 8 caracteres · mayúscula · minúscula · número · especial"},
        {Json{{"min_password_length", 12}, {"require_digit", true}, {"require_uppercase", true}},
         "Mínimo: 12 caracteres · mayúscula · número"},
        {Json{{"min_password_length", 6}, {"require_special", true}}, "Mínimo: 6 caracteres · especial"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // The settings are normalised before the text is built, so a case can state just the keys
        // it is about.
        EXPECT_EQ(password_policy_text(normalize_security_settings(c.policy)), c.line);
    }
    // The case with all four rules is reused to show that the dialog displays the same text as the
    // function.
    build(cases[1].policy);
    ChangePasswordDialog dialog(engine.get());
    EXPECT_EQ(dialog.policy_line()->text(), cases[1].line);
    EXPECT_TRUE(dialog.policy_line()->styleSheet().contains("#66758a"));
    EXPECT_EQ(dialog.windowTitle(), "Cambiar contraseña");
    EXPECT_EQ(dialog.size(), QSize(470, 330));
    EXPECT_TRUE(find_button(&dialog, "Cancelar"));
    test::shot(&dialog, "password_policy_all_four");
}

TEST_F(ChangePasswordDialogTest, MismatchNeverReachesTheEngine) {
    build();
    // A session is opened first, so that having no user logged in cannot be the reason why nothing
    // changes.
    ASSERT_TRUE(engine->login("op1", PW_OP).ok);
    ChangePasswordDialog dialog(engine.get());
    dialog.show();
    dialog.current_field()->setText("wrong-old");
    dialog.new_field()->setText("Nueva-clave-1");
    dialog.confirm_field()->setText("Nueva-clave-2");
    dialog.change_button()->click();
    EXPECT_EQ(dialog.message_line()->text(), "Las contraseñas nuevas no coinciden.");
    EXPECT_TRUE(dialog.message_line()->styleSheet().contains("#c43d3d"));
    EXPECT_TRUE(dialog.isVisible());
    // The engine would have answered the wrong current password.
    EXPECT_FALSE(engine->store()->password_override("op1"));
    // With no override stored either, the absent audit row confirms that the change was stopped
    // inside the dialog.
    EXPECT_EQ(rows_of("PASSWORD_CHANGE"), 0);
}

TEST_F(ChangePasswordDialogTest, EngineAnswers) {
    build();
    ASSERT_TRUE(engine->login("op1", PW_OP).ok);
    struct Case {
        const char* current;
        const char* next;
        const char* message;
    };
    // Three refusals by the engine: a wrong current password, a new one equal to the current one,
    // and "corta", whose 5 characters are below the minimum of 8.
    const std::vector<Case> refused{
        {"Mala-clave", "Nueva-clave-1", "La contraseña actual es incorrecta."},
        {PW_OP, PW_OP, "La contraseña nueva debe ser diferente."},
        {PW_OP, "corta", "La contraseña debe tener al menos 8 caracteres."},
    };
    // One dialog serves all the cases, since a refusal leaves it open and usable. The successful
    // change further down uses it as well.
    ChangePasswordDialog dialog(engine.get());
    dialog.show();
    for (const Case& c : refused) {
        SCOPED_TRACE(c.message);
        dialog.current_field()->setText(c.current);
        dialog.new_field()->setText(c.next);
        // The confirmation repeats the new password, so the dialog's own comparison passes and the
        // answer comes from the engine.
        dialog.confirm_field()->setText(c.next);
        dialog.apply_change();
        EXPECT_EQ(dialog.message_line()->text(), QString::fromUtf8(c.message));
        EXPECT_TRUE(dialog.message_line()->styleSheet().contains("#c43d3d"));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.new_field()->text(), QString::fromUtf8(c.next));  // entries stay
    }
    dialog.current_field()->setText(PW_OP);
    dialog.new_field()->setText("Nueva-clave-1");
    dialog.confirm_field()->setText("Nueva-clave-1");
    press(dialog.confirm_field(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The success message can still be read after the dialog has closed, although the password
    // fields are emptied.
    EXPECT_EQ(dialog.message_line()->text(), "Contraseña actualizada.");
    EXPECT_TRUE(dialog.message_line()->styleSheet().contains("#18864b"));
    EXPECT_EQ(rows_of("PASSWORD_CHANGE"), 1);
    EXPECT_TRUE(dialog.new_field()->text().isEmpty());
    // Logging out and in again proves that the engine itself now holds the new password. The
    // successful login opens another session, which is why a further logout follows.
    engine->logout();
    EXPECT_TRUE(engine->login("op1", "Nueva-clave-1").ok);

    ChangePasswordDialog no_session(engine.get());
    // The session ends after this dialog was created, so the engine's answer depends on the state
    // at the moment of the change and not at construction.
    engine->logout();
    no_session.current_field()->setText("Nueva-clave-1");
    no_session.new_field()->setText("Otra-clave-22");
    no_session.confirm_field()->setText("Otra-clave-22");
    no_session.apply_change();
    EXPECT_EQ(no_session.message_line()->text(), "No hay una sesión iniciada.");
}

TEST_F(ChangePasswordDialogTest, ForcedModeHoldsUntilSuccess) {
    build();
    ASSERT_TRUE(engine->login("must", PW_OP).ok);
    // The second argument selects forced mode, in which the dialog has no Cancelar and its button
    // box holds a single button.
    ChangePasswordDialog dialog(engine.get(), true);
    dialog.show();
    EXPECT_EQ(find_button(&dialog, "Cancelar"), nullptr);
    EXPECT_EQ(dialog.findChild<QDialogButtonBox*>()->buttons().size(), 1);
    auto* warning = dialog.findChild<QLabel*>("forced_warning");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->text(), "Debes cambiar tu contraseña antes de continuar.");
    EXPECT_TRUE(warning->font().bold());
    EXPECT_TRUE(warning->styleSheet().contains("#9a6a00"));
    test::shot(&dialog, "forced_password");
    // Three ways out are tried in turn: the Escape key, closing the window and a direct reject().
    // Each must leave the dialog open, because blocking just one would let the user skip the
    // change.
    press(dialog.current_field(), Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    dialog.close();
    EXPECT_TRUE(dialog.isVisible());
    dialog.reject();
    EXPECT_TRUE(dialog.isVisible());
    dialog.current_field()->setText(PW_OP);
    dialog.new_field()->setText("Nueva-clave-1");
    dialog.confirm_field()->setText("Nueva-clave-1");
    dialog.change_button()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // Separates the two ways a forced dialog can end: here the password was changed, so
    // session_ended() must be false.
    EXPECT_FALSE(dialog.session_ended());
    // The fallback is true, so a missing entry would fail this check just like a flag that is
    // still set.
    EXPECT_FALSE(engine->current_user()->value("must_change_password", true));
}

TEST_F(ChangePasswordDialogTest, ForcedModeGivesWayWhenTheSessionEnds) {
    build(Json{{"session_timeout_minutes", 1}});
    ASSERT_TRUE(engine->login("must", PW_OP).ok);
    ChangePasswordDialog dialog(engine.get(), true);
    dialog.show();
    // Leaves something in a password field, so the clearing at the end can be observed.
    dialog.current_field()->setText(PW_OP);
    // Two minutes exceed the timeout of one minute. Moving the clock does not end the session by
    // itself; the check that follows does.
    advance(std::chrono::minutes(2));
    engine->check_session();  // the idle limit ends the session
    EXPECT_FALSE(engine->current_user());
    EXPECT_FALSE(dialog.isVisible());
    // Without a session there is no password to change, so the dialog that refuses reject() from
    // the user now closes as rejected. A caller tells this from other outcomes by session_ended().
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(dialog.session_ended());
    EXPECT_TRUE(dialog.current_field()->text().isEmpty());
}

}  // namespace
}  // namespace orva
