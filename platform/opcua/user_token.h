// The UserName identity token's password, encrypted with the server certificate's RSA key
// as the token policy's security policy demands. A password is never sent in clear.
#pragma once
#include <string>
#include <string_view>

namespace orva::opcua {

struct EncryptedSecret {
    std::string cipher;     // the encrypted bytes for UserNameIdentityToken.password
    std::string algorithm;  // URI for UserNameIdentityToken.encryptionAlgorithm
};

// True when `policy_uri` is a policy whose asymmetric encryption this layer can do.
bool can_encrypt_user_token(std::string_view policy_uri);

// Encrypts [UInt32 length][password UTF-8][server nonce] with the public key of the DER
// `server_certificate`: RSA-OAEP (SHA-1) for Basic256, Basic256Sha256 and
// Aes128_Sha256_RsaOaep, RSA-OAEP-SHA256 for Aes256_Sha256_RsaPss, PKCS#1 v1.5 for
// Basic128Rsa15. Raises ConnectionError with a Spanish text on a bad certificate or an
// unknown policy; the text never contains the password.
EncryptedSecret encrypt_user_password(std::string_view password, std::string_view server_nonce,
                                      std::string_view server_certificate, std::string_view policy_uri);

}  // namespace orva::opcua
