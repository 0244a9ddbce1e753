/*
 * Shows a scene's grid and snapping settings in a form and writes them back on request. The
 * controls are filled once, in the constructor, and apply() later sends all five values together,
 * so a change made to the scene in between is overwritten. Cancelling needs no undo because the
 * scene is untouched until apply().
 */
#include "designer/studio/galleries/grid_settings_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

#include "designer/dialogs/form_kit.h"
#include "designer/hmi_scene.h"

namespace orva {

// The scene is kept as a plain pointer and read at once: it must not be null and must outlive any
// call to apply().
GridSettingsDialog::GridSettingsDialog(HmiScene* scene, QWidget* parent) : QDialog(parent), scene_(scene) {
    setWindowTitle(QStringLiteral("Cuadrícula y ajuste"));
    resize(360, 260);
    auto* form = new QFormLayout(this);
    show_grid = new QCheckBox(this);
    show_grid->setChecked(scene->grid_enabled);
    snap_grid = new QCheckBox(this);
    snap_grid->setChecked(scene->snap_grid);
    snap_objects = new QCheckBox(this);
    snap_objects->setChecked(scene->snap_objects);
    // Both steps run from 1 to 500, so a zero step cannot be entered.
    grid_x = int_spin(1, 500, scene->grid_x, {}, this);
    grid_y = int_spin(1, 500, scene->grid_y, {}, this);
    add_row(form, QStringLiteral("Mostrar cuadrícula"), show_grid);
    add_row(form, QStringLiteral("Ajustar a cuadrícula"), snap_grid);
    add_row(form, QStringLiteral("Ajustar a objetos"), snap_objects);
    add_row(form, QStringLiteral("Paso X"), grid_x);
    add_row(form, QStringLiteral("Paso Y"), grid_y);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void GridSettingsDialog::apply() {
    scene_->configure_grid(show_grid->isChecked(), snap_grid->isChecked(), snap_objects->isChecked(), grid_x->value(),
                           grid_y->value());
}

}  // namespace orva
