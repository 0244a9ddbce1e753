/*
 * Wraps OpenSSL for SHA-256, PBKDF2 and constant-time comparison, and converts between bytes and
 * hexadecimal text. Sha256 holds one digest context: the constructor starts it, update feeds it
 * and hex finishes it, so no update may follow hex. sha256_file drives that class chunk by chunk,
 * while sha256_hex makes a single call for bytes already in memory. OpenSSL failures surface as
 * Error and file failures as IoError.
 */
#include "core/base/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "core/base/errors.h"

namespace orva {

namespace {

constexpr std::size_t kChunkBytes = 1024 * 1024;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The high half of each byte comes first: 0xAF gives "af".
std::string hex_of(const unsigned char* data, unsigned size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2u);
    for (unsigned i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 0x0F];
    }
    return out;
}

}  // namespace

// Defined here so that the header needs no OpenSSL includes. The unique_ptr frees the context even
// when the constructor throws after creating it.
struct Sha256::State {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1)
        throw Error("No se pudo calcular SHA-256.");
}

// Has to be defined where State is complete, because unique_ptr cannot delete an incomplete type.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size()) != 1) throw Error("No se pudo calcular SHA-256.");
}

std::string Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_DigestFinal_ex(state_->ctx.get(), digest, &size) != 1) throw Error("No se pudo calcular SHA-256.");
    return hex_of(digest, size);
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
        throw Error("No se pudo calcular SHA-256.");
    return hex_of(digest, size);
}

std::string sha256_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw IoError("No se pudo leer '" + path + "': " + std::strerror(errno));
    Sha256 digest;
    std::vector<char> buffer(kChunkBytes);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            // A signal interrupted the read before it delivered data, so it is simply repeated.
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
            const int code = errno;
            ::close(fd);
            throw IoError("No se pudo leer '" + path + "': " + std::strerror(code));
        }
        if (n == 0) break;
        // A read may return less than a full buffer, so just the n bytes received are hashed.
        digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    ::close(fd);
    return digest.hex();
}

std::string hex_lower(std::string_view bytes) {
    return hex_of(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
}

// Empty text decodes to an empty string, not to nullopt.
std::optional<std::string> hex_decode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "4f" gives (4 << 4) | 15 = 79, a single byte.
        out.push_back(static_cast<char>((hi << 4) | lo));
    }
    return out;
}

std::string pbkdf2_hmac_sha256(std::string_view password, std::string_view salt, int iterations, std::size_t length) {
    // OpenSSL takes these lengths as int, so larger sizes are refused before the casts below could
    // change them.
    if (iterations <= 0 || password.size() > INT_MAX || salt.size() > INT_MAX || length > INT_MAX)
        throw Error("No se pudo derivar la clave.");
    std::string out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(length),
                          reinterpret_cast<unsigned char*>(out.data())) != 1)
        throw Error("No se pudo derivar la clave.");
    return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must match first.
    // Unequal lengths return at once; the timing promise covers the content only.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace orva
