// OpenSSL 3 EVP implementations of the secure-channel primitives.
//
// P_SHA256 (RFC 5246, 5): A(0) = seed, A(i) = HMAC(secret, A(i-1));
//   output = HMAC(secret, A(1) + seed) + HMAC(secret, A(2) + seed) + … cut to the length.
// RSA-OAEP here always uses SHA-1 for the digest and MGF1, as the RSA policies demand.
#include "platform/opcua/crypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <vector>

#include "platform/opcua/ua_types.h"

namespace orva::opcua {
namespace {

// Wraps OpenSSL's hashing, key derivation, AES, RSA and certificate calls in functions that take
// and return byte strings. No state is kept between calls; OpenSSL objects are held by owning
// pointers, so a throw part-way frees them. Symmetric work goes through aes_cbc and hmac_sha256,
// with p_sha256 built on the latter. RSA functions work on a PKey, which comes from
// parse_certificate (public half) or parse_private_key. generate_self_signed produces a DER
// certificate and a PEM key in forms those two parsers read back. Input that cannot be decoded
// mostly raises DecodeError, while failing library calls raise Error.
template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using Md = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using PCtx = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// For library failures and unusable keys, as opposed to the DecodeError raised for malformed data.
// Being noreturn, it can end a check without a return after it.
[[noreturn]] void crypto_fail(const std::string& what) { throw Error("OPC UA: error criptográfico: " + what); }

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
// Chosen for a non-const string that OpenSSL writes into; the string must already have its full
// size, since writing through the pointer never grows it.
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Takes over the caller's reference: the key is freed with EVP_PKEY_free, so the raw pointer must
// not be freed again.
PKey wrap(EVP_PKEY* key) { return PKey(key, EVP_PKEY_free); }

// Passphrase callback that gives none: OpenSSL's default would ask on the console.
int no_passphrase(char*, int, int, void*) { return 0; }

// Both directions share this body. The key length picks the cipher: 16 bytes gives AES-128, 32
// gives AES-256, and another length is refused, as is an IV that is not 16 bytes.
std::string aes_cbc(std::string_view key, std::string_view iv, std::string_view data, bool encrypt) {
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 32 ? EVP_aes_256_cbc() : nullptr;
    if (!cipher || iv.size() != 16) crypto_fail("clave AES no válida");
    // With padding off, CBC handles whole 16-byte blocks only: 32 bytes pass, 33 raise
    // DecodeError. Whoever encrypts must pad beforehand.
    if (data.size() % 16 != 0) throw DecodeError("OPC UA: bloque cifrado de longitud no válida");
    Cipher ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, bytes(key), bytes(iv), encrypt ? 1 : 0) != 1)
        crypto_fail("AES no disponible");
    // OpenSSL pads by default, which would add a block when encrypting and strip bytes when
    // decrypting. Turned off, the output is exactly as long as the input.
    if (EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) crypto_fail("AES no disponible");
    std::string out(data.size() + 16, '\0');
    int n = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), bytes(out), &n, bytes(data), static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), bytes(out) + n, &tail) != 1)
        crypto_fail("AES falló");
    out.resize(static_cast<std::size_t>(n + tail));
    return out;
}

// The context is set up for one direction but may serve many blocks, which is how the two OAEP
// functions below use it. Digest and MGF1 hash are set separately, and both must match the peer's
// or decryption fails.
PCtx oaep_context(const PKey& key, bool encrypt) {
    PCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    if (!ctx || (encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) <= 0)
        crypto_fail("RSA-OAEP no disponible");
    return ctx;
}

std::string first_uri(X509* cert) {
    // Returns a decoded copy that must be freed here, or null when the certificate has no such
    // extension; the answer is then an empty string.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    if (!names) return {};
    std::string uri;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && uri.empty(); ++i) {
        const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
        // The name is only borrowed from the list, so its bytes are copied before the list is
        // freed. ASN.1 strings carry their own length, hence no reliance on a closing zero.
        if (n->type == GEN_URI)
            uri.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(n->d.uniformResourceIdentifier)),
                       static_cast<std::size_t>(ASN1_STRING_length(n->d.uniformResourceIdentifier)));
    }
    GENERAL_NAMES_free(names);
    return uri;
}

void add_extension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is both issuer and subject because it signs itself; the key identifier
    // extensions are worked out from these two.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) crypto_fail("extensión de certificado no válida");
    // X509_add_ext stores a copy, so our extension is freed whether or not adding worked, and the
    // result is tested only afterwards. Position -1 appends.
    const int added = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (added != 1) crypto_fail("extensión de certificado no válida");
}

}  // namespace

std::string sha1(std::string_view data) {
    std::string out(20, '\0');
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), bytes(out), &n, EVP_sha1(), nullptr) != 1) crypto_fail("SHA-1");
    return out;
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
    std::string out(32, '\0');
    std::size_t n = out.size();
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(), bytes(data), data.size(),
                   bytes(out), out.size(), &n))
        crypto_fail("HMAC-SHA256");
    return out;
}

// Each round yields 32 bytes. For a length of 80 the output grows 32, 64, 96 and is then cut to
// 80; a length of 0 runs no round and gives an empty string.
std::string p_sha256(std::string_view secret, std::string_view seed, std::size_t length) {
    std::string out;
    out.reserve(length + 32);
    std::string a(seed);
    while (out.size() < length) {
        // The chain value must advance before it is used, since output starts from A(1), not from
        // the seed itself.
        a = hmac_sha256(secret, a);
        out += hmac_sha256(secret, a + std::string(seed));
    }
    out.resize(length);
    return out;
}

std::string aes_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view data) {
    return aes_cbc(key, iv, data, true);
}

std::string aes_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view data) {
    return aes_cbc(key, iv, data, false);
}

// CRYPTO_memcmp takes the same time wherever the first difference lies, so timing does not tell
// how many leading bytes matched. Lengths are compared first because it reads a.size() bytes from
// both sides.
bool equal_secret(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::size_t rsa_size(const PKey& key) { return static_cast<std::size_t>(EVP_PKEY_get_size(key.get())); }

std::string rsa_sign_sha256(const PKey& private_key, std::string_view data) {
    Md ctx(EVP_MD_CTX_new());
    // Belongs to the digest context, which frees it; it must not be freed separately.
    EVP_PKEY_CTX* pctx = nullptr;
    if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, private_key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0)
        crypto_fail("firma RSA no disponible");
    std::size_t n = 0;
    // Without an output buffer this call only reports the largest signature size; the second call
    // signs and sets n to the real length.
    if (EVP_DigestSign(ctx.get(), nullptr, &n, bytes(data), data.size()) != 1) crypto_fail("firma RSA");
    std::string out(n, '\0');
    if (EVP_DigestSign(ctx.get(), bytes(out), &n, bytes(data), data.size()) != 1) crypto_fail("firma RSA");
    out.resize(n);
    return out;
}

bool rsa_verify_sha256(const PKey& public_key, std::string_view data, std::string_view signature) {
    Md ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, public_key.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0)
        crypto_fail("verificación RSA no disponible");
    // Only 1 means a match. A wrong signature gives 0 and a malformed one may give a negative
    // value; both answer false rather than raise.
    return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(data), data.size()) == 1;
}

// OAEP costs two 20-byte SHA-1 digests plus 2 bytes, 42 in all. A 2048-bit key has 256-byte
// blocks, leaving 214 bytes of plain text in each.
std::size_t oaep_sha1_plain_block(const PKey& key) { return rsa_size(key) - 42; }

std::string rsa_oaep_sha1_encrypt(const PKey& public_key, std::string_view plain) {
    const std::size_t block = oaep_sha1_plain_block(public_key), size = rsa_size(public_key);
    PCtx ctx = oaep_context(public_key, true);
    std::string out;
    out.reserve((plain.size() / block + 1) * size);
    // Every block but the last is full. With a 2048-bit key, 500 bytes split into 214, 214 and 72
    // and come out as three 256-byte blocks, 768 bytes. Empty input gives empty output.
    for (std::size_t at = 0; at < plain.size(); at += block) {
        const std::size_t n = std::min(block, plain.size() - at);
        std::string c(size, '\0');
        std::size_t len = size;
        if (EVP_PKEY_encrypt(ctx.get(), bytes(c), &len, bytes(plain) + at, n) <= 0) crypto_fail("cifrado RSA-OAEP");
        c.resize(len);
        out += c;
    }
    return out;
}

std::string rsa_oaep_sha1_decrypt(const PKey& private_key, std::string_view cipher) {
    const std::size_t size = rsa_size(private_key);
    // Cipher text is a run of blocks as long as the key's modulus, so a remainder means a cut
    // message or one made for a key of another size.
    if (cipher.empty() || cipher.size() % size != 0) throw DecodeError("OPC UA: bloque RSA de longitud no válida");
    PCtx ctx = oaep_context(private_key, false);
    std::string out;
    out.reserve(cipher.size());
    for (std::size_t at = 0; at < cipher.size(); at += size) {
        std::string p(size, '\0');
        // Goes in as the room available and comes back as the plain length, which differs per
        // block; the resize below drops the unused rest.
        std::size_t len = size;
        if (EVP_PKEY_decrypt(ctx.get(), bytes(p), &len, bytes(cipher) + at, size) <= 0)
            throw DecodeError("OPC UA: no se pudo descifrar el mensaje asimétrico");
        p.resize(len);
        out += p;
        // Wipes the temporary block once it is appended; the caller's result still holds the plain
        // text.
        OPENSSL_cleanse(p.data(), p.size());
    }
    return out;
}

Certificate parse_certificate(std::string_view der_or_pem) {
    X509Ptr cert;
    if (der_or_pem.substr(0, 10) == "-----BEGIN") {
        Bio bio(BIO_new_mem_buf(der_or_pem.data(), static_cast<int>(der_or_pem.size())));
        cert.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    } else {
        // d2i_X509 moves the pointer it is given past the parsed bytes, so it gets a local copy.
        const unsigned char* p = bytes(der_or_pem);
        cert.reset(d2i_X509(nullptr, &p, static_cast<long>(der_or_pem.size())));
    }
    if (!cert) throw DecodeError("OPC UA: certificado no válido");
    Certificate c;
    unsigned char* der = nullptr;
    // Encoding again gives DER whichever form came in, so the thumbprint below is the same for a
    // PEM and a DER copy of one certificate. OpenSSL allocates the buffer, hence OPENSSL_free.
    const int n = i2d_X509(cert.get(), &der);
    if (n <= 0) throw DecodeError("OPC UA: certificado no válido");
    c.der.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    // X509_get_pubkey hands out its own reference, so the key stays valid after the X509 object is
    // gone.
    c.public_key = wrap(X509_get_pubkey(cert.get()));
    if (!c.public_key || EVP_PKEY_get_base_id(c.public_key.get()) != EVP_PKEY_RSA)
        throw DecodeError("OPC UA: el certificado no tiene clave RSA");
    c.thumbprint = sha1(c.der);
    c.application_uri = first_uri(cert.get());
    return c;
}

std::string hex_upper(std::string_view data) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(data.size() * 2);
    // The unsigned type matters: a signed char of 0xAB would be negative and index before the
    // table. Here 0xAB gives 10 and 11, so "AB".
    for (unsigned char b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

PKey parse_private_key(std::string_view pem_or_der) {
    EVP_PKEY* key = nullptr;
    // The marker may stand anywhere, so text ahead of the PEM block does not send the key down the
    // DER branch.
    if (pem_or_der.find("-----BEGIN") != std::string_view::npos) {
        Bio bio(BIO_new_mem_buf(pem_or_der.data(), static_cast<int>(pem_or_der.size())));
        key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr) : nullptr;
    } else {
        const unsigned char* p = bytes(pem_or_der);
        key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pem_or_der.size()));
    }
    if (!key) throw DecodeError("OPC UA: clave privada no válida o protegida con contraseña");
    // Ownership is taken before the type check, so a key that is not RSA is freed when the check
    // throws.
    PKey out = wrap(key);
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) throw DecodeError("OPC UA: la clave privada no es RSA");
    return out;
}

GeneratedIdentity generate_self_signed(const std::string& application_uri, const std::string& common_name,
                                       const std::string& host_name, unsigned bits) {
    PKey key = wrap(EVP_RSA_gen(bits));
    if (!key) crypto_fail("no se pudo generar la clave RSA");
    X509Ptr cert(X509_new());
    if (!cert) crypto_fail("X509");
    // Version numbers count from zero: 2 means X.509 v3, the version that allows extensions.
    if (X509_set_version(cert.get(), 2) != 1) crypto_fail("X509");
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) crypto_fail("RAND_bytes");
    // Clears the top bit so the serial number fits 16 bytes in DER; a leading 0xFF becomes 0x7F,
    // where otherwise a zero byte would be put in front.
    serial[0] &= 0x7F;
    std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) crypto_fail("número de serie");
    // Starts one day (86400 s) in the past, so a peer whose clock runs slightly behind still
    // accepts it, and ends 7300 days from now, leap days not counted.
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400L) ||
        !X509_time_adj_ex(X509_getm_notAfter(cert.get()), 20 * 365, 0, nullptr))
        crypto_fail("validez del certificado");
    // Points into the certificate and is not freed here. The entries are added before the name is
    // copied as issuer, so that both names are equal.
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (!name ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("ORVA"), -1, -1, 0) != 1 ||
        X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1)
        crypto_fail("nombre o clave del certificado");
    add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), NID_key_usage,
                  "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign");
    add_extension(cert.get(), NID_ext_key_usage, "clientAuth,serverAuth");
    // Hashes the public key, so the key must already be set. The authority identifier on the next
    // line copies this value and would fail if added first.
    add_extension(cert.get(), NID_subject_key_identifier, "hash");
    add_extension(cert.get(), NID_authority_key_identifier, "keyid:always");
    // Host "pc1" with URI "urn:a:b" gives "URI:urn:a:b,DNS:pc1"; parse_certificate reads the URI
    // back as application_uri.
    std::string alt = "URI:" + application_uri;
    if (!host_name.empty()) alt += ",DNS:" + host_name;
    add_extension(cert.get(), NID_subject_alt_name, alt);
    // The signature covers all fields and extensions, so signing comes last; a later change would
    // make it invalid.
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) crypto_fail("no se pudo firmar el certificado");

    GeneratedIdentity out;
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert.get(), &der);
    if (n <= 0) crypto_fail("X509");
    out.certificate_der.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(n));
    OPENSSL_free(der);
    Bio bio(BIO_new(BIO_s_mem()));
    // No cipher is passed, so the PEM is not encrypted, which parse_private_key needs because it
    // supplies no passphrase.
    if (!bio || !PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr))
        crypto_fail("no se pudo escribir la clave");
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the key is copied out first and then wiped
    // there before the BIO is freed.
    const long len = BIO_get_mem_data(bio.get(), &data);
    if (len <= 0 || !data) crypto_fail("no se pudo escribir la clave");
    out.private_key_pem.assign(data, static_cast<std::size_t>(len));
    OPENSSL_cleanse(data, static_cast<std::size_t>(len));
    return out;
}

bool key_matches(const Certificate& certificate, const PKey& private_key) {
    // Compares the public parts. Differing key types give a negative result, which also counts as
    // no match.
    return EVP_PKEY_eq(certificate.public_key.get(), private_key.get()) == 1;
}

}  // namespace orva::opcua
