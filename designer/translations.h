// Qt's own Spanish texts (standard buttons, context menus, file dialogs). Every GUI main calls
// install_qt_translations once, after the QApplication exists and before the first window.
#pragma once

namespace orva {

// Loads Qt's "qtbase_es" catalogue into the application; false when it is not installed.
bool install_qt_translations();

}  // namespace orva
