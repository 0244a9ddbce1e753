/*
 * Lays out the tag panel above a row with the close button; the dialog adds no saving or undoing
 * of its own, so closing it neither applies nor discards edits.
 */
#include "designer/panels/tag_database_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "designer/panels/tag_manager_panel.h"

namespace orva {

TagDatabaseDialog::TagDatabaseDialog(TagStore* tag_store, HmiProject* project, CommunicationManager* comm_manager,
                                     QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("ORVA HMI Studio — Base de Datos de TAGs"));
    resize(1500, 900);
    setMinimumSize(1100, 650);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    panel = new TagManagerPanel(tag_store, project, comm_manager, this);
    layout->addWidget(panel, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Cerrar"), this);
    // The button ends the dialog as accepted while Escape ends it as rejected, so the result tells
    // nothing about edits.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(close);
    layout->addLayout(row);
}

}  // namespace orva
