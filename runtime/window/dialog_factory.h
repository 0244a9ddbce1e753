// The operator dialogs that the runtime window opens, one method each. Every call is modal
// and answers whether the dialog was accepted (and what the window reads after it); the
// window runs its permission checks and denials before calling. QtDialogFactory runs the
// real dialogs; tests put a recording fake in its place.
#pragma once
#include "core/base/json.h"
#include <QPointer>

#include <vector>

class QDialog;
class QWidget;

namespace orva {

class CommunicationManager;
class HmiProject;
class Logger;
class RecipeEngine;
class RemoteCommClient;
class SecurityEngine;
class Stage4Storage;
class TagStore;

class DialogFactory {
public:
    struct SecurityManagerResult {
        bool accepted = false;
        // True when the operator went back to the settings held in the project file.
        bool restored_to_project = false;
    };

    virtual ~DialogFactory() = default;

    // The runtime settings of the loaded project (the on-screen keyboard's keys among them).
    Json runtime_settings = Json::object();

    virtual bool login(QWidget* parent, SecurityEngine& security) = 0;
    virtual bool change_password(QWidget* parent, SecurityEngine& security, bool forced) = 0;
    // The security manager in runtime mode on the project and the engine.
    virtual SecurityManagerResult security_manager(QWidget* parent, HmiProject& project, SecurityEngine& security) = 0;
    // The recipe manager in runtime mode.
    virtual bool recipe_manager(QWidget* parent, HmiProject& project, TagStore& tags, RecipeEngine& engine,
                                SecurityEngine* security) = 0;
    virtual bool alarm_history(QWidget* parent, Stage4Storage& storage, TagStore& tags) = 0;
    virtual bool historical_trends(QWidget* parent, HmiProject& project, Stage4Storage& storage) = 0;
    virtual bool data_records(QWidget* parent, HmiProject& project, Stage4Storage& storage) = 0;
    // Diagnostics of the embedded communication manager.
    virtual bool comm_diagnostics(QWidget* parent, HmiProject& project, CommunicationManager& manager,
                                  TagStore& tags) = 0;
    // Diagnostics of the communication service through the link client (none without one).
    virtual bool service_diagnostics(QWidget* parent, HmiProject& project, TagStore& tags,
                                     RemoteCommClient* client) = 0;
    // Rejects every dialog this factory has open, with the dialogs they opened, innermost
    // first; nothing when none is open.
    virtual void reject_open() = 0;
};

class QtDialogFactory : public DialogFactory {
public:
    explicit QtDialogFactory(Logger* logger = nullptr);

    bool login(QWidget* parent, SecurityEngine& security) override;
    bool change_password(QWidget* parent, SecurityEngine& security, bool forced) override;
    SecurityManagerResult security_manager(QWidget* parent, HmiProject& project, SecurityEngine& security) override;
    bool recipe_manager(QWidget* parent, HmiProject& project, TagStore& tags, RecipeEngine& engine,
                        SecurityEngine* security) override;
    bool alarm_history(QWidget* parent, Stage4Storage& storage, TagStore& tags) override;
    bool historical_trends(QWidget* parent, HmiProject& project, Stage4Storage& storage) override;
    bool data_records(QWidget* parent, HmiProject& project, Stage4Storage& storage) override;
    bool comm_diagnostics(QWidget* parent, HmiProject& project, CommunicationManager& manager,
                          TagStore& tags) override;
    bool service_diagnostics(QWidget* parent, HmiProject& project, TagStore& tags, RemoteCommClient* client) override;
    void reject_open() override;

    // The dialogs running now, outermost first.
    const std::vector<QPointer<QDialog>>& open_dialogs() const { return open_; }

private:
    // Runs the dialog modally and deletes it (unless its parent went first); true when accepted.
    bool run(QDialog* dialog);

    Logger* logger_;
    std::vector<QPointer<QDialog>> open_;
};

}  // namespace orva
