// The one light look of the studio and the simulator: the Fusion style plus one
// application-wide style sheet. A few widgets are styled by object name: the coloured
// action buttons (primaryButton, runButton, stopButton), the ribbon (OrvaRibbon,
// RibbonTabs, RibbonGroup, RibbonGroupLabel, RibbonSeparator), the dock titles (DockTitle)
// and the dock manager's edge bars (tool bars named "edge_..."). The arrows of spin boxes,
// combo boxes and tab scroll buttons are the images under ":/studio_style/"
// (designer/studio/resources).
#pragma once

class QApplication;

namespace orva {

extern const char* const APP_QSS;

// Sets the application's style to "Fusion" (a failure is ignored), then its style sheet to
// APP_QSS; windows and dialogs made afterwards take the look without further calls.
bool apply_app_theme(QApplication& app);

}  // namespace orva
