/*
 * Signs JSON records and checks their signatures with Ed25519 through OpenSSL, and loads the
 * settings that carry the public key. A record is first turned into canonical JSON, and the
 * signature covers exactly those bytes on both sides. Keys and signatures are raw bytes inside the
 * signing functions; Base64 text is decoded on the way into the package check. Nothing is kept
 * between calls, but the settings depend on environment variables read at each load.
 */
#include "stage7/package_integrity.h"

#include <openssl/evp.h>

#include <memory>

#include "core/base/atomic_file.h"
#include "core/base/coerce.h"
#include "core/base/digest.h"
#include "core/base/ids.h"
#include "core/base/resource_paths.h"

namespace orva {

namespace {

// Raw Ed25519 public and private keys have the same length, so this one constant checks both.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSignatureBytes = 64;
constexpr const char* kSignatureInvalid = "Firma de paquete .orvarun inválida.";

// Owning the OpenSSL objects through these deleters frees them on each early return and throw
// below.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Unset and empty variables both give empty text; pass `set` to tell them apart.
std::string env_text(const char* name, bool* set = nullptr) {
    const char* value = std::getenv(name);
    if (set) *set = value != nullptr;
    return value ? std::string(value) : std::string();
}

// The value is the character's position in the alphabet used by b64, so the two must agree.
// Anything else, '=' included, gives -1.
int b64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

[[noreturn]] void bad_base64() { throw PackageIntegrityError("Base64 inválido."); }

}  // namespace

std::string default_config_path() {
    // Trimmed before the test, so a variable holding only blanks counts as not set.
    const std::string overridden = trimmed(env_text("ORVA_PACKAGE_INTEGRITY_CONFIG"));
    if (!overridden.empty()) return overridden;
    return resource_path({"assets", "integrity", "package_integrity.json"});
}

PackageIntegrityConfig load_package_integrity_config(const std::string& path) {
    PackageIntegrityConfig config;
    Json record = Json::object();
    try {
        const auto text = read_file_bytes(path.empty() ? default_config_path() : path);
        // Without text, or with JSON that is not an object, the record stays empty and the
        // defaults below apply.
        if (text) {
            Json parsed = parse_json(*text);
            if (parsed.is_object()) record = std::move(parsed);
        }
    } catch (const std::exception&) {
        // A file that is not JSON counts as an empty record.
    }
    const auto key = record.find("public_key_b64");
    if (key != record.end() && !key->is_null()) config.public_key_b64 = trimmed(to_text(*key));
    const auto verify_flag = record.find("verify_signature_when_present");
    // An absent flag means true; a stored one is judged by its truthiness.
    config.verify_signature_when_present = verify_flag == record.end() || truthy(*verify_flag);
    config.require_signed_packages = false;

    // Read last so that a non-empty variable replaces the key from the file.
    const std::string env_key = env_text("ORVA_PACKAGE_PUBLIC_KEY_B64");
    if (!env_key.empty()) config.public_key_b64 = trimmed(env_key);
    return config;
}

// Both sign and verify build their message here; a change in these bytes would invalidate
// signatures already made.
std::string canonical_json_bytes(const Json& record) { return canonical_json(record); }

std::string sha256_text(std::string_view text) { return sha256_hex(text); }

// Three bytes become four characters of 6 bits each, and a shorter tail is padded with '='. The
// single byte 65 gives the indices 16 and 16, hence "QQ==".
std::string b64(std::string_view bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Accepts only whole groups of four characters, without spaces or line breaks; empty text gives
// empty bytes.
std::string unb64(std::string_view text) {
    if (text.size() % 4 != 0) bad_base64();
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    const std::size_t data_chars = text.size() - pad;
    if (pad > 0 && data_chars % 4 < 2) bad_base64();  // "====", "A===" and the like
    std::string out;
    out.reserve(data_chars / 4 * 3 + 2);
    unsigned acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_chars; ++i) {
        // At most two '=' were taken off as padding, so a third one is still here and is refused
        // as a character outside the alphabet.
        const int v = b64_value(static_cast<unsigned char>(text[i]));
        if (v < 0) bad_base64();
        // The accumulator is never cleared: old bits shift out at the top, and at most the lowest
        // 12 are still needed. For "QQ==" it holds 1040 after 12 bits; shifting right by 4 gives
        // 65, and the 4 bits left over are dropped.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// Wrong lengths and OpenSSL failures give false, just as a signature that does not match does.
bool verify(std::string_view public_key, const Json& record, std::string_view signature) {
    if (public_key.size() != kKeyBytes || signature.size() != kSignatureBytes) return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes_of(public_key), public_key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx) return false;
    // The digest argument must be null, because Ed25519 does its own hashing and takes the whole
    // message in one call.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    const std::string message = canonical_json_bytes(record);
    // OpenSSL can return 0 or a negative value on failure, so only a result of exactly 1 counts as
    // a match.
    return EVP_DigestVerify(ctx.get(), bytes_of(signature), signature.size(), bytes_of(message),
                            message.size()) == 1;
}

// Returns true or throws, never false, so a caller may ignore the result but not the exception.
bool verify_package_signature(const std::string& public_key_b64, const Json& claim,
                              const std::string& signature_b64) {
    std::string key, signature;
    try {
        key = unb64(public_key_b64);
        signature = unb64(signature_b64);
    } catch (const PackageIntegrityError&) {
        // Undecodable text is reported with the same message as a wrong signature.
        throw PackageIntegrityError(kSignatureInvalid);
    }
    if (key.size() != kKeyBytes || !verify(key, claim, signature)) throw PackageIntegrityError(kSignatureInvalid);
    return true;
}

std::string sign(std::string_view private_key, const Json& record) {
    if (private_key.size() != kKeyBytes) throw PackageIntegrityError("Clave privada Ed25519 inválida.");
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes_of(private_key), private_key.size()));
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        throw PackageIntegrityError("Clave privada Ed25519 inválida.");
    const std::string message = canonical_json_bytes(record);
    std::string signature(kSignatureBytes, '\0');
    // Goes in as the room available and comes back as the length written, which is checked
    // afterwards.
    std::size_t size = signature.size();
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       bytes_of(message), message.size()) != 1 || size != kSignatureBytes)
        throw PackageIntegrityError("No se pudo firmar.");
    return signature;
}

// Any 32 bytes can serve as an Ed25519 private key, so the random bytes need no further shaping.
std::string generate_device_private_key() { return secure_random_bytes(kKeyBytes); }

// The public key is computed by OpenSSL from the private one, so the same private key always gives
// the same result.
std::string public_key_from_private(std::string_view private_key) {
    if (private_key.size() != kKeyBytes) throw PackageIntegrityError("Clave privada Ed25519 inválida.");
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes_of(private_key), private_key.size()));
    std::string out(kKeyBytes, '\0');
    std::size_t size = out.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &size) != 1 ||
        size != kKeyBytes)
        throw PackageIntegrityError("Clave privada Ed25519 inválida.");
    return out;
}

}  // namespace orva
