/*
 * Shows the given title above a fixed "panel en construcción" line, centred and wrapped, and keeps
 * the bare title for title().
 */
#include "designer/studio/panel_stand_in.h"

#include <QLabel>
#include <QVBoxLayout>

namespace orva {

PanelStandIn::PanelStandIn(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setObjectName(QStringLiteral("PanelStandIn"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(title + QStringLiteral("\n(panel en construcción)"), this);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
}

}  // namespace orva
