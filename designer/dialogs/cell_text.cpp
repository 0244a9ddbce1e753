/*
 * Turns Json values into display text; the record lookup hands its hit to the single-value
 * conversion, so a stored null and an absent key both read as an empty string.
 */
#include "designer/dialogs/cell_text.h"

#include "core/base/coerce.h"

namespace orva {

QString cell_text(const Json& value) {
    if (value.is_null()) return {};
    return QString::fromStdString(to_text(value));
}

QString field_cell_text(const Json& record, const char* key) {
    if (!record.is_object()) return {};
    const auto found = record.find(key);
    return found == record.end() ? QString() : cell_text(*found);
}

QString plain_tooltip(const QStringList& lines) {
    QStringList escaped;
    escaped.reserve(lines.size());
    // Escaped one by one before the join, so only the separators added below act as markup.
    for (const QString& line : lines) escaped << line.toHtmlEscaped();
    return QStringLiteral("<p style=\"white-space:pre\">") + escaped.join(QStringLiteral("<br>")) +
           QStringLiteral("</p>");
}

}  // namespace orva
