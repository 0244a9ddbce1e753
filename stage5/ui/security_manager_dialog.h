// Administration of a project's security block: the login policy, roles, users and screen
// access on four tabs over a normalised working copy, written back to the project only by
// Save (after the two lock-out checks) or, in the runtime, replaced by the project file's
// block through "Restaurar seguridad del proyecto". In runtime mode every command that
// reaches the engine or the project re-checks "MANAGE_USERS", and the end of the session
// closes the dialog and its editors. The role, user and screen-access editors belong here.
#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

namespace orva {

class HmiProject;
class PermissionGate;
class SecretLineEdit;
class SecurityEngine;

class RoleEditDialog : public QDialog {
    Q_OBJECT
public:
    // `role` absent: a new enabled role "Nuevo rol" with a fresh id and no permission.
    explicit RoleEditDialog(const std::optional<Json>& role = std::nullopt, QWidget* parent = nullptr);

    // The edited role through normalize_role (id unchanged, texts trimmed).
    Json value() const;

    QLineEdit* name_field() const { return name_; }
    QLineEdit* description_field() const { return description_; }
    QCheckBox* enabled_box() const { return enabled_; }
    QListWidget* permission_list() const { return permissions_; }

private:
    Json role_;
    QLineEdit* name_;
    QLineEdit* description_;
    QCheckBox* enabled_;
    QListWidget* permissions_;
};

class UserEditDialog : public QDialog {
    Q_OBJECT
public:
    // Answers true when another user already holds the name (trimmed, any case); the id is
    // the edited user's (empty for a new one).
    using NameTaken = std::function<bool(const std::string& name, const std::string& user_id)>;

    // `settings` gives the roles and the password policy; `user` absent: a new user.
    UserEditDialog(const Json& settings, const std::optional<Json>& user = std::nullopt, QWidget* parent = nullptr,
                   NameTaken name_taken = {});

    // Runs the checks in order (each refusal a warning box, the dialog stays open with its
    // entries); when all pass the user record is made (one password derivation) and the
    // dialog is accepted.
    void accept() override;
    void done(int result) override;

    // The record made at accept; before that, one made from the entries now.
    Json value() const;
    // The ticked role ids in list order.
    std::vector<std::string> selected_roles() const;

    bool is_new() const { return !user_.has_value(); }
    QLineEdit* username_field() const { return username_; }
    QLineEdit* display_name_field() const { return display_name_; }
    QCheckBox* enabled_box() const { return enabled_; }
    QCheckBox* must_change_box() const { return must_change_; }
    QListWidget* role_list() const { return roles_; }
    SecretLineEdit* password_field() const { return password_; }
    SecretLineEdit* confirm_field() const { return confirm_; }

private:
    Json make_value() const;

    Json settings_;
    std::optional<Json> user_;
    NameTaken name_taken_;
    std::optional<Json> accepted_;
    QLineEdit* username_;
    QLineEdit* display_name_;
    QCheckBox* enabled_;
    QCheckBox* must_change_;
    QListWidget* roles_;
    SecretLineEdit* password_;
    SecretLineEdit* confirm_;
};

class ScreenRolesDialog : public QDialog {
    Q_OBJECT
public:
    ScreenRolesDialog(const QString& screen_name, const Json& roles, const std::vector<std::string>& selected,
                      QWidget* parent = nullptr);

    // The ticked role ids in list order.
    std::vector<std::string> values() const;
    QListWidget* role_list() const { return roles_; }

private:
    QListWidget* roles_;
};

class SecurityManagerDialog : public QDialog {
    Q_OBJECT
public:
    // The working copy is the project's `security_settings`, normalised. The restore and
    // unlock buttons exist only in runtime mode with an engine.
    explicit SecurityManagerDialog(HmiProject* project, SecurityEngine* security_engine = nullptr,
                                   bool runtime_mode = false, QWidget* parent = nullptr);
    ~SecurityManagerDialog() override;

    const Json& settings() const { return settings_; }
    bool restored_to_project() const { return restored_to_project_; }
    // True when the dialog ended because the session ended while it was open.
    bool session_ended() const { return session_ended_; }

    void add_role();
    void edit_role();
    void delete_role();
    void add_user();
    void edit_user();
    void delete_user();
    void unlock_user();
    void edit_screen_roles();
    void save();
    void restore_project_security();

    QTabWidget* tabs() const { return tabs_; }
    QTableWidget* role_table() const { return role_table_; }
    QTableWidget* user_table() const { return user_table_; }
    QTableWidget* screen_table() const { return screen_table_; }
    QPushButton* restore_button() const { return restore_button_; }
    QPushButton* unlock_button() const { return unlock_button_; }
    QCheckBox* policy_box(const char* key) const;
    QSpinBox* policy_spin(const char* key) const;
    QLineEdit* default_user_field() const { return default_user_; }

Q_SIGNALS:
    void changed();

private:
    struct PolicyBox {
        const char* key;
        QCheckBox* box;
    };
    struct PolicySpin {
        const char* key;
        QSpinBox* spin;
    };

    QWidget* build_policy_tab();
    QWidget* build_roles_tab();
    QWidget* build_users_tab();
    QWidget* build_screens_tab();
    void read_policy();
    void refill();
    void fill_roles();
    void fill_users();
    void fill_screens();
    QString role_names(const Json& ids) const;
    // The working copy's user with the id of the current row of the users table, or -1.
    int selected_user_index() const;
    bool name_taken(const std::string& name, const std::string& user_id) const;
    // Runtime mode: "MANAGE_USERS" now (a refusal is denied through the engine).
    bool may_administer(const char* context);
    // Rejects the open editors and boxes, then the dialog itself.
    void end_session();
    // A command body run with exceptions shown in a box; nothing after the session ended.
    void command(const std::function<void()>& body);

    QPointer<HmiProject> project_;
    QPointer<SecurityEngine> engine_;
    bool runtime_mode_;
    bool restored_to_project_ = false;
    bool session_ended_ = false;
    Json settings_;
    PermissionGate* gate_;
    QTabWidget* tabs_;
    std::vector<PolicyBox> boxes_;
    std::vector<PolicySpin> spins_;
    QLineEdit* default_user_ = nullptr;
    QTableWidget* role_table_ = nullptr;
    QTableWidget* user_table_ = nullptr;
    QTableWidget* screen_table_ = nullptr;
    QPushButton* restore_button_ = nullptr;
    QPushButton* unlock_button_ = nullptr;
};

}  // namespace orva
