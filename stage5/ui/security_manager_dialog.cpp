/*
 * Edits a project's security block: login and password policy, roles, users and the roles admitted
 * to each screen. The manager dialog works on settings_, a normalised copy; its commands open
 * small modal editors, take their value() back into the copy and refill the tables, and the
 * project gets the result at Save once the rights and administrator checks pass. In runtime mode
 * with an engine it also unlocks accounts and restores the project's own security, and both act on
 * the engine at once instead of waiting for Save. A logout during a modal editor sets
 * session_ended_, so a command must test that flag after every nested dialog before it writes to
 * settings_.
 */
#include "stage5/ui/security_manager_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <set>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/permission_gate.h"
#include "designer/dialogs/secret_line_edit.h"
#include "designer/dialogs/table_kit.h"
#include "designer/dialogs/ui_prompts.h"
#include "designer/icons.h"
#include "stage5/model/security_model.h"
#include "stage5/security_engine.h"

namespace orva {
namespace {

// Serves both as the permission has_enabled_administrator looks for in the edited roles and as the
// right may_administer demands of the current operator.
constexpr const char* MANAGE_USERS = "MANAGE_USERS";
// Position of "ID" in the headers build_roles_tab gives role_table_. The role commands read the
// selected id from this column, so the two must move together.
constexpr int ROLE_ID_COLUMN = 1;
// Follows the addTab order in the manager's constructor: policy 0, roles 1, users 2, screens 3.
// save() jumps to it when login is required but no user exists.
constexpr int USERS_TAB = 2;

// A missing key gives an empty string, so the callers can fill widgets and cells from partial
// records without testing first.
QString text_of(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? QString() : qs(to_text(*it));
}

// Same lookup as text_of but for comparing: both sides of an id comparison pass through to_text,
// so they meet in the same text form. A record without the key yields an empty id.
std::string id_of(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it == record.end() ? std::string() : to_text(*it);
}

QLabel* heading(const QString& text) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// "{name}  [{id}]" entries of `roles`, ticked when their id is in `ticked`.
void fill_role_choices(QListWidget* list, const Json& roles, const std::set<std::string>& ticked) {
    // Only ids that belong to a role get an entry. If `ticked` holds A and X but no role X exists,
    // the list shows A alone, and ticked_ids later returns A without X.
    for (const Json& role : roles) {
        const std::string id = id_of(role, "role_id");
        auto* item = new QListWidgetItem(text_of(role, "name") + QStringLiteral("  [") + qs(id) + QStringLiteral("]"));
        // The id travels in the item's data; the label is for reading only. ticked_ids relies on
        // this role, so two roles with the same name stay distinct.
        item->setData(Qt::UserRole, qs(id));
        // Makes the tick box usable and keeps the label from being edited in place.
        item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
        item->setCheckState(ticked.count(id) ? Qt::Checked : Qt::Unchecked);
        list->addItem(item);
    }
}

// Reads back what fill_role_choices or the permission list stored under Qt::UserRole. The result
// follows the list's order, not the order in which the entries were ticked.
std::vector<std::string> ticked_ids(const QListWidget* list) {
    std::vector<std::string> ids;
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        if (item->checkState() == Qt::Checked) ids.push_back(u8(item->data(Qt::UserRole).toString()));
    }
    return ids;
}

// Anything but an array counts as no ids, and duplicates collapse into one.
std::set<std::string> id_set(const Json& ids) {
    std::set<std::string> out;
    if (ids.is_array())
        for (const Json& id : ids) out.insert(to_text(id));
    return out;
}

// accept and reject are virtual, so OK on a user editor reaches UserEditDialog::accept with its
// checks, although the connection names QDialog. The box has no parent until the caller adds it to
// a layout.
QDialogButtonBox* ok_cancel(QDialog* dialog) {
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

// Compares without regard to case or outer blanks: " guest " becomes "GUEST" and is refused.
bool reserved_user_name(const std::string& name) {
    const std::string upper = to_upper(trimmed(name));
    return upper == "SYSTEM" || upper == "GUEST" || upper == "OPERADOR";
}

// Some enabled user holds "MANAGE_USERS" through an enabled role.
bool has_enabled_administrator(const Json& settings) {
    // First pass: ids of the enabled roles that grant the permission. A role without an "enabled"
    // key counts as enabled, as does such a user in the second pass.
    std::set<std::string> admin_roles;
    for (const Json& role : settings["roles"]) {
        if (!truthy(role.value("enabled", Json(true)))) continue;
        const std::set<std::string> granted = id_set(role.value("permissions", Json::array()));
        if (granted.count(MANAGE_USERS)) admin_roles.insert(id_of(role, "role_id"));
    }
    // Second pass: one enabled user with one of those roles is enough. Example: if only role R1
    // grants MANAGE_USERS and R1 is disabled, admin_roles stays empty and the result is false even
    // when an enabled user holds R1.
    for (const Json& user : settings["users"]) {
        if (!truthy(user.value("enabled", Json(true)))) continue;
        for (const std::string& id : id_set(user.value("roles", Json::array())))
            if (admin_roles.count(id)) return true;
    }
    return false;
}

// One numeric policy setting. lo and hi serve both as the spin box's range and as the bounds its
// stored value is clamped to before it is shown.
struct SpinRow {
    const char* label;
    const char* key;
    int lo;
    int hi;
    const char* suffix;
};

}  // namespace

// ---- role editor ------------------------------------------------------------------------------

RoleEditDialog::RoleEditDialog(const std::optional<Json>& role, QWidget* parent) : QDialog(parent) {
    // A new role gets its id here, before the editor is shown, so repeated value() calls return
    // the same role_id. It starts enabled and without permissions.
    role_ = role ? normalize_role(*role)
                 : normalize_role(Json{{"role_id", new_role_id()}, {"name", "Nuevo rol"}, {"description", ""},
                                       {"permissions", Json::array()}, {"enabled", true}});
    setWindowTitle(role ? QStringLiteral("Editar rol") : QStringLiteral("Nuevo rol"));
    setWindowIcon(icon("roles"));
    resize(650, 650);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_ = new QLineEdit(text_of(role_, "name"));
    description_ = new QLineEdit(text_of(role_, "description"));
    enabled_ = new QCheckBox;
    enabled_->setChecked(truthy(role_["enabled"]));
    add_row(form, QStringLiteral("Nombre"), name_);
    add_row(form, QStringLiteral("Descripción"), description_);
    add_row(form, QStringLiteral("Habilitado"), enabled_);
    layout->addLayout(form);
    layout->addWidget(heading(QStringLiteral("Permisos del rol")));
    permissions_ = new QListWidget;
    const std::set<std::string> granted = id_set(role_["permissions"]);
    // The rows come from PERMISSIONS, not from the role. A granted key that is absent from that
    // table gets no row, so value() no longer lists it.
    for (const PermissionInfo& permission : PERMISSIONS) {
        auto* item = new QListWidgetItem(QString::fromUtf8(permission.label) + QStringLiteral("  [") +
                                         QLatin1String(permission.key) + QStringLiteral("]"));
        item->setData(Qt::UserRole, QLatin1String(permission.key));
        item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
        item->setCheckState(granted.count(permission.key) ? Qt::Checked : Qt::Unchecked);
        permissions_->addItem(item);
    }
    layout->addWidget(permissions_, 1);
    layout->addWidget(ok_cancel(this));
}

// Starts from the role_ copy and overwrites only what has a widget, which is how role_id survives
// an edit.
Json RoleEditDialog::value() const {
    Json role = role_;
    role["name"] = trimmed(u8(name_->text()));
    role["description"] = trimmed(u8(description_->text()));
    role["enabled"] = enabled_->isChecked();
    role["permissions"] = Json(ticked_ids(permissions_));
    return normalize_role(role);
}

// ---- user editor ------------------------------------------------------------------------------

UserEditDialog::UserEditDialog(const Json& settings, const std::optional<Json>& user, QWidget* parent,
                               NameTaken name_taken)
    : QDialog(parent), settings_(normalize_security_settings(settings)), name_taken_(std::move(name_taken)) {
    // An empty user_ is what marks a new user from here on: it decides the titles, the defaults,
    // whether a password is compulsory and which branch make_value takes.
    if (user) user_ = normalize_user(*user);
    setWindowTitle(user_ ? QStringLiteral("Editar usuario") : QStringLiteral("Nuevo usuario"));
    setWindowIcon(icon("user"));
    resize(600, 570);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    username_ = new QLineEdit(user_ ? text_of(*user_, "username") : QString());
    display_name_ = new QLineEdit(user_ ? text_of(*user_, "display_name") : QString());
    enabled_ = new QCheckBox;
    enabled_->setChecked(user_ ? truthy((*user_)["enabled"]) : true);
    must_change_ = new QCheckBox;
    // A new user starts with the box ticked, so the password chosen here is meant to be replaced
    // at the first login unless it is unticked.
    must_change_->setChecked(user_ ? truthy((*user_)["must_change_password"]) : true);
    add_row(form, QStringLiteral("Usuario"), username_);
    add_row(form, QStringLiteral("Nombre visible"), display_name_);
    add_row(form, QStringLiteral("Habilitado"), enabled_);
    add_row(form, QStringLiteral("Cambiar contraseña al ingresar"), must_change_);
    layout->addLayout(form);

    layout->addWidget(heading(QStringLiteral("Roles asignados")));
    roles_ = new QListWidget;
    // Takes the roles from the settings passed in, so roles added in the manager but not yet saved
    // can already be assigned.
    fill_role_choices(roles_, settings_["roles"], user_ ? id_set((*user_)["roles"]) : std::set<std::string>{});
    layout->addWidget(roles_, 1);

    auto* group = new QGroupBox(QStringLiteral("Contraseña"));
    auto* group_layout = new QVBoxLayout(group);
    auto* password_form = new QFormLayout;
    password_ = new SecretLineEdit;
    confirm_ = new SecretLineEdit;
    password_->setObjectName(QStringLiteral("user_password"));
    confirm_->setObjectName(QStringLiteral("user_password_confirm"));
    add_row(password_form, QStringLiteral("Nueva contraseña"), password_);
    add_row(password_form, QStringLiteral("Confirmar"), confirm_);
    group_layout->addLayout(password_form);
    group_layout->addWidget(note(QStringLiteral("En un usuario existente deja la contraseña vacía para conservar la actual.")));
    layout->addWidget(group);
    layout->addWidget(ok_cancel(this));
}

std::vector<std::string> UserEditDialog::selected_roles() const { return ticked_ids(roles_); }

// Runs the checks in order and returns at the first failure, which leaves the editor open with its
// input intact. The returns leave only the lambda; QDialog::accept is reached when all the checks
// have passed.
void UserEditDialog::accept() {
    guarded(this, windowTitle(), [this] {
        UiPrompts& prompts = ui_prompts();
        const std::string name = trimmed(u8(username_->text()));
        const QString password = password_->text();
        const QString confirm = confirm_->text();
        if (name.empty()) {
            prompts.warning(this, QStringLiteral("Usuario"), QStringLiteral("El usuario no puede quedar vacío."));
            return;
        }
        // Applies to edits as well as to new users, so an existing user cannot be renamed to a
        // reserved name either.
        if (reserved_user_name(name)) {
            prompts.warning(this, QStringLiteral("Usuario"),
                            QStringLiteral("El nombre de usuario '%1' está reservado.").arg(qs(name)));
            return;
        }
        // The edited user's own id goes along so that keeping the name is not reported as a clash
        // with itself; a new user passes an empty id. Without a name_taken_ callback the check is
        // skipped, and the caller has to look for duplicates.
        if (name_taken_ && name_taken_(name, user_ ? id_of(*user_, "user_id") : std::string())) {
            prompts.warning(this, QStringLiteral("Usuario"),
                            user_ ? QStringLiteral("Ya existe otro usuario con ese nombre.")
                                  : QStringLiteral("Ya existe un usuario con ese nombre."));
            return;
        }
        if (selected_roles().empty()) {
            prompts.warning(this, QStringLiteral("Roles"), QStringLiteral("Asigna al menos un rol."));
            return;
        }
        // Only a new user must have a password. For an existing one both fields may stay empty,
        // and make_value then leaves the stored hash alone.
        if (!user_ && password.isEmpty()) {
            prompts.warning(this, QStringLiteral("Contraseña"),
                            QStringLiteral("Debes definir una contraseña para el usuario nuevo."));
            return;
        }
        // Filling in just one of the two fields is also a mismatch: an empty password with "abc"
        // as confirmation is refused instead of being read as "keep the current one".
        if ((!password.isEmpty() || !confirm.isEmpty()) && password != confirm) {
            prompts.warning(this, QStringLiteral("Contraseña"), QStringLiteral("Las contraseñas no coinciden."));
            return;
        }
        if (!password.isEmpty()) {
            // Checks against the policy in the settings_ copy this editor was given. The problems
            // found are shown together, one per line, so they can be corrected in one go.
            const std::vector<std::string> problems = validate_password(Json(u8(password)), settings_);
            if (!problems.empty()) {
                QStringList lines;
                for (const std::string& line : problems) lines.append(qs(line));
                prompts.warning(this, QStringLiteral("Contraseña"), lines.join(QLatin1Char('\n')));
                return;
            }
        }
        // Must come before QDialog::accept, which ends in done() and clears the password fields. A
        // record built afterwards would see an empty password: an edit would silently keep the old
        // hash, and a new user would be created without the typed one.
        accepted_ = make_value();
        QDialog::accept();
    });
}

// QDialog routes both accept and reject through done(), so the typed passwords are wiped from the
// fields however the editor is closed.
void UserEditDialog::done(int result) {
    password_->clear();
    confirm_->clear();
    QDialog::done(result);
}

// After acceptance this returns the record stored by accept(), the same one on each call. Before
// that it builds one from the current widgets without running accept()'s checks.
Json UserEditDialog::value() const { return accepted_ ? *accepted_ : make_value(); }

// A new user is built by create_user from the typed password. An existing one is a copy of user_
// with the edited fields replaced, so its user_id and whatever else has no widget carry over.
Json UserEditDialog::make_value() const {
    const std::string name = trimmed(u8(username_->text()));
    const std::string shown = trimmed(u8(display_name_->text()));
    const Json roles = Json(selected_roles());
    const std::string password = u8(password_->text());
    if (!user_) {
        Json user = create_user(Json(name), Json(shown), roles, Json(password), settings_, must_change_->isChecked());
        // create_user is not given the enabled state, so it is set on the finished record.
        user["enabled"] = enabled_->isChecked();
        return normalize_user(user);
    }
    Json user = *user_;
    user["username"] = name;
    // A blank visible name falls back to the login name: user "ana" with no display name is stored
    // with "ana" in both.
    user["display_name"] = shown.empty() ? name : shown;
    user["roles"] = roles;
    user["enabled"] = enabled_->isChecked();
    user["must_change_password"] = must_change_->isChecked();
    // An empty field means the password was not touched, so hash, salt and iterations stay as they
    // were.
    if (!password.empty()) {
        const Json hashed = hash_password(Json(password));
        // The three values come from one hash_password call and belong together: a new hash beside
        // the old salt or iteration count would no longer match the password.
        for (const char* key : {"password_hash", "password_salt", "password_iterations"}) user[key] = hashed[key];
        user["password_changed_at"] = "";
    }
    return normalize_user(user);
}

// ---- screen access ----------------------------------------------------------------------------

ScreenRolesDialog::ScreenRolesDialog(const QString& screen_name, const Json& roles,
                                     const std::vector<std::string>& selected, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Acceso a pantalla — %1").arg(screen_name));
    setWindowIcon(icon("screen"));
    resize(500, 500);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(
        QStringLiteral("Si no marcas ningún rol, cualquier usuario con permiso SCREEN_VIEW podrá ver esta pantalla."));
    text->setWordWrap(true);
    layout->addWidget(text);
    roles_ = new QListWidget;
    // A value that is not an array becomes an empty list, so the dialog opens without entries.
    fill_role_choices(roles_, roles.is_array() ? roles : Json::array(),
                      std::set<std::string>(selected.begin(), selected.end()));
    layout->addWidget(roles_, 1);
    layout->addWidget(ok_cancel(this));
}

// An empty result is a valid choice here: it means the screen is not limited to particular roles.
std::vector<std::string> ScreenRolesDialog::values() const { return ticked_ids(roles_); }

// ---- manager ----------------------------------------------------------------------------------

SecurityManagerDialog::SecurityManagerDialog(HmiProject* project, SecurityEngine* security_engine, bool runtime_mode,
                                             QWidget* parent)
    : QDialog(parent), project_(project), engine_(security_engine), runtime_mode_(runtime_mode),
      settings_(normalize_security_settings(project ? project->security_settings : Json(nullptr))),
      gate_(new PermissionGate(project ? project->tag_store() : nullptr, this)) {
    setWindowTitle(QStringLiteral("Usuarios, Roles y Seguridad"));
    setWindowIcon(icon("security"));
    resize(1150, 760);
    // The session link and the restore button need both conditions: runtime mode and an engine to
    // act on.
    const bool runtime_admin = runtime_mode_ && engine_;
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget;
    // The order of these calls is what USERS_TAB counts on. Each builder also creates the widgets
    // that refill() and read_policy() use later, so the tabs must be built before refill() runs.
    tabs_->addTab(build_policy_tab(), icon("security"), QStringLiteral("Política"));
    tabs_->addTab(build_roles_tab(), icon("roles"), QStringLiteral("Roles"));
    tabs_->addTab(build_users_tab(), icon("user"), QStringLiteral("Usuarios"));
    tabs_->addTab(build_screens_tab(), icon("screen"), QStringLiteral("Pantallas"));
    layout->addWidget(tabs_, 1);
    if (runtime_admin) {
        auto* row = new QHBoxLayout;
        restore_button_ = new QPushButton(icon("refresh"), QStringLiteral("Restaurar seguridad del proyecto"));
        restore_button_->setToolTip(QStringLiteral(
            "Descarta la configuración local de usuarios/roles de Runtime y vuelve a la seguridad contenida en el "
            "archivo RUZI."));
        row->addWidget(restore_button_);
        row->addStretch(1);
        layout->addLayout(row);
        connect(restore_button_, &QPushButton::clicked, this, [this] { command([this] { restore_project_security(); }); });
        // A session that ends (logout, idle limit, user switch) leaves no administration open.
        connect(engine_, &SecurityEngine::logout_occurred, this, [this] { end_session(); });
    }
    auto* box = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    layout->addWidget(box);
    // Save goes through command(), so it is ignored once the session has ended; Cancel only closes
    // and drops the working copy.
    connect(box, &QDialogButtonBox::accepted, this, [this] { command([this] { save(); }); });
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    refill();
}

SecurityManagerDialog::~SecurityManagerDialog() = default;

// Each add_box or add_spin call builds a row and records its key with the widget in boxes_ or
// spins_. read_policy walks those two lists, so a further policy setting needs one call here and
// no extra code for reading it back.
QWidget* SecurityManagerDialog::build_policy_tab() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    auto add_box = [&](const char* label, const char* key) {
        auto* box = new QCheckBox;
        box->setChecked(truthy(settings_[key]));
        add_row(form, QString::fromUtf8(label), box);
        boxes_.push_back({key, box});
    };
    auto add_spin = [&](const SpinRow& row) {
        // Brings the stored number into the row's range before it becomes an int for the spin box.
        // With the 4 to 128 range of min_password_length, a 3 is shown as 4 and a 200 as 128, and
        // read_policy then writes the shown value back.
        const std::int64_t stored = safe_int(settings_[row.key], row.lo);
        QSpinBox* spin = int_spin(row.lo, row.hi, static_cast<int>(clamp_int(stored, row.lo, row.hi)),
                                  QString::fromUtf8(row.suffix));
        add_row(form, QString::fromUtf8(row.label), spin);
        spins_.push_back({row.key, spin});
    };
    add_box("Seguridad habilitada", "enabled");
    add_box("Requerir login", "require_login");
    add_box("Permitir invitado solo lectura", "allow_guest_view");
    add_spin({"Timeout de sesión", "session_timeout_minutes", 0, 1440, " min"});
    add_spin({"Bloquear tras fallos", "lockout_after_failures", 0, 50, ""});
    add_spin({"Duración bloqueo", "lockout_minutes", 1, 1440, " min"});
    add_spin({"Mínimo contraseña", "min_password_length", 4, 128, ""});
    add_box("Exigir mayúscula", "require_uppercase");
    add_box("Exigir minúscula", "require_lowercase");
    add_box("Exigir número", "require_digit");
    add_box("Exigir especial", "require_special");
    default_user_ = new QLineEdit(text_of(settings_, "default_login_user"));
    add_row(form, QStringLiteral("Usuario sugerido al login"), default_user_);
    return page;
}

QWidget* SecurityManagerDialog::build_roles_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Agregar rol"));
    auto* edit = new QPushButton(QStringLiteral("Editar rol"));
    auto* remove = new QPushButton(QStringLiteral("Eliminar rol"));
    for (QPushButton* button : {add, edit, remove}) buttons->addWidget(button);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    role_table_ = new QTableWidget;
    setup_read_only_table(role_table_, {"Rol", "ID", "Permisos", "Enabled"});
    layout->addWidget(role_table_, 1);
    // The buttons and the double click all go through command(), which is where an ended session
    // is stopped. Calling add_role() and its siblings directly passes by that test.
    connect(add, &QPushButton::clicked, this, [this] { command([this] { add_role(); }); });
    connect(edit, &QPushButton::clicked, this, [this] { command([this] { edit_role(); }); });
    connect(remove, &QPushButton::clicked, this, [this] { command([this] { delete_role(); }); });
    connect(role_table_, &QTableWidget::cellDoubleClicked, this, [this] { command([this] { edit_role(); }); });
    return page;
}

QWidget* SecurityManagerDialog::build_users_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* buttons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Agregar usuario"));
    auto* edit = new QPushButton(QStringLiteral("Editar usuario"));
    auto* remove = new QPushButton(QStringLiteral("Eliminar usuario"));
    for (QPushButton* button : {add, edit, remove}) buttons->addWidget(button);
    // Unlocking acts on the running engine, so the button is created only when there is one in
    // runtime mode.
    if (runtime_mode_ && engine_) {
        unlock_button_ = new QPushButton(icon("security"), QStringLiteral("Desbloquear usuario"));
        buttons->addWidget(unlock_button_);
        connect(unlock_button_, &QPushButton::clicked, this, [this] { command([this] { unlock_user(); }); });
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    user_table_ = new QTableWidget;
    setup_read_only_table(user_table_, {"Usuario", "Nombre", "Roles", "Enabled", "Cambiar password"});
    layout->addWidget(user_table_, 1);
    connect(add, &QPushButton::clicked, this, [this] { command([this] { add_user(); }); });
    connect(edit, &QPushButton::clicked, this, [this] { command([this] { edit_user(); }); });
    connect(remove, &QPushButton::clicked, this, [this] { command([this] { delete_user(); }); });
    connect(user_table_, &QTableWidget::cellDoubleClicked, this, [this] { command([this] { edit_user(); }); });
    return page;
}

QWidget* SecurityManagerDialog::build_screens_tab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* text = new QLabel(QStringLiteral("Define qué roles pueden abrir cada pantalla. Vacío = cualquier usuario con SCREEN_VIEW."));
    text->setWordWrap(true);
    layout->addWidget(text);
    screen_table_ = new QTableWidget;
    setup_read_only_table(screen_table_, {"Pantalla", "Roles permitidos"});
    layout->addWidget(screen_table_, 1);
    auto* configure = new QPushButton(QStringLiteral("Configurar acceso de pantalla"));
    auto* row = new QHBoxLayout;
    row->addWidget(configure);
    row->addStretch(1);
    layout->addLayout(row);
    connect(configure, &QPushButton::clicked, this, [this] { command([this] { edit_screen_roles(); }); });
    // A double click on either column opens the same editor as the button; the command works from
    // the current row, not from the clicked cell.
    connect(screen_table_, &QTableWidget::cellDoubleClicked, this,
            [this] { command([this] { edit_screen_roles(); }); });
    return page;
}

// Finds the widget by the setting's key, compared as text. A key that was not registered in
// build_policy_tab gives nullptr, so the caller has to test the result; policy_spin does the same
// for numbers.
QCheckBox* SecurityManagerDialog::policy_box(const char* key) const {
    for (const PolicyBox& entry : boxes_)
        if (std::string(entry.key) == key) return entry.box;
    return nullptr;
}

QSpinBox* SecurityManagerDialog::policy_spin(const char* key) const {
    for (const PolicySpin& entry : spins_)
        if (std::string(entry.key) == key) return entry.spin;
    return nullptr;
}

// Common entry for clicks. Once end_session has run nothing more is started, even if a click still
// arrives while the dialog is closing.
void SecurityManagerDialog::command(const std::function<void()>& body) {
    if (session_ended_) return;
    guarded(this, windowTitle(), body);
}

// Role changes need all three tables, because the user and screen tables show role names too. A
// change to a user or a screen refills its own table only.
void SecurityManagerDialog::refill() {
    fill_roles();
    fill_users();
    fill_screens();
}

// Turns ids into the names shown in a cell. For ["R1", "R9"], with R1 named "Turno" and no role
// R9, the result is "Turno, R9". Anything but an array gives an empty text.
QString SecurityManagerDialog::role_names(const Json& ids) const {
    QStringList names;
    if (!ids.is_array()) return {};
    for (const Json& id : ids) {
        const std::string wanted = to_text(id);
        QString name = qs(wanted);  // an id without a role shows as itself
        for (const Json& role : settings_["roles"])
            if (id_of(role, "role_id") == wanted) {
                name = text_of(role, "name");
                break;
            }
        names.append(name);
    }
    return names.join(QStringLiteral(", "));
}

void SecurityManagerDialog::fill_roles() {
    const Json& roles = settings_["roles"];
    // Going through zero rows discards the old items and with them the selection, so a command
    // that wants its row selected afterwards must select it again after filling.
    role_table_->setRowCount(0);
    role_table_->setRowCount(static_cast<int>(roles.size()));
    int row = 0;
    for (const Json& role : roles) {
        // The table shows how many permissions the role has, not which; a value that is not an
        // array counts as 0.
        const Json permissions = role.value("permissions", Json::array());
        set_row(role_table_, row++,
                {text_of(role, "name"), text_of(role, "role_id"),
                 QString::number(static_cast<qulonglong>(permissions.is_array() ? permissions.size() : 0)),
                 yes_no(truthy(role.value("enabled", Json(true))))});
    }
}

void SecurityManagerDialog::fill_users() {
    const Json& users = settings_["users"];
    user_table_->setRowCount(0);
    user_table_->setRowCount(static_cast<int>(users.size()));
    int row = 0;
    for (const Json& user : users) {
        set_row(user_table_, row,
                {text_of(user, "username"), text_of(user, "display_name"), role_names(user.value("roles", Json())),
                 yes_no(truthy(user.value("enabled", Json(true)))),
                 yes_no(truthy(user.value("must_change_password", Json(false))))});
        // The user's id is stored on the row's items because no column shows it;
        // selected_user_index reads it back from column 0.
        const QString id = text_of(user, "user_id");
        for (int column = 0; column < user_table_->columnCount(); ++column)
            user_table_->item(row, column)->setData(Qt::UserRole, id);
        ++row;
    }
}

void SecurityManagerDialog::fill_screens() {
    screen_table_->setRowCount(0);
    // Without a project there are no screens to list, so the table stays empty.
    if (!project_) return;
    screen_table_->setRowCount(static_cast<int>(project_->screens.size()));
    const Json& access = settings_["screen_roles"];
    int row = 0;
    for (const auto& entry : project_->screens) {
        const auto found = access.find(entry.first);
        const bool open = found == access.end() || !found->is_array() || found->empty();
        set_row(screen_table_, row++, {qs(entry.first), open ? QStringLiteral("Todos") : role_names(*found)});
    }
}

// Returns a position in settings_["users"], found by the id stored in the row and not by the row
// number. It gives -1 when no row is current or the id is not in the list, and callers must test
// for that before indexing.
int SecurityManagerDialog::selected_user_index() const {
    const int row = user_table_->currentRow();
    if (row < 0) return -1;
    const QTableWidgetItem* item = user_table_->item(row, 0);
    if (!item) return -1;
    const std::string id = u8(item->data(Qt::UserRole).toString());
    const Json& users = settings_["users"];
    for (std::size_t i = 0; i < users.size(); ++i)
        if (id_of(users[i], "user_id") == id) return static_cast<int>(i);
    return -1;
}

// Compares in lower case without outer blanks, so "Ana " clashes with "ana". The user whose id is
// user_id is left out, which lets an edited user keep the name.
bool SecurityManagerDialog::name_taken(const std::string& name, const std::string& user_id) const {
    const std::string wanted = to_lower(trimmed(name));
    for (const Json& user : settings_["users"])
        if (id_of(user, "user_id") != user_id && to_lower(trimmed(id_of(user, "username"))) == wanted) return true;
    return false;
}

// Outside runtime mode, or without an engine, there is no operator to check and the answer is
// true. Otherwise the gate decides when it has a source; failing that, the engine is asked and a
// refusal is reported through its deny(). `context` names the refused action.
bool SecurityManagerDialog::may_administer(const char* context) {
    if (!runtime_mode_ || !engine_) return true;
    if (gate_->source()) return gate_->check(MANAGE_USERS, context);
    // The engine is not on the tag table: ask it directly.
    if (fail_closed([this] { return engine_->can(MANAGE_USERS); })) return true;
    engine_->deny(MANAGE_USERS, context);
    return false;
}

void SecurityManagerDialog::end_session() {
    if (session_ended_) return;
    // Set before any dialog is closed: rejecting a child ends its exec(), and the command waiting
    // on it then finds the flag set and leaves settings_ alone. It also makes a second call return
    // at once.
    session_ended_ = true;
    // The editors are created with this dialog as parent, so they are found here. They are closed
    // before the manager so that no editor stays open over a closed window.
    for (QDialog* child : findChildren<QDialog*>())
        if (child->isVisible()) child->reject();
    QDialog::reject();
}

// ---- commands ---------------------------------------------------------------------------------

void SecurityManagerDialog::add_role() {
    RoleEditDialog editor(std::nullopt, this);
    // exec() runs its own event loop, so the session can end while the editor is open. Testing the
    // flag as well as the result drops the edit even if it had just been accepted.
    if (editor.exec() != QDialog::Accepted || session_ended_) return;
    settings_["roles"].push_back(editor.value());
    refill();
}

void SecurityManagerDialog::edit_role() {
    const std::string id = u8(current_id(role_table_, ROLE_ID_COLUMN));
    if (id.empty()) return;
    Json& roles = settings_["roles"];
    const auto found = std::find_if(roles.begin(), roles.end(), [&](const Json& role) { return id_of(role, "role_id") == id; });
    if (found == roles.end()) return;
    RoleEditDialog editor(*found, this);
    if (editor.exec() != QDialog::Accepted || session_ended_) return;
    // Searches again by id instead of using `found`, then replaces the role in place, so the order
    // of the list does not change.
    for (Json& role : settings_["roles"])
        if (id_of(role, "role_id") == id) role = editor.value();
    refill();
    // refill() has cleared the selection; selecting by id returns to the edited role.
    reselect_id(role_table_, ROLE_ID_COLUMN, qs(id));
}

void SecurityManagerDialog::delete_role() {
    const std::string id = u8(current_id(role_table_, ROLE_ID_COLUMN));
    if (id.empty()) return;
    // Refused before any question is asked. The test is on the id, so renaming that role does not
    // make it removable.
    if (id == "ROLE_ADMIN") {
        ui_prompts().warning(this, QStringLiteral("Rol"), QStringLiteral("ROLE_ADMIN no se puede eliminar."));
        return;
    }
    Json& roles = settings_["roles"];
    const auto found = std::find_if(roles.begin(), roles.end(), [&](const Json& role) { return id_of(role, "role_id") == id; });
    if (found == roles.end()) return;
    // The name is read before the list is replaced below, because `found` points into the old
    // list.
    const QString question = QStringLiteral("¿Eliminar el rol '%1'?").arg(text_of(*found, "name"));
    if (!ui_prompts().question(this, QStringLiteral("Eliminar rol"), question) || session_ended_) return;
    Json kept = Json::array();
    for (const Json& role : settings_["roles"])
        if (id_of(role, "role_id") != id) kept.push_back(role);
    settings_["roles"] = std::move(kept);
    // Copies a list of ids without the deleted one: with id "R2", ["R1", "R2"] becomes ["R1"].
    // Anything but an array becomes an empty one.
    auto without = [&id](const Json& ids) {
        Json out = Json::array();
        if (ids.is_array())
            for (const Json& entry : ids)
                if (to_text(entry) != id) out.push_back(entry);
        return out;
    };
    // Users and screens refer to roles by id, so the deleted id is taken out of both; otherwise
    // role_names would go on showing the bare id.
    for (Json& user : settings_["users"]) user["roles"] = without(user.value("roles", Json::array()));
    for (auto& [screen, ids] : settings_["screen_roles"].items()) ids = without(ids);
    refill();
}

void SecurityManagerDialog::add_user() {
    UserEditDialog editor(settings_, std::nullopt, this,
                          [this](const std::string& name, const std::string& id) { return name_taken(name, id); });
    if (editor.exec() != QDialog::Accepted || session_ended_) return;
    Json user = editor.value();
    // The editor checked the typed text; this checks the username of the finished record, after
    // normalisation, and so guards the list itself.
    if (name_taken(id_of(user, "username"), std::string())) {
        ui_prompts().warning(this, QStringLiteral("Usuario"), QStringLiteral("Ya existe un usuario con ese nombre."));
        return;
    }
    settings_["users"].push_back(std::move(user));
    fill_users();
    // The new user was appended and the table follows the order of the list, so the last row is
    // the new one.
    user_table_->selectRow(user_table_->rowCount() - 1);
}

void SecurityManagerDialog::edit_user() {
    const int index = selected_user_index();
    if (index < 0) return;
    // A copy, so the editor does not depend on the list while it is open.
    const Json current = settings_["users"][static_cast<std::size_t>(index)];
    UserEditDialog editor(settings_, current, this,
                          [this](const std::string& name, const std::string& id) { return name_taken(name, id); });
    if (editor.exec() != QDialog::Accepted || session_ended_) return;
    Json user = editor.value();
    const std::string id = id_of(user, "user_id");
    if (name_taken(id_of(user, "username"), id)) {
        ui_prompts().warning(this, QStringLiteral("Usuario"), QStringLiteral("Ya existe otro usuario con ese nombre."));
        return;
    }
    for (Json& row : settings_["users"])
        if (id_of(row, "user_id") == id) row = user;
    // Filling the table loses the current row, so it is remembered first. The edit replaces the
    // record in place, which keeps its row number valid.
    const int table_row = user_table_->currentRow();
    fill_users();
    user_table_->selectRow(table_row);
}

void SecurityManagerDialog::delete_user() {
    const int index = selected_user_index();
    if (index < 0) return;
    Json& users = settings_["users"];
    const QString question =
        QStringLiteral("¿Eliminar '%1'?").arg(text_of(users[static_cast<std::size_t>(index)], "username"));
    // The index found earlier is still right after the question, since the prompt is modal.
    // Deleting the last administrator is not refused at this point: with security enabled, save()
    // stops it through has_enabled_administrator.
    if (!ui_prompts().question(this, QStringLiteral("Eliminar usuario"), question) || session_ended_) return;
    users.erase(users.begin() + index);
    fill_users();
}

void SecurityManagerDialog::unlock_user() {
    if (!runtime_mode_ || !engine_) return;
    const QString title = QStringLiteral("Desbloquear usuario");
    // Takes effect immediately and is not undone by Cancel, so the operator's right is checked
    // here and not left to save().
    if (!may_administer("Desbloquear usuario")) return;
    const int index = selected_user_index();
    if (index < 0) {
        ui_prompts().warning(this, title, QStringLiteral("Selecciona primero un usuario."));
        return;
    }
    const QString name = text_of(settings_["users"][static_cast<std::size_t>(index)], "username");
    if (!engine_->reset_lockout(u8(name))) {
        ui_prompts().warning(this, title, QStringLiteral("No se pudo desbloquear la cuenta '%1'.").arg(name));
        return;
    }
    ui_prompts().information(this, title, QStringLiteral("La cuenta '%1' quedó desbloqueada.").arg(name));
}

void SecurityManagerDialog::edit_screen_roles() {
    const int row = screen_table_->currentRow();
    if (row < 0 || !screen_table_->item(row, 0)) return;
    const QString screen = screen_table_->item(row, 0)->text();
    const Json& access = settings_["screen_roles"];
    std::vector<std::string> selected;
    if (const auto found = access.find(u8(screen)); found != access.end() && found->is_array())
        for (const Json& id : *found) selected.push_back(to_text(id));
    ScreenRolesDialog editor(screen, settings_["roles"], selected, this);
    if (editor.exec() != QDialog::Accepted || session_ended_) return;
    settings_["screen_roles"][u8(screen)] = Json(editor.values());
    fill_screens();
    screen_table_->selectRow(row);
}

// Moves the policy tab's widgets into settings_. Roles, users and screens are already there,
// written by their commands, so after this call the copy is complete and normalised for the checks
// in save().
void SecurityManagerDialog::read_policy() {
    for (const PolicyBox& entry : boxes_) settings_[entry.key] = entry.box->isChecked();
    for (const PolicySpin& entry : spins_) settings_[entry.key] = entry.spin->value();
    settings_["default_login_user"] = trimmed(u8(default_user_->text()));
    settings_ = normalize_security_settings(settings_);
}

void SecurityManagerDialog::save() {
    // The right is tested at the moment of saving, since it may have changed after the dialog was
    // opened.
    if (!may_administer("Administración de usuarios")) return;
    read_policy();
    // With security switched off neither check applies, so a project may be saved without users or
    // administrators.
    if (truthy(settings_["enabled"])) {
        // An empty user list would fail the administrator check too; testing it first gives the
        // more precise message and opens the tab where a user can be added.
        if (truthy(settings_["require_login"]) && settings_["users"].empty()) {
            tabs_->setCurrentIndex(USERS_TAB);
            ui_prompts().warning(this, QStringLiteral("Seguridad"),
                                 QStringLiteral("La seguridad exige login, pero no hay usuarios."));
            return;
        }
        if (!has_enabled_administrator(settings_)) {
            ui_prompts().warning(this, QStringLiteral("Seguridad"),
                                 QStringLiteral("Debe existir al menos un usuario habilitado con permiso MANAGE_USERS "
                                                "para evitar bloquear la administración."));
            return;
        }
    }
    if (!project_) return;
    // Only here do the edits leave the working copy. The block is assigned before changed() is
    // emitted, so a directly connected slot already finds the new settings in the project.
    project_->security_settings = settings_;
    Q_EMIT changed();
    accept();
}

void SecurityManagerDialog::restore_project_security() {
    if (!runtime_mode_ || !engine_) return;
    const QString title = QStringLiteral("Restaurar seguridad");
    if (!may_administer("Restaurar seguridad del proyecto")) return;
    const QString question = QStringLiteral(
        "¿Descartar los cambios locales de usuarios/roles realizados en este Runtime y volver a la configuración de "
        "seguridad contenida en el archivo RUZI?");
    if (!ui_prompts().question(this, title, question) || session_ended_) return;
    // On failure the method returns before settings_ or the project is touched, and the dialog
    // stays open with its edits.
    if (!engine_->clear_runtime_settings_override()) {
        ui_prompts().warning(this, title, QStringLiteral("No se pudo restaurar la seguridad del proyecto."));
        return;
    }
    // The engine's settings after the reset replace the working copy, so unsaved edits made in
    // this dialog are dropped as well. save() is not involved, and neither are its checks.
    settings_ = normalize_security_settings(engine_->settings());
    if (project_) project_->security_settings = settings_;
    // Set before the signal, so the flag already tells a restore from an ordinary save while
    // directly connected slots run.
    restored_to_project_ = true;
    Q_EMIT changed();
    // The restore may have ended the session (its user is not in the file's block): the
    // dialog is then closed already.
    if (!session_ended_) accept();
}

}  // namespace orva
