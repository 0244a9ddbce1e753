// Edits the drawing grid and snapping of one screen scene. Accepting stores nothing: the
// caller calls apply() after an accepted run.
#pragma once
#include <QDialog>

class QCheckBox;
class QSpinBox;

namespace orva {

class HmiScene;

class GridSettingsDialog : public QDialog {
    Q_OBJECT
public:
    explicit GridSettingsDialog(HmiScene* scene, QWidget* parent = nullptr);
    // Hands the five values to the scene's configure_grid.
    void apply();

    QCheckBox* show_grid = nullptr;
    QCheckBox* snap_grid = nullptr;
    QCheckBox* snap_objects = nullptr;
    QSpinBox* grid_x = nullptr;
    QSpinBox* grid_y = nullptr;

private:
    HmiScene* scene_;
};

}  // namespace orva
