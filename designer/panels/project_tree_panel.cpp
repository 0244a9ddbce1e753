/*
 * Shows a project as a tree and turns actions on its screen rows into request signals. rebuild()
 * throws the old tree away and fills a new one from the project, storing a kind and a name on each
 * screen row. Double-click, F2, the remove button and the context menu all go through screen_of(),
 * which reads those two roles back, so they do nothing on other rows. The panel changes no project
 * data itself: whoever receives a signal does the work and calls rebuild() to show the result.
 */
#include "designer/panels/project_tree_panel.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"

namespace orva {
namespace {

// Entries of a list or map; anything else (absent included) counts as empty.
std::size_t count_of(const Json& block) {
    return block.is_array() || block.is_object() ? block.size() : 0;
}
// Gives a shared null for a missing key or a block that is not an object, so callers can pass the
// result on without checks. Otherwise the reference points into `block` and is valid just as long
// as that value is.
const Json& key_of(const Json& block, const char* key) {
    static const Json none;
    return block.is_object() && block.contains(key) ? block[key] : none;
}
// A missing or null flag counts as off; other values go by truthy().
bool enabled(const Json& block) {
    const Json& flag = key_of(block, "enabled");
    return !flag.is_null() && truthy(flag);
}

// The parent item owns the new row, so callers need not keep or delete the pointer.
QTreeWidgetItem* add(QTreeWidgetItem* parent, const QString& text, const QString& tip = {}) {
    auto* item = new QTreeWidgetItem(parent, {text});
    if (!tip.isEmpty()) item->setToolTip(0, tip);
    return item;
}
// For example, "Tags" with 3 gives "Tags (3)".
QString counted(const char* label, std::size_t n) { return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(label)).arg(n); }

}  // namespace

ProjectTreePanel::ProjectTreePanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* header = new QLabel(QStringLiteral("PROYECTO"), this);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    layout->addWidget(header);
    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setSortingEnabled(false);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(tree_, 1);
    auto* buttons = new QHBoxLayout;
    auto* add_screen = new QPushButton(QStringLiteral("＋ Pantalla"), this);
    auto* add_popup = new QPushButton(QStringLiteral("＋ Popup"), this);
    auto* remove = new QPushButton(QStringLiteral("Eliminar"), this);
    for (QPushButton* b : {add_screen, add_popup, remove}) buttons->addWidget(b);
    layout->addLayout(buttons);

    connect(add_screen, &QPushButton::clicked, this, &ProjectTreePanel::add_screen_requested);
    connect(add_popup, &QPushButton::clicked, this, &ProjectTreePanel::add_popup_requested);
    connect(remove, &QPushButton::clicked, this, &ProjectTreePanel::remove_current);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        const QString name = screen_of(item);
        if (!name.isEmpty()) Q_EMIT screen_requested(name);
    });
    connect(tree_, &QTreeWidget::customContextMenuRequested, this, &ProjectTreePanel::show_context_menu);
    // F2 is handled here only (a second shortcut on the tree would ask twice per press).
    tree_->installEventFilter(this);
}

// The screen name stored on a row, or an empty string for no item and for rows of another kind.
// Callers take empty as "nothing to act on".
QString ProjectTreePanel::screen_of(const QTreeWidgetItem* item) {
    if (!item || item->data(0, KIND_ROLE).toString() != QLatin1String("screen")) return {};
    return item->data(0, NAME_ROLE).toString();
}

bool ProjectTreePanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree_ && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F2 && key->modifiers() == Qt::NoModifier) {
            // Claimed on override so that no window shortcut takes the same press.
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();
                return true;
            }
            const QString name = screen_of(tree_->currentItem());
            if (!name.isEmpty()) Q_EMIT rename_screen_requested(name);
            // The press is consumed even when the current row is not a screen, so F2 never reaches
            // the tree's own key handling.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ProjectTreePanel::remove_current() {
    const QString name = screen_of(tree_->currentItem());
    if (!name.isEmpty()) Q_EMIT remove_screen_requested(name);
}

// Returns null for rows that are not screens; otherwise the caller gets the menu to run and
// delete. The actions capture the name by value and not the item, since a rebuild deletes the
// items.
QMenu* ProjectTreePanel::context_menu_for(QTreeWidgetItem* item, QWidget* parent) {
    const QString name = screen_of(item);
    if (name.isEmpty()) return nullptr;
    auto* menu = new QMenu(parent);
    menu->addAction(QStringLiteral("Abrir"), this, [this, name] { Q_EMIT screen_requested(name); });
    menu->addAction(QStringLiteral("Renombrar pantalla…   F2"), this, [this, name] { Q_EMIT rename_screen_requested(name); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Eliminar pantalla"), this, [this, name] { Q_EMIT remove_screen_requested(name); });
    return menu;
}

void ProjectTreePanel::show_context_menu(const QPoint& at) {
    // The position is in viewport coordinates, which both itemAt() and the mapping to the screen
    // expect. The pointer deletes the menu once exec() returns; without it each right-click would
    // leave one more child on the panel.
    std::unique_ptr<QMenu> menu(context_menu_for(tree_->itemAt(at), this));
    if (menu) menu->exec(tree_->viewport()->mapToGlobal(at));
}

void ProjectTreePanel::rebuild(const HmiProject& project) {
    // Deletes every item, so pointers to rows from before this call are invalid, and the selection
    // and the user's expanded or collapsed state are lost.
    tree_->clear();
    auto* root = new QTreeWidgetItem(tree_, {qs(project.name)});
    // A code or company that is blank after trimming gets no row.
    const QString code = qs(trimmed(to_text(key_of(project.metadata, "project_code"))));
    if (!code.isEmpty()) add(root, QStringLiteral("Código: ") + code);
    const QString company = qs(trimmed(to_text(key_of(project.metadata, "company"))));
    if (!company.isEmpty()) add(root, QStringLiteral("Cliente: ") + company);
    try {
        const auto [w, h] = project.target_size();
        add(root, QStringLiteral("Resolución HMI: %1 × %2").arg(w).arg(h),
            QStringLiteral("Resolución lógica del proyecto. Todas las pantallas normales heredan este tamaño."));
    } catch (const std::exception&) {
        // An unreadable size leaves the row out.
    }
    // Groups to open at the end; rows without children are not collected.
    std::vector<QTreeWidgetItem*> expanded;
    auto* screens = add(root, QStringLiteral("Pantallas"));
    expanded.push_back(screens);
    for (const auto& [name, screen] : project.screens) {
        // The visible text of a popup differs from its name, which is why the name is also stored
        // in a role. A popup "Menu" of 400 by 300 reads "Menu  [Popup]", with the tip "Popup ·
        // 400×300 px", and still answers "Menu" to screen_of().
        const bool popup = screen.screen_type == "popup";
        auto* row = add(screens, qs(screen.name) + (popup ? QStringLiteral("  [Popup]") : QString()),
                        (popup ? QStringLiteral("Popup") : QStringLiteral("Pantalla normal")) +
                            QStringLiteral(" · %1×%2 px").arg(screen.width).arg(screen.height));
        row->setData(0, KIND_ROLE, QStringLiteral("screen"));
        row->setData(0, NAME_ROLE, qs(screen.name));
    }
    // A project without a tag store shows 0.
    add(root, counted("Tags", project.tag_store() ? project.tag_store()->size() : 0));
    auto* comm = add(root, QStringLiteral("Comunicación (%1 dispositivos)").arg(project.devices.size()));
    expanded.push_back(comm);
    for (const auto& [id, device] : project.devices) {
        const QString driver = qs(to_text(device.driver));
        add(comm, qs(to_text(device.name)) + QStringLiteral("  [") + driver + QStringLiteral("]"),
            QStringLiteral("ID: %1\nDriver: %2").arg(qs(id), driver));
    }
    auto* data = add(root, QStringLiteral("Alarmas / Datos"));
    expanded.push_back(data);
    add(data, counted("Alarmas", count_of(project.alarms)));
    add(data, QStringLiteral("Historiador (%1 TAGs)").arg(count_of(project.historian_tags)));
    add(data, QStringLiteral("Audit Trail (%1)").arg(enabled(project.audit_settings) ? "ON" : "OFF"));
    add(data, counted("Exportaciones", count_of(project.export_profiles)));
    add(data, counted("Conectores datos", count_of(project.data_connectors)));
    auto* security = add(root, QStringLiteral("Seguridad / Recetas"));
    expanded.push_back(security);
    add(security, QStringLiteral("Seguridad: ") +
                      (enabled(project.security_settings) ? QStringLiteral("ACTIVA") : QStringLiteral("deshabilitada")));
    // Users and roles are counted whether or not security is enabled.
    add(security, counted("Usuarios", count_of(key_of(project.security_settings, "users"))));
    add(security, counted("Roles", count_of(key_of(project.security_settings, "roles"))));
    add(security, counted("Recetas", count_of(project.recipes)));
    auto* advanced = add(root, QStringLiteral("Ingeniería avanzada"));
    expanded.push_back(advanced);
    add(advanced, counted("TAGs calculados", count_of(project.calculated_tags)));
    add(advanced, counted("Macros / Scripts", count_of(project.macros)));
    add(advanced, counted("Faceplates", count_of(project.faceplates)));
    add(advanced, counted("Conexiones inteligentes", count_of(project.smart_connections)));
    // Counts the settings entries that are enabled, not the screens of popup type listed above.
    // With entries A on, B off and C without a flag, the row shows 1.
    std::size_t popups = 0;
    if (project.popup_settings.is_object())
        for (const auto& [screen, settings] : project.popup_settings.items())
            if (enabled(settings)) ++popups;
    add(advanced, counted("Pantallas Popup", popups));
    auto* release = add(root, QStringLiteral("Release / Runtime"));
    expanded.push_back(release);
    add(release, QStringLiteral("Publicación: .orvarun"));
    // A missing or null version is shown as 1.0.0; the project itself is not changed.
    const Json& version = key_of(project.release_settings, "package_version");
    add(release, QStringLiteral("Versión paquete: ") + (version.is_null() ? QStringLiteral("1.0.0") : qs(to_text(version))));
    add(root, QStringLiteral("Recursos"));
    root->setExpanded(true);
    for (QTreeWidgetItem* item : expanded) item->setExpanded(true);
}

}  // namespace orva
