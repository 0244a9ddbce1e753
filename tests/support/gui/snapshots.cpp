#include "tests/support/gui/snapshots.h"

#include <QDir>
#include <QWidget>

namespace orva::test {

QString snapshot_path(const QString& name) {
    const QString folder = QStringLiteral(ORVA_SNAPSHOT_DIR);
    QDir().mkpath(folder);
    return folder + "/" + name + ".png";
}

bool save_snapshot(const QImage& image, const QString& name) {
    return !image.isNull() && image.save(snapshot_path(name), "PNG");
}

bool save_snapshot(QWidget* widget, const QString& name) {
    return widget && save_snapshot(widget->grab().toImage(), name);
}

}  // namespace orva::test
