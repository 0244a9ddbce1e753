// UserName token password encryption:
// - each supported policy encrypts with its padding and names its algorithm; the private
//   key decrypts [length][password][nonce];
// - policy None, unknown policies and bad certificates are refused, the password never in
//   the error text.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "core/base/errors.h"
#include "platform/opcua/binary_codec.h"
#include "platform/opcua/user_token.h"

namespace orva::opcua {
namespace {

// Checks user-token password encryption by undoing it. A throwaway RSA key and a self-signed
// certificate are made in memory, the code under test receives only the DER certificate, and the
// tests decrypt its output with the private key kept here. Comparing the recovered bytes proves
// both the padding and the plaintext layout, which the cipher text alone could not show. Refusals
// are checked through can_encrypt_user_token and through the ConnectionError that
// encrypt_user_password throws.
struct TestCertificate {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::string der;

    TestCertificate() {
        key.reset(EVP_RSA_gen(2048));
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
        // X.509 versions count from zero, so 2 means a v3 certificate.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("peer"), -1, -1, 0);
        // Issuer and subject are the same name and the key signs itself, so no CA is needed.
        // Signing comes last because it covers the fields set above.
        X509_set_issuer_name(cert.get(), name);
        X509_sign(cert.get(), key.get(), EVP_sha256());
        // With a null output pointer i2d_X509 allocates the buffer itself. It belongs to the
        // caller, hence the OPENSSL_free once the bytes are copied into der.
        unsigned char* out = nullptr;
        const int n = i2d_X509(cert.get(), &out);
        der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
        OPENSSL_free(out);
    }

    // Decrypts block by block and joins the pieces, as RSA handles one key-sized block at a time.
    // A failure returns a marker text instead of throwing, so the comparison in the calling test
    // fails visibly.
    std::string decrypt(const std::string& cipher, int padding, const EVP_MD* md) const {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
        EVP_PKEY_decrypt_init(ctx.get());
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding);
        // The OAEP digests apply only to OAEP padding; a null md marks the PKCS#1 v1.5 case and
        // skips them.
        if (md) {
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), md);
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md);
        }
        std::string plain;
        const std::size_t block = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
        for (std::size_t at = 0; at < cipher.size(); at += block) {
            std::string out(block, '\0');
            // len goes in as the room available and comes back as the bytes recovered, so it must
            // be reset for each block.
            std::size_t len = out.size();
            if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                                 reinterpret_cast<const unsigned char*>(cipher.data() + at), block) <= 0)
                return "<decrypt failed>";
            plain += out.substr(0, len);
        }
        return plain;
    }
};

// Built on first use and then shared, so the slow key generation runs once per process.
const TestCertificate& certificate() {
    static const TestCertificate cert;
    return cert;
}

TEST(UserToken, EachPolicyEncryptsWithItsPadding) {
    struct Case {
        const char* policy;
        int padding;
        const EVP_MD* md;
        const char* algorithm;
    };
    const Case cases[] = {
        {"Basic256Sha256", RSA_PKCS1_OAEP_PADDING, EVP_sha1(), "http://www.w3.org/2001/04/xmlenc#rsa-oaep"},
        {"Basic256", RSA_PKCS1_OAEP_PADDING, EVP_sha1(), "http://www.w3.org/2001/04/xmlenc#rsa-oaep"},
        {"Aes128_Sha256_RsaOaep", RSA_PKCS1_OAEP_PADDING, EVP_sha1(), "http://www.w3.org/2001/04/xmlenc#rsa-oaep"},
        {"Aes256_Sha256_RsaPss", RSA_PKCS1_OAEP_PADDING, EVP_sha256(),
         "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256"},
        {"Basic128Rsa15", RSA_PKCS1_PADDING, nullptr, "http://www.w3.org/2001/04/xmlenc#rsa-1_5"},
    };
    const std::string nonce(32, '\x5a');
    // The last letter takes two bytes in UTF-8, so the password is 8 bytes long for 7 characters.
    // The length field must count bytes: 8 + 32 of nonce = 40.
    const std::string password = "clave ñ";
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.policy);
        const std::string uri = std::string("http://opcfoundation.org/UA/SecurityPolicy#") + tc.policy;
        ASSERT_TRUE(can_encrypt_user_token(uri));
        const auto secret = encrypt_user_password(password, nonce, certificate().der, uri);
        EXPECT_EQ(secret.algorithm, tc.algorithm);
        // 4 + 8 + 32 = 44 bytes fit one block under each padding in the table, and one block of a
        // 2048-bit key is 256 bytes.
        EXPECT_EQ(secret.cipher.size(), 256u);
        EXPECT_EQ(secret.cipher.find(password), std::string::npos);
        const std::string plain = certificate().decrypt(secret.cipher, tc.padding, tc.md);
        BinaryReader r(plain);
        EXPECT_EQ(r.u32(), password.size() + nonce.size());
        EXPECT_EQ(r.raw(password.size()), password);
        EXPECT_EQ(r.rest(), nonce);
    }
}

TEST(UserToken, LongSecretsSpanSeveralBlocks) {
    const std::string uri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    const std::string password(300, 'p');
    const auto secret = encrypt_user_password(password, std::string(32, 'n'), certificate().der, uri);
    // The plaintext is 4 + 300 + 32 = 336 bytes. OAEP with SHA-1 carries at most 256 - 42 = 214
    // bytes per block, so two blocks are needed: 2 * 256 = 512.
    EXPECT_EQ(secret.cipher.size(), 512u);
    // Skips the 4-byte length; the password crosses the block border, so this also proves that the
    // pieces join in order.
    EXPECT_EQ(certificate().decrypt(secret.cipher, RSA_PKCS1_OAEP_PADDING, EVP_sha1()).substr(4, 300), password);
}

TEST(UserToken, RefusesWhatItCannotEncrypt) {
    EXPECT_FALSE(can_encrypt_user_token("http://opcfoundation.org/UA/SecurityPolicy#None"));
    EXPECT_FALSE(can_encrypt_user_token(""));
    EXPECT_FALSE(can_encrypt_user_token("http://opcfoundation.org/UA/SecurityPolicy#ECC_nistP256"));
    const std::string uri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
    // Empty and malformed DER both have to end in ConnectionError; another exception type would
    // leave the try block and fail the test.
    for (const std::string& cert : {std::string(), std::string("not a certificate")}) {
        try {
            encrypt_user_password("secreto-1", "", cert, uri);
            FAIL();
        } catch (const ConnectionError& e) {
            EXPECT_EQ(std::string(e.what()).find("secreto-1"), std::string::npos);
        }
    }
    // The certificate is good here, so the refusal can only come from the policy.
    EXPECT_THROW(encrypt_user_password("x", "", certificate().der, "http://opcfoundation.org/UA/SecurityPolicy#None"),
                 ConnectionError);
}

}  // namespace
}  // namespace orva::opcua
