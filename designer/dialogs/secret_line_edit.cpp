/*
 * Configures a line edit for hidden input, with masked echo, completion removed and input methods
 * switched off.
 */
#include "designer/dialogs/secret_line_edit.h"

namespace orva {

SecretLineEdit::SecretLineEdit(QWidget* parent) : QLineEdit(parent) {
    setEchoMode(QLineEdit::Password);
    setCompleter(nullptr);
    setProperty("orva_secret", true);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

}  // namespace orva
