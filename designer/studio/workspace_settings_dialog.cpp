/*
 * Builds the studio's workspace dialog so that its ribbon choices wait in the widgets until OK
 * runs apply(), while the panel and restore buttons call the dock manager on the click itself.
 * Cancel therefore drops the ribbon choices but does not undo what those buttons have already
 * done. Both pointers may be null, and the dialog still opens.
 */
#include "designer/studio/workspace_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "designer/studio/dock_manager.h"
#include "designer/studio/ribbon_bar.h"

namespace orva {

WorkspaceSettingsDialog::WorkspaceSettingsDialog(RibbonBar* ribbon, DockManager* dock_manager, QWidget* parent)
    : QDialog(parent), ribbon_(ribbon) {
    setWindowTitle(QStringLiteral("Espacio de trabajo"));
    resize(480, 280);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    mode_combo = new QComboBox(this);
    // Without a ribbon, or when its mode matches no preset key, the first preset is shown, and OK
    // then applies that one.
    int selected = 0;
    for (std::size_t i = 0; i < RIBBON_PRESETS.size(); ++i) {
        // The label is only for display; the key travels as item data, which apply() hands to
        // set_mode().
        mode_combo->addItem(QString::fromUtf8(RIBBON_PRESETS[i].label), QString::fromLatin1(RIBBON_PRESETS[i].key));
        if (ribbon && ribbon->mode() == QLatin1String(RIBBON_PRESETS[i].key)) selected = int(i);
    }
    mode_combo->setCurrentIndex(selected);
    form->addRow(QString::fromUtf8("Tamaño de la cinta"), mode_combo);
    collapsed_check = new QCheckBox(this);
    collapsed_check->setChecked(ribbon && ribbon->collapsed());
    form->addRow(QString::fromUtf8("Cinta contraída"), collapsed_check);
    layout->addLayout(form);

    auto* row = new QHBoxLayout;
    pin_button = new QPushButton(QStringLiteral("Fijar paneles"), this);
    autohide_button = new QPushButton(QStringLiteral("Auto-ocultar paneles"), this);
    hide_button = new QPushButton(QStringLiteral("Ocultar paneles"), this);
    for (QPushButton* button : {pin_button, autohide_button, hide_button}) {
        // Push buttons in a QDialog are auto-default by default, so Enter could trigger a panel
        // action instead of OK.
        button->setAutoDefault(false);
        row->addWidget(button);
    }
    layout->addLayout(row);
    restore_button = new QPushButton(QString::fromUtf8("Restaurar disposición recomendada"), this);
    restore_button->setAutoDefault(false);
    layout->addWidget(restore_button);
    if (dock_manager) {
        // The dock manager is also the context object: Qt drops the connection when it is
        // destroyed, so the captured pointer is not used afterwards.
        connect(pin_button, &QPushButton::clicked, dock_manager, [dock_manager] { dock_manager->pin_all(); });
        connect(autohide_button, &QPushButton::clicked, dock_manager, [dock_manager] { dock_manager->auto_hide_all(); });
        connect(hide_button, &QPushButton::clicked, dock_manager, [dock_manager] { dock_manager->hide_all(); });
        connect(restore_button, &QPushButton::clicked, dock_manager, [dock_manager] { dock_manager->restore_defaults(); });
    }
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { apply(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void WorkspaceSettingsDialog::apply() {
    // ribbon_ is a plain pointer, so the ribbon must still exist when OK is pressed; with null the
    // dialog just closes as accepted.
    if (ribbon_) {
        ribbon_->set_mode(mode_combo->currentData().toString());
        ribbon_->set_collapsed(collapsed_check->isChecked());
    }
    accept();
}

}  // namespace orva
