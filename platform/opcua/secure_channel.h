// The signing and encrypting channel security of the RSA policies (Basic256Sha256,
// Aes128_Sha256_RsaOaep): asymmetric protection of OPN chunks with the two certificates,
// symmetric protection of MSG/CLO chunks with keys derived per security token.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "platform/opcua/crypto.h"
#include "platform/opcua/security_config.h"
#include "platform/opcua/transport.h"

namespace orva::opcua {

// Keys of one direction of one token.
struct SymmetricKeys {
    std::string signing;
    std::string encrypting;
    std::string iv;
};
// PRF(secret, seed) split into signing key, encrypting key and initialisation vector. Our
// sending keys are derive_keys(p, server_nonce, client_nonce), the server's
// derive_keys(p, client_nonce, server_nonce).
SymmetricKeys derive_keys(const PolicyParams& policy, std::string_view secret, std::string_view seed);

// Our certificate and private key.
struct OwnIdentity {
    Certificate certificate;
    PKey private_key;
};

class SecureChannelSecurity : public ChannelSecurity {
public:
    SecureChannelSecurity(const PolicyParams& policy, MessageSecurityMode mode, OwnIdentity own, Certificate server);

    std::string policy_uri() const override { return policy_.uri; }
    std::string sender_certificate() const override { return own_.certificate.der; }
    std::string receiver_thumbprint() const override { return server_.thumbprint; }
    std::size_t max_body_size(std::size_t chunk_size, std::size_t header_size, bool asymmetric) const override;
    void protect(std::string& chunk, std::size_t header_size) const override;
    void unprotect(std::string& chunk, std::size_t header_size) const override;

    const PolicyParams& policy() const { return policy_; }
    MessageSecurityMode mode() const { return mode_; }
    const OwnIdentity& own() const { return own_; }
    const Certificate& server() const { return server_; }

    // Keys of a new token from the nonces of its OpenSecureChannel exchange. The token
    // before it stays usable for chunks still on their way; older ones are dropped.
    void add_token(std::uint32_t token_id, std::string_view client_nonce, std::string_view server_nonce);

private:
    struct TokenKeys {
        SymmetricKeys ours;
        SymmetricKeys theirs;
    };
    const TokenKeys& keys_for(const std::string& chunk) const;
    void protect_asymmetric(std::string& chunk, std::size_t header_size) const;
    void unprotect_asymmetric(std::string& chunk, std::size_t header_size) const;
    bool encrypts() const { return mode_ == MessageSecurityMode::SignAndEncrypt; }

    const PolicyParams& policy_;
    MessageSecurityMode mode_;
    OwnIdentity own_;
    Certificate server_;
    std::map<std::uint32_t, TokenKeys> tokens_;
    std::uint32_t latest_ = 0;
    bool has_latest_ = false;
};

}  // namespace orva::opcua
