// The studio's workspace dialog: the ribbon's size preset and collapsed flag (applied on OK)
// and four buttons that act at once on the dock manager.
#pragma once
#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;

namespace orva {

class DockManager;
class RibbonBar;

class WorkspaceSettingsDialog : public QDialog {
    Q_OBJECT
public:
    WorkspaceSettingsDialog(RibbonBar* ribbon, DockManager* dock_manager, QWidget* parent = nullptr);

    // The selected preset (stored and refitted even when unchanged), then the collapsed
    // flag; closes as accepted.
    void apply();

    QComboBox* mode_combo = nullptr;
    QCheckBox* collapsed_check = nullptr;
    QPushButton* pin_button = nullptr;
    QPushButton* autohide_button = nullptr;
    QPushButton* hide_button = nullptr;
    QPushButton* restore_button = nullptr;

private:
    RibbonBar* ribbon_;
};

}  // namespace orva
