// Physical function keys F1..F12: an application-wide event filter that runs a key's press
// and release action lists (global or per screen, optionally limited to roles) as operator
// actions, whichever widget has the focus.
#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/engine_refs.h"
#include "stage6/role_source.h"

class QCoreApplication;

namespace orva {

class ActionEngine;
class HmiProject;

class FunctionKeyEngine : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t MAX_HELD = 2;

    using CurrentScreen = std::function<std::string()>;

    // `current_screen` names the screen in the main view; `security` may be null (no role
    // filter). Reads the rows at once; stopped until `start`.
    FunctionKeyEngine(HmiProject& project, ActionEngine& actions, CurrentScreen current_screen,
                      RoleSource* security = nullptr, QObject* parent = nullptr);
    // The same with a fixed screen name.
    FunctionKeyEngine(HmiProject& project, ActionEngine& actions, const std::string& screen,
                      RoleSource* security = nullptr, QObject* parent = nullptr);
    ~FunctionKeyEngine() override;

    // Re-reads the rows from the project.
    void configure();
    // When stopped: configure and install the filter on the application (none: stays stopped).
    void start();
    // Runs the release actions of every held key, forgets them and removes the filter.
    void stop();
    bool running() const { return running_; }
    // The keys held now, in press order.
    std::vector<std::string> held_keys() const;

    // True when the event was consumed. Never throws.
    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // After a phase's actions ran; phase "PRESS" or "RELEASE".
    void triggered(const QString& key, const QString& phase);

private:
    bool key_pressed(const std::string& key);
    bool key_released(const std::string& key);
    // The focus left the application or its window: no release will reach us.
    void release_all();
    bool allowed(const Json& row);
    // Runs a phase; false when an action raised (logged).
    bool run_phase(const std::string& key, const Json& row, const char* phase);

    QPointer<HmiProject> project_;
    ActionEngine* actions_;
    CurrentScreen current_screen_;
    EngineRef<RoleSource> security_;
    Json rows_ = Json::array();
    std::vector<std::pair<std::string, Json>> held_;  // key -> row resolved at the press
    bool running_ = false;
    QPointer<QCoreApplication> app_;
};

}  // namespace orva
