/*
 * Opens project screens as popup dialogs and closes them again, with access checks on the way. The
 * controller tests the screen, its popup setting and the user's access, then builds a window that
 * has its own scene, view and action engine but shares the controller's tag store. open_ lists the
 * windows from oldest to newest through guarded pointers, since a parent widget may delete them.
 * The controller's ways of closing all lead to close_window, whose closing_ flag lets the work run
 * once per window.
 */
#include "stage6/popups/popup_controller.h"

#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

#include "core/base/coerce.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "designer/hmi_scene.h"
#include "designer/hmi_view.h"
#include "designer/icons.h"

namespace orva {

namespace {

Logger& log() { return named_logger("Popups"); }

// The result refers into the project or to the static empty record, so use it before the popup
// settings change. An entry that is not a record counts as having no settings.
const Json& popup_record(const HmiProject& project, const std::string& screen_name) {
    static const Json empty = Json::object();
    if (!project.popup_settings.is_object()) return empty;
    const auto it = project.popup_settings.find(screen_name);
    return it == project.popup_settings.end() || !it->is_object() ? empty : *it;
}

// The stored size, or the screen's when missing or zero; raises for a non-number.
std::int64_t size_of(const Json& record, const char* key, std::int64_t screen_size) {
    const auto it = record.find(key);
    if (it == record.end() || it->is_null()) return screen_size;
    const std::int64_t value = whole_strict(*it, key);
    return value == 0 ? screen_size : value;
}

Json objects_of(const Screen& screen) {
    Json rows = Json::array();
    for (const Json& row : screen.objects) rows.push_back(row);
    return rows;
}

}  // namespace

// ---- PopupController ------------------------------------------------------------------

PopupController::PopupController(HmiProject* project, TagStore* tags, ScreenSwitch change_screen,
                                 SecuritySource* security_source, QWidget* parent_window)
    : project_(project),
      tags_(tags),
      change_screen_(std::move(change_screen)),
      security_(security_source),
      security_object_(dynamic_cast<QObject*>(security_source)),
      security_is_object_(security_object_ != nullptr),
      parent_window_(parent_window) {
    if (tags_) tags_->set_popup_source(this);
}

// An exception leaving a destructor would end the program, so whatever close_all still lets
// through stops here.
PopupController::~PopupController() {
    try {
        close_all();
    } catch (...) {
    }
    // Another controller may have registered with the same tag store since; its registration must
    // stay.
    if (tags_ && tags_->popup_source() == static_cast<PopupSource*>(this)) tags_->set_popup_source(nullptr);
}

// Callers loop over this copy because close_window erases from open_, which would invalidate
// iterators into it.
std::vector<PopupWindow*> PopupController::windows() const {
    std::vector<PopupWindow*> out;
    for (const auto& w : open_)
        if (w) out.push_back(w.data());
    return out;
}

// Without a security source, or with security switched off, every screen may be seen. The extra
// flag is needed because a null security_object_ alone cannot tell a destroyed source from one
// that never was a QObject.
bool PopupController::may_see(const std::string& screen_name) {
    // A security engine that went away counts as none.
    if (!security_ || (security_is_object_ && security_object_.isNull())) return true;
    // Starts as true so that a failing is_enabled() still leads to the access check below.
    bool enabled = true;
    try {
        enabled = security_->is_enabled();
    } catch (...) {
    }
    if (!enabled) return true;
    return fail_closed([&] { return security_->can_access_screen(screen_name); });
}

// A null argument keeps the current value, so this call cannot take a security source away. Open
// windows are checked by screen name and access only; their contents are not reloaded from a new
// project.
void PopupController::configure(HmiProject* project, SecuritySource* security_source) {
    if (project) project_ = project;
    if (security_source) {
        security_ = security_source;
        security_object_ = dynamic_cast<QObject*>(security_source);
        security_is_object_ = security_object_ != nullptr;
    }
    if (tags_) tags_->set_popup_source(this);
    for (PopupWindow* window : windows()) {
        if (window->closing()) continue;
        if (!project_ || !project_->screens.contains(window->screen_name()) || !may_see(window->screen_name())) {
            close_window(window);
            continue;
        }
        // Caught for each window, so one failure does not keep the remaining windows from being
        // refreshed.
        try {
            window->scene()->refresh_security();
        } catch (const std::exception& e) {
            log().warning(std::string("Seguridad del popup sin refrescar: ") + e.what());
        }
    }
}

OpResult PopupController::open(const std::string& screen_name) {
    if (!project_ || !project_->screens.contains(screen_name)) return {false, "Pantalla inexistente."};
    if (!popup_enabled(*project_, screen_name)) return {false, "La pantalla no está habilitada como Popup."};
    if (!may_see(screen_name)) {
        try {
            // security_ cannot be null here, since may_see returns true without one. The refusal
            // stands even when recording it fails.
            security_->deny("SCREEN_VIEW", "Popup " + screen_name);
        } catch (const std::exception& e) {
            log().warning(std::string("Denegación no registrada: ") + e.what());
        }
        return {false, "Permiso denegado."};
    }
    auto* window = new PopupWindow(this, screen_name, parent_window_.data());
    // Registered before exec(), which blocks, so that close_current and close_all can find a modal
    // popup while it is showing.
    open_.emplace_back(window);
    // Catches a close started by the user. With this as the context, Qt drops the connection when
    // the controller goes, and the guard covers a window deleted earlier.
    connect(window, &QDialog::finished, this, [this, guard = QPointer<PopupWindow>(window)](int) {
        if (guard) close_window(guard.data());
    });
    if (window->isModal()) {
        QPointer<PopupWindow> guard(window);
        QPointer<PopupController> self(this);
        window->exec();
        // The window, and the controller with it, may have gone inside exec.
        if (self && guard) close_window(guard.data());
    } else {
        window->show();
    }
    // For a modal popup this is reached only after it has closed, perhaps with the controller
    // already gone, so no member may be used from here on.
    return {true, "Popup abierto."};
}

// Walks backwards to close the newest window that is not already closing.
OpResult PopupController::close_current() {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
        if (*it && !(*it)->closing()) {
            close_window(it->data());
            return {true, "Popup cerrado."};
        }
    }
    return {false, "No hay Popup abierto."};
}

void PopupController::close_all() {
    for (PopupWindow* window : windows()) {
        try {
            close_window(window);
        } catch (const std::exception& e) {
            log().warning(std::string("Popup sin cerrar: ") + e.what());
        }
    }
    // Drops entries whose window was deleted elsewhere or whose closing raised.
    open_.clear();
}

void PopupController::close_window(PopupWindow* window) {
    if (!window || window->closing_) return;
    // Set before the calls below, as several of them can lead back into this function.
    window->closing_ = true;
    try {
        // Has to run while the scene still has its tag table, which is taken away further down.
        if (window->scene_) window->scene_->release_all_momentary();
    } catch (const std::exception& e) {
        log().warning(std::string("Pulsadores del popup sin liberar: ") + e.what());
    }
    // From now on the window no longer follows the tag table, which may go before the
    // deferred delete runs.
    if (window->scene_ && window->scene_->tags) {
        QObject::disconnect(window->scene_->tags, nullptr, window->scene_.get(), nullptr);
        window->scene_->tags = nullptr;
    }
    open_.erase(std::remove_if(open_.begin(), open_.end(),
                               [window](const QPointer<PopupWindow>& w) { return w.isNull() || w.data() == window; }),
                open_.end());
    // Ends a modal exec; the finished signal comes back here and finds the window closing.
    if (window->isVisible()) window->done(QDialog::Rejected);
    // Deferred because this may run inside the window's own finished signal or its exec(), where
    // deleting it at once would destroy an object still in use.
    window->deleteLater();
}

// ---- PopupWindow ----------------------------------------------------------------------

PopupWindow::PopupWindow(PopupController* controller, const std::string& screen_name, QWidget* parent)
    : QDialog(parent), controller_(controller), screen_name_(screen_name) {
    HmiProject& project = *controller->project();
    // Dereferenced without a test: the screen must exist, which open() checks before it constructs
    // the window.
    const Screen& screen = *project.screens.find(screen_name);
    const Json& settings = popup_record(project, screen_name);
    // The clamp also applies to the screen's own size, and its upper limit keeps the value within
    // int for the cast. A stored size that is not a number raises out of open() before the window
    // is registered.
    const int width = static_cast<int>(std::clamp<std::int64_t>(size_of(settings, "window_width", screen.width),
                                                                MIN_WIDTH, 100000));
    const int height = static_cast<int>(std::clamp<std::int64_t>(size_of(settings, "window_height", screen.height),
                                                                 MIN_HEIGHT, 100000));

    setWindowTitle(QString::fromStdString(screen_name));
    setWindowIcon(icon("popup"));
    if (truthy(settings.value("always_on_top", Json(false)))) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // open() reads this back through isModal() to choose between exec() and show().
    setModal(truthy(settings.value("modal", Json(false))));

    // The engine comes first because the scene keeps a pointer to it. The tag store is
    // dereferenced here, so a popup cannot be built without one.
    actions_ = std::make_unique<ActionEngine>(*controller->tags(), controller->change_screen());
    scene_ = std::make_unique<HmiScene>(controller->tags(), actions_.get());
    scene_->set_virtual_keyboard_settings(project.runtime_settings);
    scene_->set_runtime_mode(true);
    view_ = new HmiView(scene_.get(), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // The scene takes the screen's size, not the window's; showEvent scales one to the other.
    scene_->setSceneRect(0, 0, static_cast<qreal>(screen.width), static_cast<qreal>(screen.height));
    view_->set_screen_background(screen);
    scene_->load_objects(objects_of(screen), screen.screen_id, screen.name);
    // Follows load_objects because SmartConnectionLayer creates no line for a row whose objects
    // are not yet in the scene.
    scene_->set_smart_connections(project.smart_connections, screen.name);
    scene_->refresh_security();
    resize(width, height);
}

PopupWindow::~PopupWindow() {
    // The view before its scene, the scene before the action engine it calls.
    delete view_;
    view_ = nullptr;
    scene_.reset();
    actions_.reset();
}

void PopupWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    try {
        // Shows the whole screen without distortion: 800 by 600 in a 400 by 400 view is scaled by
        // about 0.5, the smaller ratio. If this fails, the popup still opens, and nothing is
        // thrown through Qt's event handling.
        if (view_ && scene_ && scene_->sceneRect().isValid()) view_->fitInView(scene_->sceneRect(), Qt::KeepAspectRatio);
    } catch (...) {
    }
}

}  // namespace orva
