// Review pictures of the dialog tests: <build>/snapshots/<folder>/<name>.png, drawn after the
// pending events ran twice (layouts settle). Never compared by the tests.
#pragma once
#include <QString>

class QWidget;

namespace orva::test {

bool shot(QWidget* widget, const QString& name, const QString& folder = QStringLiteral("dialogs"));

}  // namespace orva::test
