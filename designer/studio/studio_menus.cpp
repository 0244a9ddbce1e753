// StudioWindow: the menu bar and the ribbon.
#include "designer/studio/studio_window.h"

namespace orva {

void StudioWindow::_make_menu() {}
void StudioWindow::_make_toolbar() {}

}  // namespace orva
