// Review pictures of the widget tests: PNGs written under the build's "snapshots" folder for
// people to look at; tests never compare them.
#pragma once
#include <QImage>
#include <QString>

class QWidget;

namespace orva::test {

// <build>/snapshots/<name>.png; the folder (and a sub-folder in the name) is created.
QString snapshot_path(const QString& name);
// Writes the picture; false when it could not be written.
bool save_snapshot(const QImage& image, const QString& name);
// Renders the widget (shown or not) into a picture and writes it.
bool save_snapshot(QWidget* widget, const QString& name);

}  // namespace orva::test
