/*
 * Collects credentials in two dialogs and hands them to the security engine, which may be absent,
 * so each action tests engine_ before using it. The accept button runs try_login() or
 * apply_change() through guarded(); success goes through accept() to done(), which empties the
 * typed fields before Qt ends the dialog. The password dialog adds a forced mode that swallows
 * reject() and close events until a change succeeds or the engine's logout_occurred signal runs
 * end_session(). The login dialog can also watch taps on its two fields and open an on-screen
 * keyboard for them.
 */
#include "stage5/ui/login_dialogs.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFont>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/secret_line_edit.h"
#include "designer/icons.h"
#include "runtime/keyboard/virtual_keyboard.h"
#include "stage5/security_engine.h"

namespace orva {
namespace {

QLabel* bold_label(const QString& text) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

QLabel* message_label() {
    auto* label = new QLabel;
    label->setWordWrap(true);
    return label;
}

void show_message(QLabel* line, const QString& text, const char* color) {
    line->setText(text);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(color)));
}

// Makes `button` the one default button, so that Enter anywhere in the dialog clicks it
// once; no field listens to returnPressed.
void make_default(QDialogButtonBox* box, QPushButton* button) {
    // A dialog has one default button at a time, so the flag is taken from the other push buttons
    // before it is given to this one.
    for (QAbstractButton* other : box->buttons())
        if (auto* push = qobject_cast<QPushButton*>(other); push && push != button) push->setDefault(false);
    button->setAutoDefault(true);
    button->setDefault(true);
}

}  // namespace

// Builds the line from the settings alone, so it works without an engine. With min_password_length
// 10 and require_digit true it gives "Mínimo: 10 caracteres · número"; a missing length counts as
// 8 and a missing requirement as off.
QString password_policy_text(const Json& settings) {
    // Settings that are not an object are replaced by an empty one, so the keyed lookups below
    // fall back to their defaults.
    const Json policy = settings.is_object() ? settings : Json::object();
    QString text = QStringLiteral("Mínimo: %1 caracteres")
                       .arg(qs(to_text(Json(safe_int(policy.value("min_password_length", Json(8)), 8)))));
    constexpr std::pair<const char*, const char*> SUFFIXES[] = {{"require_uppercase", " · mayúscula"},
                                                               {"require_lowercase", " · minúscula"},
                                                               {"require_digit", " · número"},
                                                               {"require_special", " · especial"}};
    for (const auto& [key, suffix] : SUFFIXES)
        if (truthy(policy.value(key, Json(false)))) text += QString::fromUtf8(suffix);
    return text;
}

// ---- login -------------------------------------------------------------------------------

LoginDialog::LoginDialog(SecurityEngine* security_engine, QWidget* parent)
    : QDialog(parent), engine_(security_engine) {
    setWindowTitle(QStringLiteral("Inicio de sesión"));
    setWindowIcon(icon("login"));
    resize(430, 280);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bold_label(QStringLiteral("ORVA HMI — Identificación de operador")));

    auto* form = new QFormLayout;
    user_ = new QLineEdit;
    user_->setObjectName(QStringLiteral("login_user"));
    // The user name is prefilled from the engine's settings; without an engine the field starts
    // empty.
    if (engine_) user_->setText(qs(to_text(engine_->settings().value("default_login_user", Json("")))));
    password_ = new SecretLineEdit;
    password_->setObjectName(QStringLiteral("login_password"));
    show_password_ = new QCheckBox(QStringLiteral("Mostrar contraseña"));
    add_row(form, QStringLiteral("Usuario"), user_);
    add_row(form, QStringLiteral("Contraseña"), password_);
    form->addRow(QString(), show_password_);
    layout->addLayout(form);

    message_ = message_label();
    layout->addWidget(message_);
    layout->addStretch(1);

    auto* box = new QDialogButtonBox;
    login_button_ = box->addButton(QStringLiteral("Ingresar"), QDialogButtonBox::AcceptRole);
    login_button_->setIcon(icon("login"));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    cancel->setIcon(icon("cancel"));
    make_default(box, login_button_);
    layout->addWidget(box);

    // The echo mode follows the check box alone, so code that wants the password masked unchecks
    // the box instead of setting the mode itself.
    connect(show_password_, &QCheckBox::toggled, this, [this](bool on) {
        password_->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    });
    connect(box, &QDialogButtonBox::accepted, this,
            [this] { guarded(this, windowTitle(), [this] { try_login(); }); });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // With a user name already filled in, the password is the next thing to type, so it gets the
    // focus.
    if (!user_->text().isEmpty()) password_->setFocus();
}

// Without an engine there is nobody to ask, so the attempt ends the dialog as rejected. On success
// accept() leads to done(), which clears both fields: a caller cannot read the user name from the
// dialog afterwards. On failure the user name stays for the next attempt.
void LoginDialog::try_login() {
    if (!engine_) {
        reject();
        return;
    }
    const OpResult answer = engine_->login(u8(user_->text()), u8(password_->text()));
    if (answer.ok) {
        accept();
        return;
    }
    show_message(message_, qs(answer.message), ERROR_COLOR);
    // Unchecking fires the toggled handler, which masks the field; if the box was already off, the
    // field is masked already.
    show_password_->setChecked(false);
    password_->setFocus();
    password_->selectAll();
}

// May be called again with other settings. Settings that are not an object count as empty, which
// leaves the keyboard off.
void LoginDialog::use_virtual_keyboard(const Json& runtime_settings) {
    keyboard_settings_ = runtime_settings.is_object() ? runtime_settings : Json::object();
    keyboard_ = truthy(keyboard_settings_.value("virtual_keyboard_enabled", Json(false)));
    for (QLineEdit* field : {user_, static_cast<QLineEdit*>(password_)}) {
        // The filter is removed first in either case, so a later call with the keyboard off leaves
        // the fields without it.
        field->removeEventFilter(this);
        if (keyboard_) field->installEventFilter(this);
    }
}

// Reacts to the release of the tap and passes the event on to the base class, so the field still
// places its cursor and takes the focus as usual.
bool LoginDialog::eventFilter(QObject* watched, QEvent* event) {
    if (keyboard_ && event->type() == QEvent::MouseButtonRelease && (watched == user_ || watched == password_)) {
        // The call is delayed to the next turn of the event loop, so the field is held by a
        // QPointer, which turns null if it is destroyed first. A dialog closed in the meantime is
        // caught by isVisible().
        QPointer<QLineEdit> field = static_cast<QLineEdit*>(watched);
        // After the tap's own handling: the keyboard is a modal dialog of its own.
        QTimer::singleShot(0, this, [this, field] {
            if (field && isVisible()) open_keyboard(field);
        });
    }
    return QDialog::eventFilter(watched, event);
}

void LoginDialog::open_keyboard(QLineEdit* field) {
    // The one comparison decides both the title and the masking; a field other than the password
    // is treated as the user name.
    const bool secret = field == password_;
    const auto [value, accepted] =
        edit_text(this, secret ? "Contraseña" : "Usuario", Json(u8(field->text())), 64, secret, keyboard_settings_);
    // A cancelled keyboard leaves the text as it was; the focus returns to the field in both
    // cases.
    if (accepted) field->setText(qs(to_text(value)));
    field->setFocus();
}

// accept() and reject() both end here, so the fields are emptied whatever the outcome. The box is
// unchecked as well, so a dialog shown again starts with a masked password.
void LoginDialog::done(int result) {
    show_password_->setChecked(false);
    password_->clear();
    user_->clear();
    QDialog::done(result);
}

// ---- password change ------------------------------------------------------------------------

ChangePasswordDialog::ChangePasswordDialog(SecurityEngine* security_engine, bool force_change, QWidget* parent)
    : QDialog(parent), engine_(security_engine), force_change_(force_change) {
    setWindowTitle(QStringLiteral("Cambiar contraseña"));
    setWindowIcon(icon("password"));
    resize(470, 330);
    auto* layout = new QVBoxLayout(this);
    if (force_change_) {
        QLabel* warning = bold_label(QStringLiteral("Debes cambiar tu contraseña antes de continuar."));
        warning->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(FORCED_COLOR)));
        warning->setObjectName(QStringLiteral("forced_warning"));
        layout->addWidget(warning);
    }
    auto* form = new QFormLayout;
    current_ = new SecretLineEdit;
    new_ = new SecretLineEdit;
    confirm_ = new SecretLineEdit;
    current_->setObjectName(QStringLiteral("current_password"));
    new_->setObjectName(QStringLiteral("new_password"));
    confirm_->setObjectName(QStringLiteral("confirm_password"));
    add_row(form, QStringLiteral("Contraseña actual"), current_);
    add_row(form, QStringLiteral("Contraseña nueva"), new_);
    add_row(form, QStringLiteral("Confirmar contraseña"), confirm_);
    layout->addLayout(form);

    // The policy is read once, when the dialog is built; later changes to the settings do not
    // alter this line.
    policy_ = note(password_policy_text(engine_ ? engine_->settings() : Json::object()));
    layout->addWidget(policy_);
    message_ = message_label();
    layout->addWidget(message_);
    layout->addStretch(1);

    auto* box = new QDialogButtonBox;
    change_button_ = box->addButton(QStringLiteral("Cambiar contraseña"), QDialogButtonBox::AcceptRole);
    change_button_->setIcon(icon("password"));
    if (!force_change_) box->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    make_default(box, change_button_);
    layout->addWidget(box);

    connect(box, &QDialogButtonBox::accepted, this,
            [this] { guarded(this, windowTitle(), [this] { apply_change(); }); });
    connect(box, &QDialogButtonBox::rejected, this, &ChangePasswordDialog::reject);
    // With the session gone no change can succeed: the dialog gives way.
    if (engine_) connect(engine_, &SecurityEngine::logout_occurred, this, [this] { end_session(); });
    current_->setFocus();
}

void ChangePasswordDialog::apply_change() {
    // Only equality is tested here. Two empty entries match and go on to the engine, which judges
    // them.
    if (new_->text() != confirm_->text()) {
        show_message(message_, QStringLiteral("Las contraseñas nuevas no coinciden."), ERROR_COLOR);
        return;
    }
    // engine_ is a QPointer, so this also covers an engine destroyed while the dialog was open.
    if (!engine_) {
        show_message(message_, QStringLiteral("No hay una sesión iniciada."), ERROR_COLOR);
        return;
    }
    const OpResult answer = engine_->change_password(u8(current_->text()), u8(new_->text()));
    show_message(message_, qs(answer.message), answer.ok ? SUCCESS_COLOR : ERROR_COLOR);
    if (answer.ok) accept();
}

// Calls the base class reject() directly, because the override below would ignore it in forced
// mode. The flag is set first, so that session_ended() already answers true when the dialog
// finishes. The base call still reaches done(), and the fields are cleared.
void ChangePasswordDialog::end_session() {
    session_ended_ = true;
    QDialog::reject();
}

// Escape arrives here. In forced mode it returns without reaching done(), so what was typed stays
// in the fields.
void ChangePasswordDialog::reject() {
    if (force_change_) return;
    QDialog::reject();
}

// Runs for a successful change, a cancel and an ended session alike, since each of them finishes
// through done().
void ChangePasswordDialog::done(int result) {
    current_->clear();
    new_->clear();
    confirm_->clear();
    QDialog::done(result);
}

// The window's close button is handled apart from reject(): ignoring the event keeps the forced
// dialog open. Once the session has ended, closing is let through.
void ChangePasswordDialog::closeEvent(QCloseEvent* event) {
    if (force_change_ && !session_ended_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace orva
