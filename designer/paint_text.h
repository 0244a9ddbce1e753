// Small painting helpers shared by the item's painters: a colour from record text and one
// text run with its pen and font.
#pragma once
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QString>

#include <string>

#include "core/base/coerce.h"
#include "core/base/strings.h"

namespace orva {

inline QColor colour(const std::string& text) { return QColor(qs(trimmed(text))); }

inline void draw_text(QPainter* p, const QRectF& rect, const QColor& pen, const QFont& font, int flags,
                      const QString& text) {
    p->setPen(pen);
    p->setFont(font);
    p->drawText(rect, flags, text);
}

}  // namespace orva
