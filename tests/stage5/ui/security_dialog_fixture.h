// The security dialogs against the real engines: a project with the users of
// tests/stage5/security_fixture.h on a private data root, the real security engine with its
// state store, and a real audit trail on the project's temp SQLite database.
#pragma once
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <memory>
#include <string>

#include "stage4/audit_trail_engine.h"
#include "stage4/stage4_storage.h"
#include "stage5/security_engine.h"
#include "tests/stage5/security_fixture.h"
#include "tests/support/dialogs/recording_prompts.h"

namespace orva::test {

class SecurityDialogTest : public DialogTest, public SecurityProject {
protected:
    SecurityDialogTest() {
        storage = std::make_unique<Stage4Storage>(storage_path_for_project(project.current_file, project.name));
        audit = std::make_unique<AuditTrailEngine>(storage.get(), Json{{"enabled", true}, {"log_all_actions", true}});
        tags.set_audit_source(audit.get());
    }
    ~SecurityDialogTest() override {
        if (engine) engine->close();
    }
    // Builds the engine (with its state store) on the users and `extra` policy keys.
    SecurityEngine& build(Json extra = Json::object()) {
        project.security_settings = secured_settings(std::move(extra));
        engine = std::make_unique<SecurityEngine>(&project, audit.get(), true);
        return *engine;
    }
    // Stored audit rows of one type.
    int rows_of(const std::string& type) {
        return static_cast<int>(audit->query(1000, Json{{"action_type", type}}).size());
    }
    static void press(QWidget* widget, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(widget, &release);
    }

    std::unique_ptr<Stage4Storage> storage;
    std::unique_ptr<AuditTrailEngine> audit;
    std::unique_ptr<SecurityEngine> engine;
};

}  // namespace orva::test
