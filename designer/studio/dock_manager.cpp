/*
 * Keeps registered docks in one of three modes and makes the dock, its edge button and the edge
 * bars agree with it. Mode changes asked for by the title row, the edge buttons or callers all end
 * in set_mode, which records the mode, stores it if asked, updates the widgets and emits
 * mode_changed. Opening an autohide dock temporarily bypasses that path: the mode stays, and the
 * dock's own timer hides it again. A dock must be registered first, since an unregistered one
 * reads as pinned and set_mode ignores it. Focus mode leaves modes_ alone, so the display can be
 * rebuilt from that map afterwards.
 */
#include "designer/studio/dock_manager.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QToolBar>

#include <algorithm>
#include <cmath>

#include "designer/icons.h"

namespace orva {

namespace {

const QString kPinned = QStringLiteral("pinned");
const QString kAutohide = QStringLiteral("autohide");
const QString kHidden = QStringLiteral("hidden");

// Gate for both stored text and set_mode arguments. The comparison is exact, so an empty text or
// "Pinned" is refused.
bool known_mode(const QString& mode) { return mode == kPinned || mode == kAutohide || mode == kHidden; }

QString settings_key(const QString& key) { return QStringLiteral("workspace/docks/") + key; }

constexpr int kTitleIconPx = 14;

}  // namespace

// Reads the window title once, so the dock needs its title before this runs; AutoHideDock passes
// it to the QDockWidget base first. The icon and tooltip set here are only a start, replaced by
// the first sync().
DockTitleBar::DockTitleBar(QDockWidget* dock, DockManager* manager, QWidget* parent)
    : QWidget(parent), dock_(dock), manager_(manager) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(5, 1, 2, 1);
    row->setSpacing(2);
    title_ = new QLabel(dock->windowTitle(), this);
    title_->setObjectName(QStringLiteral("DockTitle"));
    row->addWidget(title_, 1);
    pin_ = new QToolButton(this);
    pin_->setIcon(icon("pin"));
    pin_->setIconSize(QSize(kTitleIconPx, kTitleIconPx));
    pin_->setAutoRaise(true);
    pin_->setToolTip(QStringLiteral("Fijar panel / Auto-ocultar"));
    connect(pin_, &QToolButton::clicked, this, [this] { toggle_pin(); });
    row->addWidget(pin_);
    hide_ = new QToolButton(this);
    hide_->setIcon(icon("hide_panel"));
    hide_->setIconSize(QSize(kTitleIconPx, kTitleIconPx));
    hide_->setAutoRaise(true);
    hide_->setToolTip(QStringLiteral("Mantener panel oculto"));
    connect(hide_, &QToolButton::clicked, this, [this] { hide_permanently(); });
    row->addWidget(hide_);
}

// Decides from the manager's mode, not from the icon, so a hidden dock also goes to pinned. The
// button is not redrawn here because set_mode calls back into sync().
void DockTitleBar::toggle_pin() {
    if (!manager_) return;
    manager_->set_mode(dock_, manager_->mode(dock_) == kPinned ? kAutohide : kPinned, true);
}

void DockTitleBar::hide_permanently() {
    if (manager_) manager_->set_mode(dock_, kHidden, true);
}

// The icon shows the present mode while the tooltip names what the next click does.
void DockTitleBar::sync(const QString& mode) {
    const bool pinned = mode == kPinned;
    pin_->setIcon(icon(pinned ? "pin" : "autohide"));
    pin_->setToolTip(pinned ? QStringLiteral("Auto-ocultar panel") : QStringLiteral("Fijar panel"));
}

AutoHideDock::AutoHideDock(const QString& title, DockManager* manager, QWidget* parent)
    : QDockWidget(title, parent), manager_(manager) {
    // Single shot: each leave arms one check, and on_hide_timer arms the next one itself when it
    // has to wait.
    hide_timer_.setSingleShot(true);
    connect(&hide_timer_, &QTimer::timeout, this, [this] { on_hide_timer(); });
    title_bar_ = new DockTitleBar(this, manager, this);
    setTitleBarWidget(title_bar_);
}

// Does not start the countdown; leaveEvent does that, so the timer cannot close the dock before
// the pointer has been inside and left. The mode is not touched either.
void AutoHideDock::show_temporary() {
    temporary_ = true;
    show();
    raise();
}

// Coming back within the timeout cancels the pending hide.
void AutoHideDock::enterEvent(QEnterEvent* event) {
    hide_timer_.stop();
    QDockWidget::enterEvent(event);
}

void AutoHideDock::leaveEvent(QEvent* event) {
    // A pinned dock never arms the timer. The mode is tested again on timeout because it may
    // change during the wait.
    if (manager_ && manager_->mode(this) == kAutohide) hide_timer_.start(auto_hide_timeout);
    QDockWidget::leaveEvent(event);
}

// Runs whichever path hid the dock, such as set_mode or focus mode, so no countdown or temporary
// mark survives into the next opening.
void AutoHideDock::hideEvent(QHideEvent* event) {
    temporary_ = false;
    hide_timer_.stop();
    QDockWidget::hideEvent(event);
}

void AutoHideDock::on_hide_timer() {
    if (!manager_ || manager_->mode(this) != kAutohide) return;
    // Restarting the timer rather than giving up matters: when a pop-up closes with the pointer
    // already elsewhere, no further leaveEvent need arrive to start a new countdown.
    if (own_popup_open() || pointer_inside()) {
        // A combo list or menu of the dock takes the pointer away; wait for it.
        hide_timer_.start(auto_hide_timeout);
        return;
    }
    temporary_ = false;
    hide();
}

// Climbs from the active pop-up through its parents. parentWidget() crosses window borders, which
// a pop-up needs because it is a window of its own; isAncestorOf would stop there.
bool AutoHideDock::own_popup_open() const {
    for (QWidget* w = QApplication::activePopupWidget(); w; w = w->parentWidget())
        if (w == this) return true;
    return false;
}

// Asks for the cursor position directly instead of relying on enter and leave events, which a
// pop-up can disturb.
bool AutoHideDock::pointer_inside() const {
    return isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
}

EdgeButton::EdgeButton(QDockWidget* dock, DockManager* manager, QWidget* parent)
    : QToolButton(parent), dock_(dock) {
    const QString title = dock->windowTitle();
    setText(title);
    setToolTip(QStringLiteral("Mostrar temporalmente %1").arg(title));
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    ensurePolished();  // the font comes from the application's sheet
    // A font sized in pixels reports -1 points, so 9.0 stands in, and the clamp below turns that
    // into 8.0.
    const double base = font().pointSizeF() > 0 ? font().pointSizeF() : 9.0;
    const double pt = std::clamp(base, 7.0, 8.0);
    // A sheet of the button's own: the application's sheet would override setFont, and its
    // 10 px tool-button padding would cut a title the size rule (title + 18) leaves room for.
    setStyleSheet(QStringLiteral("font-size: %1pt; padding: 2px 4px;").arg(QString::number(pt)));
    // Measures with a copy of the font at the final size, so the width does not depend on when the
    // new sheet is applied.
    QFont measure = font();
    measure.setPointSizeF(pt);
    const int text_width = static_cast<int>(std::ceil(QFontMetricsF(measure).horizontalAdvance(title)));
    // A title 52.3 px wide rounds up to 53 and gives 71; one of 30 px would give 48 and gets the
    // minimum of 58.
    setFixedSize(std::max(58, text_width + 18), 30);
    // Both pointers are guarded, so a click after the manager or the dock is gone does nothing.
    connect(this, &QToolButton::clicked, this, [this, manager = QPointer<DockManager>(manager)] {
        if (manager && dock_) manager->show_temporary(dock_);
    });
}

DockManager::DockManager(QMainWindow* window, QObject* parent)
    : QObject(parent ? parent : window),
      window_(window),
      settings_(QStringLiteral("ORVA Control"), QStringLiteral("ORVA HMI Studio")) {
    const std::pair<Qt::DockWidgetArea, const char*> bars[] = {
        {Qt::LeftDockWidgetArea, "AutoHide Left"},
        {Qt::RightDockWidgetArea, "AutoHide Right"},
        {Qt::BottomDockWidgetArea, "AutoHide Bottom"},
    };
    for (const auto& [area, title] : bars) {
        auto* bar = new QToolBar(QString::fromLatin1(title), window);
        // QMainWindow::saveState identifies toolbars by object name, so these names should stay
        // stable and unique.
        bar->setObjectName(QStringLiteral("edge_") + QString::fromLatin1(title).toLower().replace(' ', '_'));
        bar->setMovable(false);
        bar->setFloatable(false);
        bar->setIconSize(QSize(14, 14));
        const Qt::ToolBarArea tool_area = area == Qt::LeftDockWidgetArea    ? Qt::LeftToolBarArea
                                          : area == Qt::RightDockWidgetArea ? Qt::RightToolBarArea
                                                                            : Qt::BottomToolBarArea;
        window->addToolBar(tool_area, bar);
        // Starts hidden; refresh_edge_bars shows the bar once a dock on it is in autohide.
        bar->hide();
        edge_bars_[area] = bar;
    }
}

// The dock and its edge must be recorded before the closing set_mode, which finds the key through
// docks_ and the button through edges_. Register each key once: the maps hold one entry per key,
// while docks_ keeps every pair.
void DockManager::register_dock(const QString& key, QDockWidget* dock, Qt::DockWidgetArea area,
                                const QString& default_mode) {
    if (!dock) return;
    docks_.emplace_back(key, dock);
    dock->setObjectName(QStringLiteral("dock_") + key);
    auto bar_it = edge_bars_.find(area);
    QToolBar* bar = bar_it != edge_bars_.end() ? bar_it->second : edge_bars_.at(Qt::RightDockWidgetArea);
    Edge edge;
    edge.bar = bar;
    edge.button = new EdgeButton(dock, this, bar);
    edge.action = bar->addWidget(edge.button);
    edges_[key] = edge;
    const QString stored = settings_.value(settings_key(key), default_mode).toString();
    const QString mode = known_mode(stored) ? stored : default_mode;
    modes_[key] = mode;
    // Not persisted, so a default is never written to the settings as if the user had chosen it.
    set_mode(dock, mode, false);
}

// An empty result means "not registered", so a dock's key must not be empty.
QString DockManager::key_for(const QDockWidget* dock) const {
    for (const auto& [key, registered] : docks_)
        if (registered == dock) return key;
    return {};
}

QString DockManager::mode(const QDockWidget* dock) const {
    const QString key = key_for(dock);
    if (key.isEmpty()) return kPinned;
    auto it = modes_.find(key);
    return it != modes_.end() ? it->second : kPinned;
}

QDockWidget* DockManager::dock(const QString& key) const {
    for (const auto& [registered_key, registered] : docks_)
        if (registered_key == key) return registered;
    return nullptr;
}

EdgeButton* DockManager::edge_button(const QString& key) const {
    auto it = edges_.find(key);
    return it != edges_.end() ? it->second.button : nullptr;
}

bool DockManager::edge_button_shown(const QString& key) const {
    auto it = edges_.find(key);
    return it != edges_.end() && it->second.action->isVisible();
}

QToolBar* DockManager::edge_bar_for_key(const QString& key) const {
    auto it = edges_.find(key);
    return it != edges_.end() ? it->second.bar : nullptr;
}

// Works on the action because a widget placed in a QToolBar is shown and hidden through its
// action, not through its own setVisible.
void DockManager::set_edge_shown(const QString& key, bool shown) {
    auto it = edges_.find(key);
    if (it != edges_.end()) it->second.action->setVisible(shown);
}

// A null dock has no key and is ignored like an unregistered one. modes_ is written first because
// refresh_edge_bars reads it, and the signal goes out last so listeners see the finished state. It
// is emitted even when the mode stays the same.
void DockManager::set_mode(QDockWidget* dock, const QString& mode, bool persist) {
    const QString key = key_for(dock);
    if (!known_mode(mode) || key.isEmpty()) return;
    modes_[key] = mode;
    if (persist) {
        settings_.setValue(settings_key(key), mode);
        settings_.sync();
    }
    if (mode == kPinned) {
        set_edge_shown(key, false);
        dock->show();
    } else if (mode == kAutohide) {
        set_edge_shown(key, true);
        dock->hide();
    } else {
        set_edge_shown(key, false);
        dock->hide();
    }
    if (auto* auto_dock = qobject_cast<AutoHideDock*>(dock)) auto_dock->title_bar()->sync(mode);
    refresh_edge_bars();
    Q_EMIT mode_changed(key, mode);
}

// A bar is needed when at least one of its docks is in autohide; focus mode overrides that for all
// bars.
void DockManager::refresh_edge_bars() {
    for (const auto& [area, bar] : edge_bars_) {
        bool needed = false;
        if (!focus_) {
            for (const auto& [key, edge] : edges_)
                if (edge.bar == bar && modes_[key] == kAutohide) needed = true;
        }
        bar->setVisible(needed);
    }
}

// Opens an autohide dock only temporarily, but turns a hidden one into pinned and stores that. A
// pinned dock is raised too, as it may lie behind another tab.
void DockManager::reveal(const QString& key) {
    QDockWidget* target = dock(key);
    if (!target) return;
    const QString current = modes_[key];
    if (current == kAutohide) {
        show_temporary(target);
    } else if (current == kHidden) {
        set_mode(target, kPinned, true);
    } else {
        target->show();
        target->raise();
    }
}

void DockManager::show_temporary(QDockWidget* target) {
    if (!target) return;
    if (mode(target) != kAutohide) {
        set_mode(target, kPinned, true);
        return;
    }
    if (auto* auto_dock = qobject_cast<AutoHideDock*>(target)) {
        auto_dock->show_temporary();
    } else {
        target->show();
        target->raise();
    }
}

// An unknown key makes dock() return null, which set_mode ignores.
void DockManager::show_pinned(const QString& key) { set_mode(dock(key), kPinned, true); }
void DockManager::autohide(const QString& key) { set_mode(dock(key), kAutohide, true); }
void DockManager::hide_permanently(const QString& key) { set_mode(dock(key), kHidden, true); }

// The bulk calls store and signal dock by dock. A mode_changed listener must not register docks
// meanwhile, since growing docks_ would invalidate the running loop.
void DockManager::pin_all() {
    for (const auto& [key, target] : docks_) set_mode(target, kPinned, true);
}
void DockManager::auto_hide_all() {
    for (const auto& [key, target] : docks_) set_mode(target, kAutohide, true);
}
void DockManager::hide_all() {
    for (const auto& [key, target] : docks_) set_mode(target, kHidden, true);
}

QString DockManager::recommended_mode(const QString& key) {
    static const std::map<QString, QString> layout{
        {QStringLiteral("project"), kPinned},         {QStringLiteral("library"), kAutohide},
        {QStringLiteral("properties"), kPinned},      {QStringLiteral("tags"), kAutohide},
        {QStringLiteral("offline"), kHidden},         {QStringLiteral("communication"), kHidden},
        {QStringLiteral("alarms"), kAutohide},        {QStringLiteral("compiler"), kHidden},
    };
    auto it = layout.find(key);
    return it != layout.end() ? it->second : kAutohide;
}

// Applies the recommended layout, not the default_mode given at registration, and overwrites the
// stored modes.
void DockManager::restore_defaults() {
    for (const auto& [key, target] : docks_) set_mode(target, recommended_mode(key), true);
}

void DockManager::enter_focus_mode() {
    if (focus_) return;
    focus_ = true;
    for (const auto& [key, target] : docks_) {
        target->hide();
        set_edge_shown(key, false);
    }
    refresh_edge_bars();
}

// focus_ is cleared before refresh_edge_bars, which would otherwise keep the bars hidden. A dock
// that was open temporarily returns only as its edge button.
void DockManager::exit_focus_mode() {
    if (!focus_) return;
    focus_ = false;
    for (const auto& [key, target] : docks_) {
        const QString& current = modes_[key];
        if (current == kPinned) target->show();
        else if (current == kAutohide) set_edge_shown(key, true);
    }
    refresh_edge_bars();
}

}  // namespace orva
