// A sweep over every widget of the login, password and security dialogs (texts, tooltips,
// accessible names, window titles, table and list cells with their data), the component
// logs and the audit trail after failed and successful logins, a password change and user
// edits with typed passwords: no password, hash or salt appears anywhere, and every secret
// field is masked.
#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "core/base/log.h"
#include "designer/dialogs/modal_driver.h"
#include "stage5/ui/login_dialogs.h"
#include "designer/dialogs/secret_line_edit.h"
#include "stage5/ui/security_manager_dialog.h"
#include "tests/stage5/ui/security_dialog_fixture.h"

namespace orva {
namespace {

using test::PW_ADMIN;
using test::PW_OP;

// Types wrong and right passwords into the login, password, manager and editor dialogs and
// searches what they show for known secrets after the steps that matter. shown_texts flattens a
// widget tree into strings, and sweep matches them against secrets() and checks the masking. The
// single test ends by joining both log files, the audit rows and the recorded prompts into one
// string for a last search. secrets() is rebuilt on each call from the fixture's members and the
// project's current block, so a fresh hash must be in one of them before the sweep that should
// look for it.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every text a widget tree shows or carries for tools.
QStringList shown_texts(QWidget* root) {
    QStringList out;
    // findChildren returns the descendants without the root itself, whose window title has to be
    // searched too.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        out << widget->windowTitle() << widget->toolTip() << widget->statusTip() << widget->whatsThis()
            << widget->accessibleName() << widget->accessibleDescription();
        if (auto* label = qobject_cast<QLabel*>(widget)) out << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) out << button->text();
        if (auto* group = qobject_cast<QGroupBox*>(widget)) out << group->title();
        if (auto* line = qobject_cast<QLineEdit*>(widget)) {
            out << line->placeholderText();
            // A secret field holds the typed password, so its text is left out here and sweep
            // checks its echo mode instead.
            if (!line->property("orva_secret").toBool()) out << line->text();
        }
        if (auto* tabs = qobject_cast<QTabWidget*>(widget))
            for (int i = 0; i < tabs->count(); ++i) out << tabs->tabText(i) << tabs->tabToolTip(i);
        // A cell can lack an item, hence the null check. The UserRole data is not painted, but it
        // is collected because a value attached to a cell could carry a hash as well.
        if (auto* table = qobject_cast<QTableWidget*>(widget))
            for (int row = 0; row < table->rowCount(); ++row)
                for (int column = 0; column < table->columnCount(); ++column)
                    if (QTableWidgetItem* item = table->item(row, column))
                        out << item->text() << item->toolTip() << item->data(Qt::UserRole).toString();
        if (auto* list = qobject_cast<QListWidget*>(widget))
            for (int row = 0; row < list->count(); ++row)
                out << list->item(row)->text() << list->item(row)->toolTip()
                    << list->item(row)->data(Qt::UserRole).toString();
    }
    return out;
}

class SecurityDialogsSweep : public test::SecurityDialogTest {
protected:
    void SetUp() override {
        named_logger("stage5.security").set_sink(std::make_shared<RotatingFileSink>(security_log));
        named_logger("stage4.audit").set_sink(std::make_shared<RotatingFileSink>(audit_log));
    }
    // Takes the file sinks off again, since the loggers are looked up by name and are not members
    // of this fixture.
    void TearDown() override {
        named_logger("stage5.security").set_sink(nullptr);
        named_logger("stage4.audit").set_sink(nullptr);
    }
    // Checks the widgets of `dialog` now: no secret in any text, every secret field masked.
    void sweep(QWidget* dialog, const char* name, bool has_secret_fields = true) {
        SCOPED_TRACE(name);
        const QStringList texts = shown_texts(dialog);
        for (const QString& secret : secrets())
            for (const QString& text : texts) EXPECT_FALSE(text.contains(secret)) << text.toStdString();
        int secret_fields = 0;
        for (QLineEdit* line : dialog->findChildren<QLineEdit*>()) {
            if (!line->property("orva_secret").toBool()) continue;
            ++secret_fields;
            EXPECT_EQ(line->echoMode(), QLineEdit::Password) << line->objectName().toStdString();
        }
        // Guards against an empty pass: if the marker property were lost, the loop above would
        // check nothing and still succeed. Dialogs without password fields pass false and must
        // have none.
        EXPECT_EQ(secret_fields > 0, has_secret_fields);
        // Every text field labelled as a password is a secret field.
        for (QLabel* label : dialog->findChildren<QLabel*>()) {
            // Leaving out the first letter matches both "Contraseña" and "contraseña". The cast
            // gives null for a label without a buddy, so such labels are skipped.
            if (!qobject_cast<QLineEdit*>(label->buddy()) || !label->text().contains("ontraseña")) continue;
            EXPECT_TRUE(label->buddy()->property("orva_secret").toBool()) << label->text().toStdString();
        }
    }
    QStringList secrets() const {
        QStringList out{PW_OP, PW_ADMIN, typed_new, typed_wrong};
        for (const Json& user : project.security_settings["users"])
            for (const char* key : {"password_hash", "password_salt"})
                out << QString::fromStdString(user[key].get<std::string>());
        for (const std::string& text : extra_secrets) out << QString::fromStdString(text);
        // Every string contains the empty string, so one user with an empty hash or salt would
        // make all the searches fail.
        out.removeAll(QString());
        return out;
    }

    // The base class is constructed before this member, so root is ready to give the path.
    std::string security_log = root.file("security.log");
    std::string audit_log = root.file("audit.log");
    QString typed_new = "Clave-Nueva-77";
    QString typed_wrong = "Clave-Mala-55";
    std::vector<std::string> extra_secrets;
};

TEST_F(SecurityDialogsSweep, NoSecretInWidgetsLogsOrTrail) {
    build();
    {
        LoginDialog login(engine.get());
        login.show();
        login.user_field()->setText("op1");
        login.password_field()->setText(typed_wrong);
        // Asks for the password in clear before a login that fails. The sweep then expects the
        // masked echo mode, so the failed attempt has to mask the field again.
        login.show_password_box()->setChecked(true);
        login.try_login();
        sweep(&login, "login");
        login.password_field()->setText(PW_OP);
        login.try_login();
        ASSERT_EQ(login.result(), QDialog::Accepted);
    }
    {
        ChangePasswordDialog change(engine.get());
        change.show();
        change.current_field()->setText(typed_wrong);
        change.new_field()->setText(typed_new);
        change.confirm_field()->setText(typed_new);
        // Refused because of the wrong current password. Just that field is retyped below, so the
        // new and confirm entries must survive the refusal.
        change.apply_change();
        sweep(&change, "password");
        change.current_field()->setText(PW_OP);
        change.apply_change();
        ASSERT_EQ(change.result(), QDialog::Accepted);
        // The new hash and salt sit in the engine's store and not yet in the project's block, so
        // secrets() would miss them without these two lines.
        extra_secrets.push_back(engine->store()->password_override("op1")->password_hash);
        extra_secrets.push_back(engine->store()->password_override("op1")->password_salt);
    }
    engine->logout();
    ASSERT_TRUE(engine->login("admin", PW_ADMIN).ok);
    project.security_settings = engine->effective_settings_for_admin();
    SecurityManagerDialog manager(&project, engine.get(), true);
    manager.show();
    for (int i = 0; i < manager.tabs()->count(); ++i) {
        manager.tabs()->setCurrentIndex(i);
        sweep(&manager, "manager", false);
    }
    // Each editor receives the stored user with hash and salt, and the mismatch keeps both typed
    // passwords in the open dialog while it is swept.
    for (const Json& user : project.security_settings["users"]) {
        UserEditDialog editor(manager.settings(), user, &manager);
        editor.show();
        editor.password_field()->setText(typed_new);
        editor.confirm_field()->setText(typed_wrong);
        editor.accept();  // refused: mismatch
        sweep(&editor, "user editor");
    }
    RoleEditDialog role(manager.settings()["roles"][0], &manager);
    sweep(&role, "role editor", false);
    ScreenRolesDialog screens("Main", manager.settings()["roles"], {"ROLE_ADMIN"}, &manager);
    sweep(&screens, "screen roles", false);

    // An accepted edit with a new password: the manager's tables show none of it.
    manager.user_table()->selectRow(0);
    // The driver has to exist before edit_user runs, because it fills in and accepts the modal
    // editor from inside that call.
    ModalDriver drive([&](QWidget* modal) {
        auto* editor = qobject_cast<UserEditDialog*>(modal);
        editor->password_field()->setText(typed_new);
        editor->confirm_field()->setText(typed_new);
        editor->accept();
    });
    manager.edit_user();
    ASSERT_TRUE(drive.fired());
    const Json& edited = manager.settings()["users"][0];
    // This edit lives in the manager's working copy and is not saved to the project, so its hash
    // and salt are added by hand.
    extra_secrets.push_back(edited["password_hash"].get<std::string>());
    extra_secrets.push_back(edited["password_salt"].get<std::string>());
    sweep(&manager, "manager", false);

    std::string haystack = read_all(security_log) + read_all(audit_log);
    for (const Json& row : audit->query(1000, nullptr)) haystack += compact_json(row);
    for (const auto& call : prompts.calls) haystack += (call.title + call.text).toStdString();
    // Shows that the trail holds records of these actions, so the search below does not run over
    // an empty text. Exactly one PASSWORD_CHANGE also means that the refused attempt wrote none.
    EXPECT_GE(rows_of("LOGIN_FAILED"), 1);
    EXPECT_EQ(rows_of("PASSWORD_CHANGE"), 1);
    for (const QString& secret : secrets()) EXPECT_EQ(haystack.find(secret.toStdString()), std::string::npos);
}

}  // namespace
}  // namespace orva
