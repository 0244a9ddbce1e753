// The seam through which the studio runs its feature dialogs (security, recipes, alarms,
// galleries, publish, ...): the window builds the dialog and hands it here. The default
// runs it modally; tests install a fake that answers for it by name (sets the dialog's
// result fields and accepts, or rejects) without an event loop.
#pragma once
#include <QString>

class QDialog;

namespace orva {

class StudioDialogs {
public:
    virtual ~StudioDialogs() = default;
    // Runs `dialog`, known to the studio as `name` (its class name); answers
    // QDialog::Accepted or QDialog::Rejected.
    virtual int run(const QString& name, QDialog& dialog) = 0;
};

// The dialog runner in use (modal exec() unless a test installed another).
StudioDialogs& studio_dialogs();
// Installs `dialogs` (not owned); nullptr restores the modal runner.
void set_studio_dialogs(StudioDialogs* dialogs);

}  // namespace orva
