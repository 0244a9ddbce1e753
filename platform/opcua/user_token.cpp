// Password encryption for the UserName identity token (OPC UA Part 4, 7.41.2.3):
//   plaintext = UInt32 byte length of (password + nonce), password bytes, server nonce
// encrypted in blocks of (key size − padding overhead) with the server's RSA public key; the
// cipher blocks are concatenated. OpenSSL 3 EVP API.
#include "platform/opcua/user_token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "core/base/errors.h"
#include "platform/opcua/binary_codec.h"

namespace orva::opcua {
namespace {

// The match on this prefix is exact and case-sensitive; only the part after it selects a scheme.
constexpr std::string_view kPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

enum class Padding { OaepSha1, OaepSha256, Pkcs1 };

struct Scheme {
    Padding padding;
    const char* algorithm_uri;
};

// Writes `out` only when it returns true, so a caller must not read it after false. A URI shorter
// than the prefix fails the first comparison, which keeps the second substr from starting past the
// end and throwing.
bool scheme_for(std::string_view policy_uri, Scheme& out) {
    if (policy_uri.substr(0, kPrefix.size()) != kPrefix) return false;
    const std::string_view name = policy_uri.substr(kPrefix.size());
    if (name == "Basic256" || name == "Basic256Sha256" || name == "Aes128_Sha256_RsaOaep") {
        out = {Padding::OaepSha1, "http://www.w3.org/2001/04/xmlenc#rsa-oaep"};
        return true;
    }
    // The policy name speaks of PSS, which is a signature padding; its encryption is OAEP with
    // SHA-256.
    if (name == "Aes256_Sha256_RsaPss") {
        out = {Padding::OaepSha256, "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256"};
        return true;
    }
    if (name == "Basic128Rsa15") {
        out = {Padding::Pkcs1, "http://www.w3.org/2001/04/xmlenc#rsa-1_5"};
        return true;
    }
    return false;
}

[[noreturn]] void fail(const std::string& what) {
    throw ConnectionError("OPC UA: no se pudo cifrar la contraseña: " + what);
}

}  // namespace

bool can_encrypt_user_token(std::string_view policy_uri) {
    Scheme s;
    return scheme_for(policy_uri, s);
}

EncryptedSecret encrypt_user_password(std::string_view password, std::string_view server_nonce,
                                      std::string_view server_certificate, std::string_view policy_uri) {
    Scheme scheme;
    if (!scheme_for(policy_uri, scheme)) fail("política de seguridad no soportada '" + std::string(policy_uri) + "'");
    if (server_certificate.empty()) fail("el servidor no envió su certificado");

    // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets this local one.
    const auto* der = reinterpret_cast<const unsigned char*>(server_certificate.data());
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        d2i_X509(nullptr, &der, static_cast<long>(server_certificate.size())), X509_free);
    if (!cert) fail("certificado del servidor no válido");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(X509_get_pubkey(cert.get()), EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) fail("el certificado del servidor no tiene clave RSA");

    BinaryWriter plain;
    // The length counts password and nonce but not itself: an 8-byte password with a 32-byte nonce
    // gives 40, and a plaintext of 44 bytes.
    plain.u32(static_cast<std::uint32_t>(password.size() + server_nonce.size()));
    plain.raw(password);
    plain.raw(server_nonce);
    std::string plaintext = plain.take();
    // The plaintext holds the password: wiped on every way out.
    struct Wipe {
        // A reference, so the destructor wipes the very buffer the loop below reads. `plaintext`
        // is declared earlier and so is destroyed later, which keeps the reference valid.
        std::string& s;
        ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
    } wipe{plaintext};

    const std::size_t key_bytes = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
    // OAEP costs twice the hash length plus 2: 2*20+2 = 42 for SHA-1, 2*32+2 = 66 for SHA-256.
    // PKCS#1 v1.5 costs 11. A 256-byte key therefore takes 214, 190 or 245 plaintext bytes per
    // block.
    const std::size_t overhead = scheme.padding == Padding::OaepSha1 ? 42 : scheme.padding == Padding::OaepSha256 ? 66 : 11;
    // Equality must fail too: a block of 0 would never advance the loop, and a smaller key would
    // wrap the unsigned subtraction.
    if (key_bytes <= overhead) fail("clave RSA demasiado corta");
    const std::size_t block = key_bytes - overhead;

    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0) fail("OpenSSL no pudo preparar el cifrado");
    if (scheme.padding == Padding::Pkcs1) {
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) fail("relleno PKCS#1 no disponible");
    } else {
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0) fail("relleno OAEP no disponible");
        // One digest serves both the OAEP hash and MGF1, and it must agree with the overhead
        // chosen above.
        const EVP_MD* md = scheme.padding == Padding::OaepSha256 ? EVP_sha256() : EVP_sha1();
        if (EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), md) <= 0 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) <= 0)
            fail("resumen OAEP no disponible");
    }

    EncryptedSecret out;
    out.algorithm = scheme.algorithm_uri;
    // With 214-byte blocks, 300 bytes split into 214 and 86 and give 512 cipher bytes for a
    // 256-byte key. The length field means there is at least one block.
    for (std::size_t at = 0; at < plaintext.size(); at += block) {
        const std::size_t n = std::min(block, plaintext.size() - at);
        // Holds the buffer's capacity going in and the bytes written coming out, so it is set
        // again for each block.
        std::size_t cipher_len = key_bytes;
        std::string cipher(key_bytes, '\0');
        if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &cipher_len,
                             reinterpret_cast<const unsigned char*>(plaintext.data() + at), n) <= 0)
            fail("OpenSSL rechazó el cifrado");
        cipher.resize(cipher_len);
        out.cipher += cipher;
    }
    return out;
}

}  // namespace orva::opcua
