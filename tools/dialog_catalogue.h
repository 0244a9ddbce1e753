// The catalogue of the suite's dialogs: each QDialog class by name with a factory that builds
// it on test data (a small project with a device and tags, a real communication manager that
// is never started, a security engine without persistence). The dialog gallery and the polish
// sweep both read it; a new dialog joins with one line in dialog_catalogue.cpp.
#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace orva {

class CommunicationManager;
class HmiProject;
class PopupController;
class RecipeEngine;
class SecurityEngine;
class TagStore;

// The data every factory may use; one per process run, built on first use.
struct DialogWorld {
    DialogWorld();
    ~DialogWorld();
    QStringList tag_names;
    std::unique_ptr<TagStore> tags;
    std::unique_ptr<HmiProject> project;
    std::unique_ptr<CommunicationManager> manager;
    std::unique_ptr<SecurityEngine> security;  // on the project, without persistence
    std::unique_ptr<PopupController> popups;   // for the popup window of a project screen
    std::unique_ptr<RecipeEngine> recipes;     // on the project's recipes and tags
};

struct DialogEntry {
    QString name;  // the class name
    std::function<QDialog*(DialogWorld&)> make;
    bool panel = false;  // a panel (not a dialog class) shown in a plain host dialog
};

const std::vector<DialogEntry>& dialog_catalogue();

}  // namespace orva
