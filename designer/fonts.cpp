/*
 * Registers substitute families with Qt, which tries them in the listed order when the named
 * family isn't installed, so the preferred substitute must come first.
 */
#include "designer/fonts.h"

#include <QFont>
#include <QStringList>

namespace orva {

void install_font_substitutions() {
    QFont::insertSubstitutions(QStringLiteral("Segoe UI"),
                               QStringList{QStringLiteral("DejaVu Sans"), QStringLiteral("Sawarabi Mincho"),
                                           QStringLiteral("Sans Serif")});
    QFont::insertSubstitutions(QStringLiteral("Consolas"),
                               QStringList{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Monospace")});
}

}  // namespace orva
