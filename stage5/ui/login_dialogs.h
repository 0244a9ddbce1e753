// The operator's login dialog and the password change dialog. Both only relay to the
// security engine: every decision, message and audit record is the engine's. One Enter is
// one attempt (the accept button is the default button; nothing else listens to Enter).
// Typed secrets are cleared when a dialog ends and never leave their fields.
#pragma once
#include <QDialog>
#include <QPointer>
#include <QString>

#include "core/base/json.h"

class QCheckBox;
class QCloseEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orva {

class SecretLineEdit;
class SecurityEngine;

class LoginDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* ERROR_COLOR = "#c43d3d";

    explicit LoginDialog(SecurityEngine* security_engine, QWidget* parent = nullptr);

    // Asks the engine's login with the two texts as typed; accepts on success, otherwise
    // shows the engine's message, masks the password again and selects it.
    void try_login();

    QLineEdit* user_field() const { return user_; }
    SecretLineEdit* password_field() const { return password_; }
    QCheckBox* show_password_box() const { return show_password_; }
    QLabel* message_line() const { return message_; }
    QPushButton* login_button() const { return login_button_; }

    void done(int result) override;

    // Touch panels: with the runtime settings' virtual_keyboard_enabled, a tap on the user or
    // password field opens the on-screen keyboard (masked for the password) and what it
    // accepts replaces the field's text.
    void use_virtual_keyboard(const Json& runtime_settings);
    bool virtual_keyboard() const { return keyboard_; }
    // The keyboard for one of the two fields, as a tap opens it.
    void open_keyboard(QLineEdit* field);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<SecurityEngine> engine_;
    bool keyboard_ = false;
    Json keyboard_settings_;
    QLineEdit* user_;
    SecretLineEdit* password_;
    QCheckBox* show_password_;
    QLabel* message_;
    QPushButton* login_button_;
};

class ChangePasswordDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* ERROR_COLOR = "#c43d3d";
    static constexpr const char* SUCCESS_COLOR = "#18864b";
    static constexpr const char* FORCED_COLOR = "#9a6a00";

    // In forced mode there is no Cancel and Escape and closing are ignored: only a
    // successful change, or the end of the session (session_ended()), closes it.
    explicit ChangePasswordDialog(SecurityEngine* security_engine, bool force_change = false,
                                  QWidget* parent = nullptr);

    // Compares the two new entries (a mismatch never reaches the engine), then asks the
    // engine's change_password and shows its answer; accepts on success.
    void apply_change();

    bool force_change() const { return force_change_; }
    // True when the dialog ended because the session ended while it was open.
    bool session_ended() const { return session_ended_; }

    SecretLineEdit* current_field() const { return current_; }
    SecretLineEdit* new_field() const { return new_; }
    SecretLineEdit* confirm_field() const { return confirm_; }
    QLabel* policy_line() const { return policy_; }
    QLabel* message_line() const { return message_; }
    QPushButton* change_button() const { return change_button_; }

    void reject() override;
    void done(int result) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void end_session();

    QPointer<SecurityEngine> engine_;
    bool force_change_;
    bool session_ended_ = false;
    SecretLineEdit* current_;
    SecretLineEdit* new_;
    SecretLineEdit* confirm_;
    QLabel* policy_;
    QLabel* message_;
    QPushButton* change_button_;
};

// The policy line of the password dialog: "Mínimo: {n} caracteres" and the suffixes of the
// requirements that are on.
QString password_policy_text(const Json& settings);

}  // namespace orva
