// A test window built like the studio's: the ribbon with the studio's 7 tabs and their
// commands, a canvas placeholder and the 8 docks registered with their first-run modes.
#pragma once
#include <QMainWindow>
#include <QString>

#include <vector>

#include "designer/studio/dock_manager.h"
#include "designer/studio/ribbon_bar.h"

namespace orva::test {

struct StudioDockRow {
    const char* key;
    const char* title;
    Qt::DockWidgetArea area;
    const char* first_run;
};
// The studio's docks in registration order.
const std::vector<StudioDockRow>& studio_docks();

struct StudioCommandRow {
    const char* tab;
    const char* group;
    const char* label;
    const char* icon;
    const char* tooltip;      // empty: the label
    const char* object_name;  // empty: none
};
const std::vector<StudioCommandRow>& studio_commands();
// The 7 tab titles, left to right.
const std::vector<QString>& studio_tabs();

class StudioShellWindow : public QMainWindow {
public:
    StudioShellWindow();
    RibbonBar* ribbon = nullptr;
    DockManager* docks = nullptr;
    AutoHideDock* dock(const QString& key) const;
    int clicks = 0;  // commands run
};

}  // namespace orva::test
