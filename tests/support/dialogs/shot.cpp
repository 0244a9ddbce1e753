/*
 * Shows a hidden widget, which stays shown afterwards, and saves its picture.
 */
#include "tests/support/dialogs/shot.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include "tests/support/gui/snapshots.h"

namespace orva::test {

bool shot(QWidget* widget, const QString& name, const QString& folder) {
    if (!widget) return false;
    if (!widget->isVisible()) widget->show();
    QApplication::processEvents();
    QApplication::processEvents();
    const QString relative = folder + QLatin1Char('/') + name;
    // mkpath gets the picture's parent folder, so sub-folders within `name` are created too.
    QDir().mkpath(QFileInfo(snapshot_path(relative)).path());
    return save_snapshot(widget, relative);
}

}  // namespace orva::test
