// Conversions between the model's UTF-8 std::string and Qt's QString, and cutting UTF-8 text.
#pragma once
#include <QString>

#include <cstddef>
#include <string>
#include <string_view>

namespace orva {

inline QString qs(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}
inline std::string u8(const QString& text) { return text.toUtf8().toStdString(); }

// The first `count` code points of UTF-8 text (never cuts inside a character).
inline std::string first_code_points(std::string_view utf8, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte
        if (seen++ == count) return std::string(utf8.substr(0, i));
    }
    return std::string(utf8);
}

}  // namespace orva
