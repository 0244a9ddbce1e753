/*
 * Elides a text to a width and keeps the answer per thread, so a repaint with the same inputs
 * skips the shaping.
 */
#include "designer/paint_text.h"

#include <cstring>
#include <unordered_map>

namespace orva {
namespace {

constexpr std::size_t MAX_ELIDED = 16384;

// Appends the raw bytes of the value, so widths that differ only in the last bit get separate
// answers.
void append_exact(std::string& key, double value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    key.append(bytes, sizeof bytes);
}

}  // namespace

QString elided_line(const QFont& font, const std::string& font_key, QPaintDevice* device, const QString& text,
                    double width) {
    thread_local std::unordered_map<std::string, QString> kept;
    std::string key = text.toStdString();
    key += '\x1f';
    key += font_key;
    key += '\x1f';
    append_exact(key, width);
    append_exact(key, device ? device->logicalDpiX() : 0);
    append_exact(key, device ? device->logicalDpiY() : 0);
    const auto it = kept.find(key);
    if (it != kept.end()) return it->second;
    QString shown = QFontMetricsF(font, device).elidedText(text, Qt::ElideRight, width);
    // A full map is emptied whole, and later calls fill it again.
    if (kept.size() >= MAX_ELIDED) kept.clear();
    kept.emplace(std::move(key), shown);
    return shown;
}

}  // namespace orva
