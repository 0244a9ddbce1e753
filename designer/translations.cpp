#include "designer/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace orva {

bool install_qt_translations() {
    auto* app = QCoreApplication::instance();
    if (!app) return false;
    // Owned by the application: the catalogue lives as long as the texts it serves.
    auto* translator = new QTranslator(app);
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (!translator->load(QStringLiteral("qtbase_es"), folder)) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

}  // namespace orva
