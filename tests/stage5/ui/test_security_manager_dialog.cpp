// Security manager and its editors. Studio mode: window, tabs and tables, the policy clamp,
// Cancel leaving the block JSON-equal, the save-refusal table (security x login x users x
// administrator x administrator role), the role-delete cascade, duplicate and reserved
// names refused while the editor is open, the user editor's checks in order, password
// fields that keep or replace the hash, the role and screen-access editors. Runtime mode
// on the real engine and store: unlock acts at once even after Cancel, restore ends
// Accepted with the file's block back, every engine command re-checks "MANAGE_USERS", and
// an ended session closes the dialog with its open editor. No engine: no runtime buttons.
#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <set>

#include "core/base/coerce.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/modal_driver.h"
#include "designer/dialogs/secret_line_edit.h"
#include "designer/dialogs/table_kit.h"
#include "stage5/model/security_model.h"
#include "stage5/ui/security_manager_dialog.h"
#include "tests/stage5/ui/security_dialog_fixture.h"
#include "tests/support/dialogs/shot.h"
#include "tests/support/signal_recorder.h"

namespace orva {
namespace {

using test::PW_ADMIN;
using test::PW_OP;

// Drives the security manager and its three editors as a user would and compares the widgets, the
// recorded prompts and the resulting JSON. The manager edits a working copy, read through
// settings(), and the tests check that project.security_settings changes when save or restore
// succeeds and stays as it was otherwise. Modal editors are handled by a ModalDriver created
// before the command that opens them; its callback fills the fields and closes the editor. Runtime
// tests first build the engine, log in and copy the effective settings into the project, and only
// then create the dialog.
QStringList row_texts(const QTableWidget* table, int row) {
    QStringList cells;
    for (int column = 0; column < table->columnCount(); ++column) cells.append(table->item(row, column)->text());
    return cells;
}

// Returns the first row whose cell text equals the given text exactly, or -1 when there is none.
// Callers look rows up by user name in column 0 or by role id in column 1, so the tests don't
// depend on the sort order.
int row_of(const QTableWidget* table, int column, const QString& text) {
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, column) && table->item(row, column)->text() == text) return row;
    return -1;
}

// Keeps the order of the block, so callers can compare whole lists or rely on a position, as with
// the renamed first user.
std::vector<std::string> user_names(const Json& settings) {
    std::vector<std::string> names;
    for (const Json& user : settings["users"]) names.push_back(user["username"].get<std::string>());
    return names;
}

// Finds the entry by the id in its UserRole data, since the visible text also holds the label. An
// id that is not in the list changes nothing and reports nothing.
void tick(QListWidget* list, const QString& id, bool on = true) {
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->data(Qt::UserRole).toString() == id)
            list->item(row)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// Studio mode: the project of the fixture with two screens and screen access.
class SecurityManagerDialogTest : public test::SecurityDialogTest {
protected:
    SecurityManagerDialogTest() {
        // The screens come first because the ids returned here are the keys of the screen_roles
        // object below. One screen gets a single role and the other gets two, so deleting
        // ROLE_OPERATOR later empties one list and shortens the other.
        proceso = project.add_screen("Proceso");
        alarmas = project.add_screen("Alarmas");
        Json settings = test::secured_settings();
        settings["screen_roles"] = Json{{proceso, Json::array({"ROLE_OPERATOR"})},
                                        {alarmas, Json::array({"ROLE_OPERATOR", "ROLE_SUPERVISOR"})}};
        project.security_settings = normalize_security_settings(settings);
    }
    // Copies the newest prompt of one kind into last_call and returns its address, or null when
    // there was none. The copy is needed because the list it comes from is local. The next
    // successful call overwrites it, so tests assert on last(kind) first and then read last_call.
    const test::RecordingPrompts::Call* last(const char* kind) {
        const auto calls = prompts.of(kind);
        if (calls.empty()) return nullptr;
        last_call = calls.back();
        return &last_call;
    }
    std::string proceso, alarmas;
    test::RecordingPrompts::Call last_call;
};

// Needs neither a project nor an engine: the user editor takes the settings block directly, and
// the tests change this member to set the password policy.
class UserEditDialogTest : public test::DialogTest {
protected:
    Json settings = normalize_security_settings(test::secured_settings());
};
class RoleEditDialogTest : public test::DialogTest {};
class ScreenRolesDialogTest : public test::DialogTest {};

TEST_F(SecurityManagerDialogTest, WindowTabsAndTables) {
    // Built with the project alone, which is studio mode, so the restore and unlock accessors must
    // return null further down.
    SecurityManagerDialog dialog(&project);
    EXPECT_EQ(dialog.windowTitle(), "Usuarios, Roles y Seguridad");
    EXPECT_EQ(dialog.size(), QSize(1150, 760));
    ASSERT_EQ(dialog.tabs()->count(), 4);
    const QStringList tabs{"Política", "Roles", "Usuarios", "Pantallas"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dialog.tabs()->tabText(i), tabs[i]);
        EXPECT_FALSE(dialog.tabs()->tabIcon(i).isNull());
    }
    EXPECT_EQ(dialog.restore_button(), nullptr);
    EXPECT_EQ(dialog.unlock_button(), nullptr);
    EXPECT_EQ(find_button(&dialog, "Desbloquear usuario"), nullptr);

    // The policy form: its labels in order.
    auto* form = dialog.tabs()->widget(0)->findChild<QFormLayout*>();
    ASSERT_TRUE(form);
    const QStringList labels{"Seguridad habilitada", "Requerir login", "Permitir invitado solo lectura",
                             "Timeout de sesión", "Bloquear tras fallos", "Duración bloqueo", "Mínimo contraseña",
                             "Exigir mayúscula", "Exigir minúscula", "Exigir número", "Exigir especial",
                             "Usuario sugerido al login"};
    // The assertion stops the test on a different row count, which keeps labels[row] within its
    // bounds in the loop.
    ASSERT_EQ(form->rowCount(), labels.size());
    for (int row = 0; row < form->rowCount(); ++row) {
        SCOPED_TRACE(row);
        auto* label = qobject_cast<QLabel*>(form->itemAt(row, QFormLayout::LabelRole)->widget());
        ASSERT_TRUE(label);
        EXPECT_EQ(label->text(), labels[row]);
    }
    EXPECT_EQ(dialog.policy_spin("session_timeout_minutes")->suffix(), " min");

    QTableWidget* roles = dialog.role_table();
    EXPECT_EQ(roles->horizontalHeaderItem(3)->text(), "Enabled");
    EXPECT_EQ(row_texts(roles, row_of(roles, 1, "ROLE_ADMIN")),
              QStringList({"Administrador", "ROLE_ADMIN", "16", "Sí"}));
    QTableWidget* users = dialog.user_table();
    const QStringList user_headers{"Usuario", "Nombre", "Roles", "Enabled", "Cambiar password"};
    for (int column = 0; column < 5; ++column) EXPECT_EQ(users->horizontalHeaderItem(column)->text(), user_headers[column]);
    EXPECT_EQ(row_texts(users, row_of(users, 0, "op1")), QStringList({"op1", "op1 display", "Operador", "Sí", "No"}));
    // mid(3) keeps the last two columns, enabled and must change password. The user "off" gives No
    // and No, while "must" gives Sí and Sí, so the two flags are told apart from op1's Sí and No.
    EXPECT_EQ(row_texts(users, row_of(users, 0, "off")).mid(3), QStringList({"No", "No"}));
    EXPECT_EQ(row_texts(users, row_of(users, 0, "must")).mid(3), QStringList({"Sí", "Sí"}));
    // Each cell carries the user's id.
    const int op_row = row_of(users, 0, "op1");
    const std::string op_id = project.security_settings["users"][0]["user_id"].get<std::string>();
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(users->item(op_row, column)->data(Qt::UserRole).toString(), QString::fromStdString(op_id));
    // The tables are read-only views: changes go through the editors, which do the checks.
    EXPECT_FALSE(users->item(0, 0)->flags() & Qt::ItemIsEditable);

    QTableWidget* screens = dialog.screen_table();
    ASSERT_EQ(screens->rowCount(), static_cast<int>(project.screens.size()));
    int row = 0;
    for (const auto& entry : project.screens) {
        SCOPED_TRACE(entry.first);
        const QString expected = entry.first == proceso   ? QStringLiteral("Operador")
                                 : entry.first == alarmas ? QStringLiteral("Operador, Supervisor")
                                                          : QStringLiteral("Todos");
        EXPECT_EQ(row_texts(screens, row++), QStringList({QString::fromStdString(entry.first), expected}));
    }
    for (int i = 0; i < 4; ++i) {
        // The tab has to be current before the picture is taken, so that each image shows its own
        // page.
        dialog.tabs()->setCurrentIndex(i);
        test::shot(&dialog, QStringLiteral("security_manager_%1").arg(i == 0   ? "policy"
                                                                       : i == 1 ? "roles"
                                                                       : i == 2 ? "users"
                                                                                : "screens"));
    }
}

TEST_F(SecurityManagerDialogTest, PolicyValuesAreClampedAndSaved) {
    // Each of the four numbers lies above the upper limit of its spin box: 2000 becomes 1440, 99
    // becomes 50, 5000 becomes 1440 and 500 becomes 128. They are written straight into the
    // project's block, so it is loading the dialog that has to clamp them.
    project.security_settings["session_timeout_minutes"] = 2000;
    project.security_settings["lockout_after_failures"] = 99;
    project.security_settings["lockout_minutes"] = 5000;
    project.security_settings["min_password_length"] = 500;
    // The blanks around the name must be gone after the save, which leaves "op1".
    project.security_settings["default_login_user"] = "  op1 ";
    SecurityManagerDialog dialog(&project);
    struct Case {
        const char* key;
        int shown;
    };
    const std::vector<Case> cases{{"session_timeout_minutes", 1440},
                                  {"lockout_after_failures", 50},
                                  {"lockout_minutes", 1440},
                                  {"min_password_length", 128}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(dialog.policy_spin(c.key)->value(), c.shown);
    }
    dialog.policy_box("require_digit")->setChecked(true);
    dialog.policy_box("allow_guest_view")->setChecked(true);
    dialog.save();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    // The spin boxes were not touched, yet the block now holds the clamped numbers: save writes
    // what the widgets show and not what was loaded.
    for (const Case& c : cases) EXPECT_EQ(project.security_settings[c.key], c.shown);
    EXPECT_EQ(project.security_settings["default_login_user"], "op1");
    EXPECT_EQ(project.security_settings["require_digit"], true);
    EXPECT_EQ(project.security_settings["allow_guest_view"], true);
}

TEST_F(SecurityManagerDialogTest, CancelLeavesTheBlockEqual) {
    // A full copy of the JSON value, so later edits of the project's block cannot change it too.
    const Json before = project.security_settings;
    SecurityManagerDialog dialog(&project);
    dialog.show();
    test::SignalRecorder<> changed(&dialog, &SecurityManagerDialog::changed);
    dialog.policy_box("enabled")->setChecked(false);
    dialog.policy_spin("min_password_length")->setValue(20);
    dialog.default_user_field()->setText("admin");
    {
        // Accepts the new role with its default entries, which is enough to add one role to the
        // working copy.
        ModalDriver add([](QWidget* modal) { qobject_cast<QDialog*>(modal)->accept(); });
        dialog.add_role();
    }
    dialog.user_table()->selectRow(0);
    // Deleting asks for confirmation first. The test sets no answer, so it relies on the recorder
    // agreeing by default; the user count below would not drop otherwise.
    dialog.delete_user();
    dialog.screen_table()->selectRow(row_of(dialog.screen_table(), 0, QString::fromStdString(proceso)));
    {
        ModalDriver untick([](QWidget* modal) {
            auto* editor = qobject_cast<ScreenRolesDialog*>(modal);
            tick(editor->role_list(), "ROLE_OPERATOR", false);
            editor->accept();
        });
        dialog.edit_screen_roles();
    }
    // Shows that the edits did reach the working copy. Without these two checks, the equality
    // after Cancel would also hold if the commands had done nothing.
    EXPECT_EQ(dialog.settings()["roles"].size(), before["roles"].size() + 1);
    EXPECT_EQ(dialog.settings()["users"].size(), before["users"].size() - 1);
    dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(project.security_settings, before);
    // Listeners must not hear of a cancelled edit.
    EXPECT_EQ(changed.count(), 0u);
}

// Security on/off x require_login x users none/some x administrator enabled/disabled x
// administrator role enabled/disabled.
TEST_F(SecurityManagerDialogTest, SaveRefusalTable) {
    const QString login_warning = "La seguridad exige login, pero no hay usuarios.";
    const QString admin_warning =
        "Debe existir al menos un usuario habilitado con permiso MANAGE_USERS para evitar bloquear la administración.";
    // Five yes/no conditions give 32 combinations, one bit each. Of these 18 are saved: the 16
    // with security off, and 2 with security on and a usable administrator. 4 give the login
    // warning and 10 the administrator warning.
    for (int mask = 0; mask < 32; ++mask) {
        const bool enabled = mask & 1, login = mask & 2, some = mask & 4, admin_on = mask & 8, role_on = mask & 16;
        SCOPED_TRACE(testing::Message() << "enabled=" << enabled << " login=" << login << " users=" << some
                                        << " admin=" << admin_on << " admin_role=" << role_on);
        Json settings = test::secured_settings();
        settings["enabled"] = enabled;
        settings["require_login"] = login;
        // When there are users, op1 is enabled in each case but holds just the operator role, so
        // it does not count as an administrator. With mask 7 the admin user is disabled and the
        // save is refused although op1 could log in.
        settings["users"] = some ? Json::array({test::make_user("admin", PW_ADMIN, {"ROLE_ADMIN"}, admin_on),
                                                test::make_user("op1", PW_OP, {"ROLE_OPERATOR"})})
                                 : Json::array();
        settings = normalize_security_settings(settings);
        for (Json& role : settings["roles"])
            if (role["role_id"] == "ROLE_ADMIN") role["enabled"] = role_on;
        project.security_settings = settings;
        // The recorder is shared by all rounds, so it is emptied here to let the warning count
        // below apply to this combination alone.
        prompts.calls.clear();

        SecurityManagerDialog dialog(&project);
        test::SignalRecorder<> changed(&dialog, &SecurityManagerDialog::changed);
        // Starts on the policy tab so that the jump to the users tab after the login warning can
        // be seen.
        dialog.tabs()->setCurrentIndex(0);
        dialog.save();

        QString expected;
        // The order matters, because a block without users fits both conditions. Mask 3 (enabled,
        // login required, no users) must give the login warning, while mask 1 (no login required)
        // falls through to the administrator warning.
        if (enabled && login && !some)
            expected = login_warning;
        else if (enabled && !(some && admin_on && role_on))
            expected = admin_warning;
        const auto warnings = prompts.of("warning");
        if (expected.isEmpty()) {
            EXPECT_TRUE(warnings.empty());
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(changed.count(), 1u);
            // The accepted block is compared in normalised form, while a refused save must leave
            // the project's block exactly as it was put in.
            EXPECT_EQ(project.security_settings, normalize_security_settings(settings));
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].title, "Seguridad");
            EXPECT_EQ(warnings[0].text, expected);
            // The dialog is never shown here, and 0 is its initial result, so a refusal means that
            // save did not finish it.
            EXPECT_EQ(dialog.result(), 0);
            EXPECT_EQ(changed.count(), 0u);
            EXPECT_EQ(project.security_settings, settings);
            // Index 2 is the users tab, where the missing users can be added; the administrator
            // warning leaves the policy tab in front.
            EXPECT_EQ(dialog.tabs()->currentIndex(), expected == login_warning ? 2 : 0);
        }
    }
}

TEST_F(SecurityManagerDialogTest, RoleDeleteCascadesAndRoleAdminStays) {
    SecurityManagerDialog dialog(&project);
    const std::size_t role_count = dialog.settings()["roles"].size();
    // Selects the row by role id, since the delete command works on the current row. A false
    // return would mean that the role is not in the table.
    ASSERT_TRUE(reselect_id(dialog.role_table(), 1, "ROLE_ADMIN"));
    dialog.delete_role();
    ASSERT_TRUE(last("warning"));
    EXPECT_EQ(last_call.title, "Rol");
    EXPECT_EQ(last_call.text, "ROLE_ADMIN no se puede eliminar.");
    // ROLE_ADMIN is refused before the confirmation, so no question may have been asked.
    EXPECT_TRUE(prompts.of("question").empty());

    ASSERT_TRUE(reselect_id(dialog.role_table(), 1, "ROLE_OPERATOR"));
    // Answers no first and yes second to the same question. The role stays selected between the
    // two calls, so the second needs no new selection.
    prompts.answer_question = false;
    dialog.delete_role();
    EXPECT_EQ(dialog.settings()["roles"].size(), role_count);
    prompts.answer_question = true;
    dialog.delete_role();
    ASSERT_TRUE(last("question"));
    EXPECT_EQ(last_call.title, "Eliminar rol");
    EXPECT_EQ(last_call.text, "¿Eliminar el rol 'Operador'?");
    EXPECT_EQ(dialog.settings()["roles"].size(), role_count - 1);
    EXPECT_EQ(row_of(dialog.role_table(), 1, "ROLE_OPERATOR"), -1);
    // The role must also leave the users that hold it, or they would keep an id that no longer
    // names a role.
    for (const Json& user : dialog.settings()["users"])
        for (const Json& role : user["roles"]) EXPECT_NE(role, "ROLE_OPERATOR");
    QTableWidget* users = dialog.user_table();
    // The operator role was op1's only one, so the cell is now empty. The user stays in the list
    // and is not deleted along with the role.
    EXPECT_EQ(users->item(row_of(users, 0, "op1"), 2)->text(), "");
    EXPECT_EQ(users->item(row_of(users, 0, "sup"), 2)->text(), "Supervisor");
    EXPECT_EQ(dialog.settings()["screen_roles"][proceso], Json::array());
    EXPECT_EQ(dialog.settings()["screen_roles"][alarmas], Json::array({"ROLE_SUPERVISOR"}));
    QTableWidget* screens = dialog.screen_table();
    EXPECT_EQ(screens->item(row_of(screens, 0, QString::fromStdString(proceso)), 1)->text(), "Todos");
    EXPECT_EQ(screens->item(row_of(screens, 0, QString::fromStdString(alarmas)), 1)->text(), "Supervisor");
}

TEST_F(SecurityManagerDialogTest, RoleEditReplacesTheRoleById) {
    SecurityManagerDialog dialog(&project);
    ASSERT_TRUE(reselect_id(dialog.role_table(), 1, "ROLE_VIEWER"));
    // The driver is set before the double click is emitted, because the editor opens and closes
    // inside that signal.
    ModalDriver drive([](QWidget* modal) {
        auto* editor = qobject_cast<RoleEditDialog*>(modal);
        editor->name_field()->setText("  Visitante ");
        tick(editor->permission_list(), "ALARM_ACK");
        editor->accept();
    });
    // A double click on a row runs the edit command.
    Q_EMIT dialog.role_table()->cellDoubleClicked(dialog.role_table()->currentRow(), 0);
    ASSERT_TRUE(drive.fired());
    // Looks the row up by id because the name has changed. The new name must appear without its
    // blanks, under the same role id.
    const int row = row_of(dialog.role_table(), 1, "ROLE_VIEWER");
    ASSERT_GE(row, 0);
    EXPECT_EQ(row_texts(dialog.role_table(), row), QStringList({"Visitante", "ROLE_VIEWER", "5", "Sí"}));
}

TEST_F(SecurityManagerDialogTest, DuplicateNamesAreRefusedWhileTheEditorIsOpen) {
    SecurityManagerDialog dialog(&project);
    dialog.show();
    const std::size_t before = dialog.settings()["users"].size();
    // Recorded inside the callback, since the editor has closed by the time add_user returns and
    // could not be asked then.
    bool still_open = false;
    QString kept_password;
    ModalDriver add([&](QWidget* modal) {
        auto* editor = qobject_cast<UserEditDialog*>(modal);
        // Differs from the existing "admin" by case and blanks, and must still count as the same
        // name.
        editor->username_field()->setText(" ADMIN ");
        tick(editor->role_list(), "ROLE_OPERATOR");
        editor->password_field()->setText("Clave-nueva-1");
        editor->confirm_field()->setText("Clave-nueva-1");
        editor->accept();
        still_open = editor->isVisible();
        kept_password = editor->password_field()->text();
        // After the refusal the editor is still open, so the callback has to close it for add_user
        // to return. Rejecting also makes sure that no user is added.
        editor->reject();
    });
    dialog.add_user();
    ASSERT_TRUE(add.fired());
    EXPECT_TRUE(still_open);
    EXPECT_EQ(kept_password, "Clave-nueva-1");
    ASSERT_TRUE(last("warning"));
    EXPECT_EQ(last_call.title, "Usuario");
    EXPECT_EQ(last_call.text, "Ya existe un usuario con ese nombre.");
    EXPECT_EQ(dialog.settings()["users"].size(), before);

    dialog.user_table()->selectRow(row_of(dialog.user_table(), 0, "op1"));
    ModalDriver edit([&](QWidget* modal) {
        auto* editor = qobject_cast<UserEditDialog*>(modal);
        // Clashes with the user "sup", again in another case. The editing message says "otro
        // usuario", unlike the one for a new user.
        editor->username_field()->setText("Sup");
        editor->accept();
        still_open = editor->isVisible();
        editor->username_field()->setText("OP1");  // its own name in another case
        editor->accept();
    });
    dialog.edit_user();
    EXPECT_TRUE(still_open);
    EXPECT_EQ(prompts.of("warning").back().text, "Ya existe otro usuario con ese nombre.");
    // The edit replaced the user in place, so the new spelling stands first, where op1 was. The
    // user's own old name must not count as a duplicate.
    EXPECT_EQ(user_names(dialog.settings())[0], "OP1");
}

TEST_F(SecurityManagerDialogTest, AddEditAndDeleteUsers) {
    SecurityManagerDialog dialog(&project);
    dialog.show();
    ModalDriver add([](QWidget* modal) {
        auto* editor = qobject_cast<UserEditDialog*>(modal);
        editor->username_field()->setText("nuevo");
        tick(editor->role_list(), "ROLE_VIEWER");
        editor->password_field()->setText("Clave-nueva-1");
        editor->confirm_field()->setText("Clave-nueva-1");
        editor->accept();
    });
    dialog.add_user();
    ASSERT_TRUE(add.fired());
    const Json& added = dialog.settings()["users"].back();
    EXPECT_EQ(added["username"], "nuevo");
    // The working copy stores a hash, a salt and an iteration count, so the typed password is
    // checked by hashing it again with these values.
    EXPECT_TRUE(verify_password("Clave-nueva-1", added["password_hash"], added["password_salt"],
                                added["password_iterations"]));
    QTableWidget* users = dialog.user_table();
    // No display name was entered, so the user name appears in both columns. The two Sí come from
    // the boxes that a new user starts with.
    EXPECT_EQ(row_texts(users, row_of(users, 0, "nuevo")), QStringList({"nuevo", "nuevo", "Solo lectura", "Sí", "Sí"}));

    users->selectRow(row_of(users, 0, "sup"));
    prompts.answer_question = true;
    dialog.delete_user();
    ASSERT_TRUE(last("question"));
    EXPECT_EQ(last_call.title, "Eliminar usuario");
    EXPECT_EQ(last_call.text, "¿Eliminar 'sup'?");
    EXPECT_EQ(row_of(users, 0, "sup"), -1);
    // Without a current row the commands do nothing.
    users->setCurrentCell(-1, -1);
    // Counted after the current cell was cleared, so the comparison covers just the two calls made
    // without a selected user.
    const std::size_t count = dialog.settings()["users"].size();
    dialog.delete_user();
    dialog.edit_user();
    EXPECT_EQ(dialog.settings()["users"].size(), count);
}

TEST_F(SecurityManagerDialogTest, ScreenAccessEditsTheWorkingCopy) {
    SecurityManagerDialog dialog(&project);
    dialog.show();
    // The row index is used again after the edit, so refreshing the table must leave the screens
    // in the same order.
    const int row = row_of(dialog.screen_table(), 0, QString::fromStdString(alarmas));
    dialog.screen_table()->selectRow(row);
    ModalDriver drive([](QWidget* modal) {
        auto* editor = qobject_cast<ScreenRolesDialog*>(modal);
        // Unticking both roles gives an empty list, which means access for everyone and not for
        // nobody.
        tick(editor->role_list(), "ROLE_OPERATOR", false);
        tick(editor->role_list(), "ROLE_SUPERVISOR", false);
        editor->accept();
    });
    dialog.edit_screen_roles();
    ASSERT_TRUE(drive.fired());
    EXPECT_EQ(dialog.screen_table()->item(row, 1)->text(), "Todos");
    // The table already shows the change, but the project still holds both roles until save runs.
    EXPECT_EQ(project.security_settings["screen_roles"][alarmas].size(), 2u);
    dialog.save();
    EXPECT_EQ(project.security_settings["screen_roles"][alarmas], Json::array());
}

TEST_F(SecurityManagerDialogTest, RuntimeButtonsOnlyWithAnEngine) {
    // Asks for runtime mode but passes no engine, so there is nothing that could unlock or restore
    // and the buttons are not created.
    SecurityManagerDialog without(&project, nullptr, true);
    EXPECT_EQ(without.restore_button(), nullptr);
    EXPECT_EQ(find_button(&without, "Restaurar seguridad del proyecto"), nullptr);
    EXPECT_EQ(find_button(&without, "Desbloquear usuario"), nullptr);
    build();
    // An engine alone is not enough either: with the runtime flag false the buttons stay away.
    // Both conditions together are needed, as the third dialog shows.
    SecurityManagerDialog studio(&project, engine.get(), false);
    EXPECT_EQ(find_button(&studio, "Desbloquear usuario"), nullptr);
    SecurityManagerDialog runtime(&project, engine.get(), true);
    ASSERT_TRUE(runtime.restore_button());
    EXPECT_EQ(runtime.restore_button()->text(), "Restaurar seguridad del proyecto");
    EXPECT_EQ(runtime.restore_button()->toolTip(),
              "Descarta la configuración local de usuarios/roles de Runtime y vuelve a la seguridad contenida en el "
              "archivo RUZI.");
    EXPECT_FALSE(runtime.restore_button()->icon().isNull());
    ASSERT_TRUE(runtime.unlock_button());
    EXPECT_EQ(runtime.unlock_button()->text(), "Desbloquear usuario");
}

TEST_F(SecurityManagerDialogTest, UnlockActsAtOnceEvenAfterCancel) {
    // With a limit of one failure, the single wrong login below already locks op1.
    build(Json{{"lockout_after_failures", 1}});
    EXPECT_FALSE(engine->login("op1", "Mala-clave").ok);
    ASSERT_GT(engine->store()->auth_state("op1").locked_until, 0.0);
    ASSERT_TRUE(engine->login("admin", PW_ADMIN).ok);
    // The dialog edits the project's block, so the engine's effective settings are copied in
    // before it opens. The same step precedes the other runtime dialogs that edit users.
    project.security_settings = engine->effective_settings_for_admin();
    const Json before = project.security_settings;
    const int rows_before = static_cast<int>(audit->query(1000, nullptr).size());

    SecurityManagerDialog dialog(&project, engine.get(), true);
    dialog.show();
    dialog.tabs()->setCurrentIndex(2);
    // Clears the selection to reach the branch without a user. This try goes through the button
    // and the later one calls the method, so the button's connection is covered too.
    dialog.user_table()->setCurrentCell(-1, -1);
    dialog.unlock_button()->click();
    ASSERT_TRUE(last("warning"));
    EXPECT_EQ(last_call.title, "Desbloquear usuario");
    EXPECT_EQ(last_call.text, "Selecciona primero un usuario.");

    dialog.user_table()->selectRow(row_of(dialog.user_table(), 0, "op1"));
    test::shot(&dialog, "security_manager_users_runtime");
    dialog.unlock_user();
    ASSERT_TRUE(last("information"));
    EXPECT_EQ(last_call.title, "Desbloquear usuario");
    EXPECT_EQ(last_call.text, "La cuenta 'op1' quedó desbloqueada.");
    // Cancel drops the working copy, but the unlock went straight to the engine's store and must
    // stay in force.
    dialog.reject();
    const AuthState state = engine->store()->auth_state("op1");
    EXPECT_EQ(state.locked_until, 0.0);
    EXPECT_EQ(state.failed_attempts, 0);
    EXPECT_EQ(project.security_settings, before);
    // Kept as is: the unlock writes no audit record.
    EXPECT_EQ(static_cast<int>(audit->query(1000, nullptr).size()), rows_before);
}

TEST_F(SecurityManagerDialogTest, RestoreEndsAcceptedWithTheFilesBlock) {
    build();
    ASSERT_TRUE(engine->login("admin", PW_ADMIN).ok);
    // Builds local settings that differ from the project file by one more user. Saving them
    // through the engine creates the overlay that restore has to remove.
    Json overlay = engine->effective_settings_for_admin();
    overlay["users"].push_back(test::make_user("local", PW_OP, {"ROLE_OPERATOR"}));
    ASSERT_TRUE(engine->save_runtime_settings(overlay));
    ASSERT_TRUE(engine->store()->security_overlay());
    project.security_settings = engine->effective_settings_for_admin();

    SecurityManagerDialog dialog(&project, engine.get(), true);
    dialog.show();
    test::SignalRecorder<> changed(&dialog, &SecurityManagerDialog::changed);
    // A no keeps the dialog open and the overlay in place, so the loss of local users depends on
    // the answer.
    prompts.answer_question = false;
    dialog.restore_button()->click();
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_TRUE(engine->store()->security_overlay());
    prompts.answer_question = true;
    dialog.restore_project_security();
    ASSERT_TRUE(last("question"));
    EXPECT_EQ(last_call.title, "Restaurar seguridad");
    EXPECT_EQ(last_call.text,
              "¿Descartar los cambios locales de usuarios/roles realizados en este Runtime y volver a la configuración "
              "de seguridad contenida en el archivo RUZI?");
    // Restore finishes the dialog as accepted, so a caller that looks at the result takes it like
    // a save. restored_to_project() tells the two apart.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.restored_to_project());
    EXPECT_EQ(changed.count(), 1u);
    EXPECT_FALSE(engine->store()->security_overlay());
    // The five users of the project file in their order; "local" existed only in the overlay and
    // must be gone.
    const std::vector<std::string> file_users{"op1", "admin", "sup", "off", "must"};
    EXPECT_EQ(user_names(project.security_settings), file_users);
    EXPECT_EQ(project.security_settings, normalize_security_settings(engine->settings()));
    // The working copy is replaced as well, so settings() cannot hand back the discarded users
    // afterwards.
    EXPECT_EQ(dialog.settings(), project.security_settings);
}

// A session without "MANAGE_USERS" (the right was checked only when the dialog opened):
// Save, unlock and restore are each denied and change nothing.
TEST_F(SecurityManagerDialogTest, EngineCommandsRecheckManageUsers) {
    build(Json{{"lockout_after_failures", 1}});
    // Locks "sup" so that an unlock would have something to change. Otherwise the check at the end
    // could not tell a denied unlock from a successful one.
    EXPECT_FALSE(engine->login("sup", "Mala-clave").ok);
    ASSERT_TRUE(engine->login("admin", PW_ADMIN).ok);
    // Creates an overlay for the same reason: a restore that went through would delete it.
    ASSERT_TRUE(engine->save_runtime_settings(engine->effective_settings_for_admin()));
    project.security_settings = engine->effective_settings_for_admin();
    SecurityManagerDialog dialog(&project, engine.get(), true);
    dialog.show();
    // The administrator's role loses the right while the dialog is open.
    Json weaker = engine->settings();
    for (Json& role : weaker["roles"])
        if (role["role_id"] == "ROLE_ADMIN") role["permissions"] = Json::array({"SCREEN_VIEW"});
    ASSERT_TRUE(engine->configure(weaker));
    // The session must still be alive after the new configuration. The denials below then come
    // from the missing permission and not from an ended login.
    ASSERT_TRUE(engine->current_user());
    ASSERT_FALSE(engine->can("MANAGE_USERS"));
    const Json before = project.security_settings;
    test::SignalRecorder<> changed(&dialog, &SecurityManagerDialog::changed);

    // Changes a value first, so that a save that slipped through would show up in the project's
    // block.
    dialog.policy_spin("min_password_length")->setValue(30);
    dialog.save();
    dialog.user_table()->selectRow(row_of(dialog.user_table(), 0, "sup"));
    dialog.unlock_user();
    dialog.restore_project_security();

    // One denial for each of the three commands. As no prompt was recorded, restore checks the
    // permission before it asks its question.
    EXPECT_EQ(rows_of("ACCESS_DENIED"), 3);
    for (const Json& row : audit->query(10, Json{{"action_type", "ACCESS_DENIED"}}))
        EXPECT_EQ(row["description"], "Permiso denegado: MANAGE_USERS");
    EXPECT_TRUE(prompts.calls.empty());  // no question, no message
    EXPECT_EQ(dialog.result(), 0);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(changed.count(), 0u);
    EXPECT_EQ(project.security_settings, before);
    EXPECT_GT(engine->store()->auth_state("sup").locked_until, 0.0);
    EXPECT_TRUE(engine->store()->security_overlay());
}

TEST_F(SecurityManagerDialogTest, EndedSessionClosesTheDialogAndItsEditor) {
    // A timeout of one minute lets the two-minute jump of the test clock end the session without
    // waiting.
    build(Json{{"session_timeout_minutes", 1}});
    ASSERT_TRUE(engine->login("admin", PW_ADMIN).ok);
    project.security_settings = engine->effective_settings_for_admin();
    const Json before = project.security_settings;
    SecurityManagerDialog dialog(&project, engine.get(), true);
    dialog.show();
    bool editor_closed = false;
    ModalDriver drive([&](QWidget* modal) {
        auto* editor = qobject_cast<UserEditDialog*>(modal);
        editor->username_field()->setText("intruso");
        tick(editor->role_list(), "ROLE_ADMIN");
        editor->password_field()->setText("Clave-nueva-1");
        editor->confirm_field()->setText("Clave-nueva-1");
        advance(std::chrono::minutes(2));
        // Runs while add_user is still waiting for its editor, so the end of the session has to
        // close the inner dialog as well as the manager. If the editor stayed open, add_user could
        // not return.
        engine->check_session();
        // Read inside the callback while the editor still exists. The rejected result matters as
        // much as the hiding, because an accepted editor would add the user.
        editor_closed = !editor->isVisible() && editor->result() == QDialog::Rejected;
    });
    dialog.add_user();
    ASSERT_TRUE(drive.fired());
    EXPECT_TRUE(editor_closed);
    EXPECT_FALSE(engine->current_user());
    EXPECT_TRUE(dialog.session_ended());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The form was filled in completely, but the new name must not reach even the working copy.
    EXPECT_EQ(user_names(dialog.settings()), user_names(before));
    // Nothing runs any more.
    dialog.save();
    // A call to save after the session has ended must leave the project untouched.
    EXPECT_EQ(project.security_settings, before);
}

// ---- editors ------------------------------------------------------------------------------

TEST_F(UserEditDialogTest, ChecksInOrder) {
    struct Case {
        const char* name;
        const char* role;  // ticked role id, or ""
        const char* password;
        const char* confirm;
        const char* title;
        const char* message;
    };
    // Rows go from the first check to the last, and several would fail later checks too. "Guest"
    // has no role and no password, yet just the name is reported, which proves the order. Reserved
    // names match in any case, and the message quotes the name without outer blanks but with its
    // typed case. The last password, "abcdefg", has 7 characters, no capital and no digit, so it
    // breaks three rules that appear together, one per line.
    const std::vector<Case> cases{
        {"   ", "ROLE_OPERATOR", "Clave-larga-1", "Clave-larga-1", "Usuario", "El usuario no puede quedar vacío."},
        {" system ", "ROLE_OPERATOR", "Clave-larga-1", "Clave-larga-1", "Usuario",
         "El nombre de usuario 'system' está reservado."},
        {"Guest", "", "", "", "Usuario", "El nombre de usuario 'Guest' está reservado."},
        {"OPERADOR", "", "", "", "Usuario", "El nombre de usuario 'OPERADOR' está reservado."},
        {"nuevo", "", "", "", "Roles", "Asigna al menos un rol."},
        {"nuevo", "ROLE_OPERATOR", "", "", "Contraseña", "Debes definir una contraseña para el usuario nuevo."},
        {"nuevo", "ROLE_OPERATOR", "Clave-larga-1", "Clave-larga-2", "Contraseña", "Las contraseñas no coinciden."},
        {"nuevo", "ROLE_OPERATOR", "abcdefg", "abcdefg", "Contraseña",
         "La contraseña debe tener al menos 8 caracteres.\nDebe incluir al menos una mayúscula.\nDebe incluir al "
         "menos un número."},
    };
    // Turns on the two rules that the last row breaks besides the length. The earlier rows end
    // before the policy is looked at.
    settings["require_uppercase"] = true;
    settings["require_digit"] = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        prompts.calls.clear();
        // A fresh editor for each row, so no text or tick is carried over from the previous case.
        UserEditDialog editor(settings);
        editor.show();
        editor.username_field()->setText(QString::fromUtf8(c.name));
        if (*c.role) tick(editor.role_list(), c.role);
        editor.password_field()->setText(c.password);
        editor.confirm_field()->setText(c.confirm);
        editor.accept();
        const auto warnings = prompts.of("warning");
        // Exactly one warning: the checks stop at the first failure and do not report the
        // following ones.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].title, QString::fromUtf8(c.title));
        EXPECT_EQ(warnings[0].text, QString::fromUtf8(c.message));
        EXPECT_TRUE(editor.isVisible());
        EXPECT_EQ(editor.password_field()->text(), c.password);  // entries stay
    }
}

TEST_F(UserEditDialogTest, NewUserStartsTickedAndIsHashedOnceAtAccept) {
    UserEditDialog editor(settings);
    editor.show();
    EXPECT_EQ(editor.windowTitle(), "Nuevo usuario");
    EXPECT_EQ(editor.size(), QSize(600, 570));
    EXPECT_TRUE(editor.enabled_box()->isChecked());
    EXPECT_TRUE(editor.must_change_box()->isChecked());
    ASSERT_EQ(editor.role_list()->count(), static_cast<int>(settings["roles"].size()));
    // The entry shows the role's name, two blanks and the id in brackets. tick does not parse this
    // text but uses the id stored with the item.
    EXPECT_EQ(editor.role_list()->item(0)->text(), "Administrador  [ROLE_ADMIN]");
    for (SecretLineEdit* field : {editor.password_field(), editor.confirm_field()}) {
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(field->text().isEmpty());
    }
    editor.username_field()->setText(" nuevo ");
    editor.display_name_field()->setText("");
    tick(editor.role_list(), "ROLE_SUPERVISOR");
    tick(editor.role_list(), "ROLE_OPERATOR");
    editor.enabled_box()->setChecked(false);
    editor.password_field()->setText("Clave-nueva-1");
    editor.confirm_field()->setText("Clave-nueva-1");
    test::shot(&editor, "user_new");
    editor.accept();
    ASSERT_EQ(editor.result(), QDialog::Accepted);
    const Json user = editor.value();
    EXPECT_EQ(user["username"], "nuevo");
    // An empty display name falls back to the trimmed user name.
    EXPECT_EQ(user["display_name"], "nuevo");
    EXPECT_EQ(user["roles"], Json::array({"ROLE_SUPERVISOR", "ROLE_OPERATOR"}));
    EXPECT_EQ(user["enabled"], false);
    EXPECT_EQ(user["must_change_password"], true);
    EXPECT_EQ(user["password_iterations"], DEFAULT_PASSWORD_ITERATIONS);
    EXPECT_FALSE(user["password_changed_at"].get<std::string>().empty());
    EXPECT_TRUE(verify_password("Clave-nueva-1", user["password_hash"], user["password_salt"],
                                user["password_iterations"]));
    EXPECT_EQ(editor.value(), user);  // made once, at accept
    // The typed password is cleared once the hash has been made, so the closed dialog no longer
    // holds it in its field.
    EXPECT_TRUE(editor.password_field()->text().isEmpty());
}

TEST_F(UserEditDialogTest, PasswordFieldsKeepOrReplaceTheHash) {
    Json stored = settings["users"][0];  // op1
    // Gives the stored user a known change time, so that keeping it and resetting it to an empty
    // string can be told apart below.
    stored["password_changed_at"] = "2026-01-01T00:00:00+00:00";
    {
        UserEditDialog editor(settings, stored);
        EXPECT_EQ(editor.windowTitle(), "Editar usuario");
        EXPECT_TRUE(editor.password_field()->text().isEmpty());
        EXPECT_FALSE(editor.must_change_box()->isChecked());
        editor.display_name_field()->setText("  Operario 1 ");
        // Both password fields are empty, which means "keep" for an existing user, whereas a new
        // user is refused in the same state.
        editor.accept();
        ASSERT_EQ(editor.result(), QDialog::Accepted);
        const Json kept = editor.value();
        for (const char* key : {"user_id", "password_hash", "password_salt", "password_iterations",
                                "password_changed_at", "created_at"})
            EXPECT_EQ(kept[key], stored[key]) << key;
        EXPECT_EQ(kept["display_name"], "Operario 1");
    }
    UserEditDialog editor(settings, stored);
    editor.password_field()->setText("Clave-nueva-1");
    editor.confirm_field()->setText("Clave-nueva-1");
    editor.accept();
    ASSERT_EQ(editor.result(), QDialog::Accepted);
    const Json changed = editor.value();
    // A new salt is drawn for the new password, so neither old value may be carried over.
    EXPECT_NE(changed["password_salt"], stored["password_salt"]);
    EXPECT_NE(changed["password_hash"], stored["password_hash"]);
    EXPECT_EQ(changed["password_iterations"], DEFAULT_PASSWORD_ITERATIONS);
    // A password set by editing an existing user clears the change time, unlike a new user, whose
    // time is filled in. The id stays, so it is still the same user.
    EXPECT_EQ(changed["password_changed_at"], "");
    EXPECT_EQ(changed["user_id"], stored["user_id"]);
    EXPECT_TRUE(verify_password("Clave-nueva-1", changed["password_hash"], changed["password_salt"],
                                changed["password_iterations"]));
}

TEST_F(RoleEditDialogTest, NewAndExistingRoles) {
    RoleEditDialog fresh;
    EXPECT_EQ(fresh.windowTitle(), "Nuevo rol");
    EXPECT_EQ(fresh.size(), QSize(650, 650));
    EXPECT_EQ(fresh.name_field()->text(), "Nuevo rol");
    EXPECT_TRUE(fresh.enabled_box()->isChecked());
    // Read before any edit, to learn the generated id. Searching backwards from position 0 finds a
    // match just at the start, so the result 0 means that the id begins with "ROLE_".
    const Json made = fresh.value();
    EXPECT_EQ(made["role_id"].get<std::string>().rfind("ROLE_", 0), 0u);
    EXPECT_EQ(made["permissions"], Json::array());
    ASSERT_EQ(fresh.permission_list()->count(), static_cast<int>(PERMISSIONS.size()));
    for (std::size_t i = 0; i < PERMISSIONS.size(); ++i) {
        SCOPED_TRACE(PERMISSIONS[i].key);
        EXPECT_EQ(fresh.permission_list()->item(static_cast<int>(i))->text(),
                  QString::fromUtf8(PERMISSIONS[i].label) + "  [" + PERMISSIONS[i].key + "]");
        EXPECT_EQ(fresh.permission_list()->item(static_cast<int>(i))->checkState(), Qt::Unchecked);
    }
    // A name made of blanks becomes "Rol" in the value, so a role cannot end up without a name.
    fresh.name_field()->setText("   ");
    fresh.description_field()->setText("  Turno de noche ");
    fresh.enabled_box()->setChecked(false);
    tick(fresh.permission_list(), "TAG_WRITE");
    tick(fresh.permission_list(), "ALARM_ACK");
    test::shot(&fresh, "role_editor");
    const Json value = fresh.value();
    // The id is fixed when the dialog is created. If value() made a new one each time, users and
    // screens could not refer to the role reliably.
    EXPECT_EQ(value["role_id"], made["role_id"]);
    EXPECT_EQ(value["name"], "Rol");
    EXPECT_EQ(value["description"], "Turno de noche");
    EXPECT_EQ(value["enabled"], false);
    // The ticks were set in the opposite order, so the value follows the order of the list and not
    // that of the clicks.
    EXPECT_EQ(value["permissions"], Json::array({"ALARM_ACK", "TAG_WRITE"}));

    const Json viewer = default_roles()[4];
    RoleEditDialog existing(viewer);
    EXPECT_EQ(existing.windowTitle(), "Editar rol");
    int ticked = 0;
    // The comparison adds 1 for a ticked entry and 0 otherwise. An equal total shows that each
    // permission of the role found its entry in the list.
    for (int i = 0; i < existing.permission_list()->count(); ++i)
        ticked += existing.permission_list()->item(i)->checkState() == Qt::Checked;
    EXPECT_EQ(ticked, static_cast<int>(viewer["permissions"].size()));
    // Opening a role and reading it back without edits must lose nothing beyond what normalising
    // changes anyway.
    EXPECT_EQ(existing.value(), normalize_role(viewer));
}

TEST_F(ScreenRolesDialogTest, TicksAndValuesInListOrder) {
    const Json roles = default_roles();
    // The ids are passed with the viewer first on purpose, so that the order of values() can be
    // seen to come from the list.
    ScreenRolesDialog dialog("Proceso", roles, {"ROLE_VIEWER", "ROLE_ADMIN"});
    EXPECT_EQ(dialog.windowTitle(), "Acceso a pantalla — Proceso");
    EXPECT_EQ(dialog.size(), QSize(500, 500));
    bool text = false;
    // The hint is searched among all labels because the dialog offers no accessor for it. It tells
    // the user that ticking no role opens the screen.
    for (QLabel* label : dialog.findChildren<QLabel*>())
        text = text || label->text() ==
                           "Si no marcas ningún rol, cualquier usuario con permiso SCREEN_VIEW podrá ver esta pantalla.";
    EXPECT_TRUE(text);
    ASSERT_EQ(dialog.role_list()->count(), 5);
    EXPECT_EQ(dialog.role_list()->item(3)->text(), "Operador  [ROLE_OPERATOR]");
    EXPECT_EQ(dialog.values(), (std::vector<std::string>{"ROLE_ADMIN", "ROLE_VIEWER"}));
    tick(dialog.role_list(), "ROLE_OPERATOR");
    tick(dialog.role_list(), "ROLE_ADMIN", false);
    // The new tick lands before ROLE_VIEWER because its entry stands earlier in the list, and the
    // unticked administrator is gone. values() therefore reads the current ticks and not the ids
    // given at the start.
    EXPECT_EQ(dialog.values(), (std::vector<std::string>{"ROLE_OPERATOR", "ROLE_VIEWER"}));
}

}  // namespace
}  // namespace orva
