/*
 * Writes pictures as PNGs: the widget overload grabs an image and hands it to the image overload,
 * which gets its target path from snapshot_path.
 */
#include "tests/support/gui/snapshots.h"

#include <QDir>
#include <QFileInfo>
#include <QWidget>

namespace orva::test {

QString snapshot_path(const QString& name) {
    const QString path = QStringLiteral(ORVA_SNAPSHOT_DIR) + "/" + name + ".png";
    QDir().mkpath(QFileInfo(path).absolutePath());  // names may hold a sub-folder
    return path;
}

bool save_snapshot(const QImage& image, const QString& name) {
    return !image.isNull() && image.save(snapshot_path(name), "PNG");
}

bool save_snapshot(QWidget* widget, const QString& name) {
    // A null widget gives false before grab is reached.
    return widget && save_snapshot(widget->grab().toImage(), name);
}

}  // namespace orva::test
