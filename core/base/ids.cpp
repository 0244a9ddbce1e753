/*
 * Draws identifier digits from Qt's random UUIDs and raw random bytes from OpenSSL, two separate
 * sources, and turns bytes into URL-safe text; nothing is kept between calls.
 */
#include "core/base/ids.h"

#include <QByteArray>
#include <QUuid>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

#include "core/base/coerce.h"
#include "core/base/errors.h"

namespace orva {

namespace {

// `digits` lower-case hex digits drawn from as many random UUIDs as needed.
std::string uuid_hex(int digits) {
    std::string out;
    const auto wanted = static_cast<std::size_t>(std::max(digits, 0));
    // Id128 gives 32 digits without braces or dashes, so 12 digits cut one UUID short and 40 take
    // two; zero or a negative count gives an empty text.
    while (out.size() < wanted) {
        const QByteArray hex = QUuid::createUuid().toByteArray(QUuid::Id128);
        out.append(hex.constData(), static_cast<std::size_t>(hex.size()));
    }
    out.resize(wanted);
    return out;
}

}  // namespace

std::string new_prefixed_id(std::string_view prefix, int digits) {
    return to_upper(prefix) + "_" + to_upper(uuid_hex(digits));
}

std::string random_hex_lower(int digits) { return uuid_hex(digits); }

std::string secure_random_bytes(std::size_t count) {
    std::string out(count, '\0');
    auto* data = reinterpret_cast<unsigned char*>(out.data());
    std::size_t done = 0;
    while (done < count) {
        // RAND_bytes takes its length as an int, so a larger count is filled in several rounds.
        const int chunk = static_cast<int>(std::min<std::size_t>(count - done, INT_MAX));
        if (RAND_bytes(data + done, chunk) != 1)
            throw Error("No se pudieron obtener bytes aleatorios seguros.");
        done += static_cast<std::size_t>(chunk);
    }
    return out;
}

std::string urlsafe_b64(std::string_view bytes) {
    // fromRawData only borrows the caller's bytes, which is enough because the encoding ends
    // before the return; 16 bytes give 22 characters.
    const QByteArray raw = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const QByteArray encoded =
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return encoded.toStdString();
}

}  // namespace orva
