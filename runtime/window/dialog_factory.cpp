/*
 * Builds each operator dialog on the heap and passes it to run(), which blocks in a nested event
 * loop until the dialog closes, then deletes it and reports acceptance. The running dialogs are
 * kept in open_, in the order they were opened. reject_open() is meant to be called from inside
 * such a loop: it closes the listed dialogs, and the waiting run() calls then return one after
 * another and remove their own entries.
 */
#include "runtime/window/dialog_factory.h"

#include <QDialog>

#include <algorithm>

#include "comm/ui/communication_panel.h"
#include "core/base/log.h"
#include "core/hmi_project.h"
#include "core/tag_store.h"
#include "runtime/window/runtime_service_diagnostics_dialog.h"
#include "stage4/stage4_storage.h"
#include "stage4/ui/alarm_history_dialog.h"
#include "stage4/ui/trend_viewers.h"
#include "stage5/recipe_engine.h"
#include "stage5/security_engine.h"
#include "stage5/ui/login_dialogs.h"
#include "stage5/ui/recipe_dialogs.h"
#include "stage5/ui/security_manager_dialog.h"

namespace orva {

QtDialogFactory::QtDialogFactory(Logger* logger) : logger_(logger ? logger : &named_logger("Runtime")) {}

bool QtDialogFactory::run(QDialog* dialog) {
    QPointer<QDialog> guard(dialog);
    // Closing must not delete the dialog while exec() is still using it; the deletion belongs to
    // the end of this function.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    open_.push_back(guard);
    const int result = dialog->exec();
    // A QPointer turns null when its dialog is destroyed. The entry is therefore removed by value,
    // and a second pass drops entries of other dialogs that have died.
    open_.erase(std::remove(open_.begin(), open_.end(), guard), open_.end());
    open_.erase(std::remove_if(open_.begin(), open_.end(), [](const QPointer<QDialog>& d) { return !d; }),
                open_.end());
    // Null when the parent was destroyed during exec() and took the dialog with it; a second
    // delete would be an error.
    if (guard) delete dialog;
    return result == QDialog::Accepted;
}

void QtDialogFactory::reject_open() {
    // Copies: rejecting a dialog does not return from its exec until this call is done.
    const std::vector<QPointer<QDialog>> open = open_;
    // Newest first, because the exec() loops are nested and an outer one cannot return before the
    // inner ones have.
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
        if (!*it) continue;
        // Boxes and editors the dialog opened go first: their loops sit inside its own.
        QList<QDialog*> inner = (*it)->findChildren<QDialog*>();
        for (auto child = inner.rbegin(); child != inner.rend(); ++child)
            if ((*child)->isVisible()) (*child)->done(QDialog::Rejected);
        (*it)->done(QDialog::Rejected);
    }
}

bool QtDialogFactory::login(QWidget* parent, SecurityEngine& security) {
    auto* dialog = new LoginDialog(&security, parent);
    // Passes on the settings as they are now, so runtime_settings has to be filled before login()
    // is called.
    dialog->use_virtual_keyboard(runtime_settings);
    return run(dialog);
}

bool QtDialogFactory::change_password(QWidget* parent, SecurityEngine& security, bool forced) {
    return run(new ChangePasswordDialog(&security, forced, parent));
}

DialogFactory::SecurityManagerResult QtDialogFactory::security_manager(QWidget* parent, HmiProject& project,
                                                                       SecurityEngine& security) {
    auto* dialog = new SecurityManagerDialog(&project, &security, true, parent);
    QPointer<SecurityManagerDialog> guard(dialog);
    // Read before run() deletes the dialog.
    bool restored = false;
    // finished is emitted while exec() is still running, so the dialog can still be read.
    // Capturing restored by reference is sound because run() returns before this function does. If
    // the dialog is destroyed without finishing, restored stays false.
    QObject::connect(dialog, &QDialog::finished, dialog, [&restored, guard] {
        if (guard) restored = guard->restored_to_project();
    });
    SecurityManagerResult result;
    result.accepted = run(dialog);
    // Copied only after run(), since the handler sets it during the call.
    result.restored_to_project = restored;
    return result;
}

bool QtDialogFactory::recipe_manager(QWidget* parent, HmiProject& project, TagStore& tags, RecipeEngine& engine,
                                     SecurityEngine* security) {
    return run(new RecipeManagerDialog(project, tags, engine, security, true, parent));
}

bool QtDialogFactory::alarm_history(QWidget* parent, Stage4Storage& storage, TagStore& tags) {
    return run(new AlarmHistoryDialog(&storage, parent, &tags));
}

bool QtDialogFactory::historical_trends(QWidget* parent, HmiProject& project, Stage4Storage& storage) {
    return run(new HistoricalTrendDialog(project, &storage, parent));
}

bool QtDialogFactory::data_records(QWidget* parent, HmiProject& project, Stage4Storage& storage) {
    return run(new DataRecordViewerDialog(project, &storage, parent));
}

bool QtDialogFactory::comm_diagnostics(QWidget* parent, HmiProject& project, CommunicationManager& manager,
                                       TagStore& tags) {
    return run(new DiagnosticsDialog(&project, &manager, &tags, parent));
}

bool QtDialogFactory::service_diagnostics(QWidget* parent, HmiProject& project, TagStore& tags,
                                          RemoteCommClient* client) {
    return run(new RuntimeServiceDiagnosticsDialog(&project, &tags, client, parent));
}

}  // namespace orva
