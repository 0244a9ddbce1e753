/*
 * Gates the closing of a dialog on its validator: accept() gathers the messages, and a non-empty
 * list becomes one critical box in place of the base class's accept.
 */
#include "designer/dialogs/validated_dialog.h"

#include "designer/dialogs/form_kit.h"
#include "designer/dialogs/ui_prompts.h"

namespace orva {

ValidatedDialog::ValidatedDialog(const QString& header, QWidget* parent) : QDialog(parent), header_(header) {}

QString refusal_text(const QString& header, const QStringList& messages) {
    QString text = header + "\n";
    // The break comes before each bullet, so the list starts after one blank line and the text has
    // no trailing break.
    for (const QString& message : messages) text += "\n• " + message;
    return text;
}

void ValidatedDialog::accept() {
    QStringList errors;
    bool failed = false;
    guarded(this, "Configuración inválida", [&] { errors = validation_errors(); });
    if (!errors.isEmpty()) {
        ui_prompts().critical(this, "Configuración inválida", refusal_text(header_, errors));
        failed = true;
    }
    if (!failed) QDialog::accept();
}

}  // namespace orva
