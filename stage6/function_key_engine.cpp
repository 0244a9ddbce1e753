// Function keys. Only key presses and releases of F1..F12 that are not auto-repeats are
// looked at (modifiers do not matter); every other event passes untouched. A press of a
// held key, or a third key while two are held, is consumed and does nothing. A press
// resolves the key's row for the current screen (screen row, else global row); without a
// row, or when the role filter refuses it, the key passes on. The release runs the row that
// was resolved at the press. When the application or a window deactivates, and in stop,
// the release actions of every held key run and the keys are forgotten, so nothing started
// on a press keeps running without its release.
#include "stage6/function_key_engine.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

#include <algorithm>
#include <exception>
#include <set>
#include <string_view>

#include "core/action_engine.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "stage6/model/schedule_model.h"

namespace orva {

namespace {

Logger& log() { return named_logger("function_keys"); }

// "F1".."F12" for Qt's key codes, else nullptr.
const char* key_name(int qt_key) {
    if (qt_key < Qt::Key_F1 || qt_key > Qt::Key_F12) return nullptr;
    return FUNCTION_KEYS[static_cast<std::size_t>(qt_key - Qt::Key_F1)];
}

// The application or one of its windows lost the keyboard focus.
bool deactivates(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) return true;
    if (event->type() == QEvent::ApplicationStateChange)
        return static_cast<QApplicationStateChangeEvent*>(event)->applicationState() !=
               Qt::ApplicationActive;
    return false;
}

const Json& field(const Json& row, const char* key) {
    static const Json none;
    const auto it = row.find(key);
    return it == row.end() ? none : *it;
}

}  // namespace

FunctionKeyEngine::FunctionKeyEngine(HmiProject& project, ActionEngine& actions,
                                     CurrentScreen current_screen, RoleSource* security,
                                     QObject* parent)
    : QObject(parent), project_(&project), actions_(&actions),
      current_screen_(std::move(current_screen)) {
    security_.reset(security);
    configure();
}

FunctionKeyEngine::FunctionKeyEngine(HmiProject& project, ActionEngine& actions,
                                     const std::string& screen, RoleSource* security,
                                     QObject* parent)
    : FunctionKeyEngine(project, actions, [screen] { return screen; }, security, parent) {}

FunctionKeyEngine::~FunctionKeyEngine() {
    // No actions from a destructor: only the filter goes.
    if (app_) app_->removeEventFilter(this);
}

void FunctionKeyEngine::configure() {
    rows_ = Json::array();
    if (!project_) return;
    const Json& stored = project_->function_keys;
    if (!stored.is_array()) return;
    // Row by row, so that one bad row only drops itself.
    for (const auto& row : stored) {
        try {
            rows_.push_back(normalize_function_key(row));
        } catch (const std::exception& e) {
            log().error(std::string("Tecla de función ignorada: ") + e.what());
        }
    }
}

void FunctionKeyEngine::start() {
    if (running_) return;
    configure();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    app->installEventFilter(this);
    app_ = app;
    running_ = true;
}

void FunctionKeyEngine::stop() {
    const QPointer<FunctionKeyEngine> alive(this);
    release_all();
    if (!alive) return;
    if (app_) app_->removeEventFilter(this);
    app_.clear();
    held_.clear();
    running_ = false;
}

std::vector<std::string> FunctionKeyEngine::held_keys() const {
    std::vector<std::string> keys;
    for (const auto& [key, row] : held_) keys.push_back(key);
    return keys;
}

bool FunctionKeyEngine::eventFilter(QObject* watched, QEvent* event) {
    if (!running_) return false;
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) {
        if (!held_.empty() && deactivates(event)) release_all();
        return false;
    }
    const auto* key_event = static_cast<QKeyEvent*>(event);
    if (key_event->isAutoRepeat()) return false;
    const char* key = key_name(key_event->key());
    if (!key) return false;
    try {
        return type == QEvent::KeyPress ? key_pressed(key) : key_released(key);
    } catch (const std::exception& e) {
        log().error(std::string("Error en la tecla ") + key + ": " + e.what());
    } catch (...) {
        log().error(std::string("Error en la tecla ") + key + ".");
    }
    return false;
}

bool FunctionKeyEngine::key_pressed(const std::string& key) {
    const auto held = std::find_if(held_.begin(), held_.end(),
                                   [&](const auto& entry) { return entry.first == key; });
    if (held != held_.end()) return true;
    if (held_.size() >= MAX_HELD) return true;
    const std::string screen = current_screen_ ? current_screen_() : std::string();
    Json row = resolve_function_key(rows_, key, screen);
    if (row.is_null() || !allowed(row)) return false;
    held_.emplace_back(key, row);
    const QPointer<FunctionKeyEngine> alive(this);
    if (!run_phase(key, row, "PRESS") && alive) {
        // The press failed part-way: forget the key, its release has nothing to run.
        held_.erase(std::remove_if(held_.begin(), held_.end(),
                                   [&](const auto& entry) { return entry.first == key; }),
                    held_.end());
    }
    return true;
}

bool FunctionKeyEngine::key_released(const std::string& key) {
    const auto held = std::find_if(held_.begin(), held_.end(),
                                   [&](const auto& entry) { return entry.first == key; });
    if (held == held_.end()) return false;
    const Json row = std::move(held->second);
    held_.erase(held);
    run_phase(key, row, "RELEASE");
    return true;
}

void FunctionKeyEngine::release_all() {
    const auto held = std::move(held_);
    held_.clear();
    const QPointer<FunctionKeyEngine> alive(this);
    for (const auto& [key, row] : held) {
        run_phase(key, row, "RELEASE");
        if (!alive) return;
    }
}

bool FunctionKeyEngine::allowed(const Json& row) {
    const Json& roles = field(row, "roles");
    if (!roles.is_array() || roles.empty()) return roles.is_array();
    RoleSource* security = security_.get();
    if (!security) return true;
    try {
        if (!security->is_enabled()) return true;
        const std::vector<std::string> ids = security->current_role_ids();
        const std::set<std::string> held(ids.begin(), ids.end());
        for (const auto& role : roles)
            if (role.is_string() && held.count(role.get<std::string>())) return true;
        return false;
    } catch (...) {
        return false;
    }
}

bool FunctionKeyEngine::run_phase(const std::string& key, const Json& row, const char* phase) {
    const QPointer<FunctionKeyEngine> alive(this);
    const char* list = std::string_view(phase) == "PRESS" ? "press_actions" : "release_actions";
    try {
        actions_->execute_list(field(row, list), false);
    } catch (const std::exception& e) {
        log().error("Tecla " + key + " (" + phase + ") interrumpida: " + e.what());
        return false;
    } catch (...) {
        log().error("Tecla " + key + " (" + phase + ") interrumpida.");
        return false;
    }
    if (alive) Q_EMIT triggered(QString::fromStdString(key), QString::fromLatin1(phase));
    return true;
}

}  // namespace orva
