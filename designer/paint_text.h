// Small painting helpers shared by the item's painters: a colour from record text and one
// text run with its pen and font, whole or elided with "…" to its width.
#pragma once
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QString>

#include <string>

#include "core/base/coerce.h"
#include "core/base/strings.h"
#include "designer/paint_cache.h"

namespace orva {

inline QColor colour(const std::string& text) { return QColor(qs(trimmed(text))); }

// The text elided with "…" to `width` as QFontMetricsF(font, device) elides it. Answers are
// kept per text, font key, width and device resolution (shaping the text is the cost).
QString elided_line(const QFont& font, const std::string& font_key, QPaintDevice* device, const QString& text,
                    double width);

// The text is clipped to `rect`, so a laid-out run is a cached layer per text, font, colour,
// flags and rectangle (shaping and layout once per text, not once per paint). `font_key` is
// font.key() as UTF-8, for callers drawing many runs in one font.
inline void draw_text(QPainter* p, const QRectF& rect, const QColor& pen, const QFont& font,
                      const std::string& font_key, int flags, const QString& text) {
    p->setPen(pen);
    p->setFont(font);
    if (text.isEmpty()) return;
    if (flags & Qt::TextDontClip) {
        p->drawText(rect, flags, text);
        return;
    }
    std::string key = "text\x1f" + text.toStdString() + '\x1f' + font_key + '\x1f' +
                      std::to_string(quint64(pen.rgba64())) + '\x1f' + std::to_string(flags);
    draw_cached_layer(p, rect, key, [&](QPainter* q) {
        q->setPen(pen);
        q->setFont(font);
        q->drawText(rect, flags, text);
    });
}

inline void draw_text(QPainter* p, const QRectF& rect, const QColor& pen, const QFont& font, int flags,
                      const QString& text) {
    if (text.isEmpty() || (flags & Qt::TextDontClip)) {
        draw_text(p, rect, pen, font, std::string(), flags, text);
        return;
    }
    draw_text(p, rect, pen, font, font.key().toStdString(), flags, text);
}

// One line that does not fit the width ends in "…" instead of being cut mid-word.
inline void draw_elided_text(QPainter* p, const QRectF& rect, const QColor& pen, const QFont& font,
                             const std::string& font_key, int flags, const QString& text) {
    draw_text(p, rect, pen, font, font_key, flags, elided_line(font, font_key, p->device(), text, rect.width()));
}

inline void draw_elided_text(QPainter* p, const QRectF& rect, const QColor& pen, const QFont& font, int flags,
                             const QString& text) {
    draw_elided_text(p, rect, pen, font, font.key().toStdString(), flags, text);
}

}  // namespace orva
