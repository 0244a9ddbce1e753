// Small painting helpers shared by the item's painters: a colour from record text and one
// text run with its pen and font, whole or elided with "…" to its width.
#pragma once
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QString>

#include <string>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "designer/paint_cache.h"

namespace orva {

inline QColor colour(const std::string& text) { return QColor(qs(trimmed(text))); }

// The text is clipped to `rect`, so a laid-out run is a cached layer per text, font, colour,
// flags and rectangle (shaping and layout once per text, not once per paint).
inline void draw_text(QPainter* p, const QRectF& rect, const QColor& pen, const QFont& font, int flags,
                      const QString& text) {
    p->setPen(pen);
    p->setFont(font);
    if (text.isEmpty()) return;
    if (flags & Qt::TextDontClip) {
        p->drawText(rect, flags, text);
        return;
    }
    std::string key = "text\x1f" + text.toStdString() + '\x1f' + font.key().toStdString() + '\x1f' +
                      std::to_string(quint64(pen.rgba64())) + '\x1f' + std::to_string(flags);
    draw_cached_layer(p, rect, key, [&](QPainter* q) {
        q->setPen(pen);
        q->setFont(font);
        q->drawText(rect, flags, text);
    });
}

// One line that does not fit the width ends in "…" instead of being cut mid-word.
inline void draw_elided_text(QPainter* p, const QRectF& rect, const QColor& pen, const QFont& font, int flags,
                             const QString& text) {
    const QString shown = QFontMetricsF(font, p->device()).elidedText(text, Qt::ElideRight, rect.width());
    draw_text(p, rect, pen, font, flags, shown);
}

}  // namespace orva
