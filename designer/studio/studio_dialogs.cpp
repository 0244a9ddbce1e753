/*
 * Keeps one process-wide dialog runner: callers get the installed pointer while it is non-null,
 * otherwise a modal runner created on first use and never deleted.
 */
#include "designer/studio/studio_dialogs.h"

#include <QDialog>

namespace orva {
namespace {

class ModalDialogs final : public StudioDialogs {
public:
    int run(const QString&, QDialog& dialog) override { return dialog.exec(); }
};

StudioDialogs* installed = nullptr;

}  // namespace

StudioDialogs& studio_dialogs() {
    static ModalDialogs* modal = new ModalDialogs;  // immortal
    return installed ? *installed : *modal;
}

void set_studio_dialogs(StudioDialogs* dialogs) { installed = dialogs; }

}  // namespace orva
