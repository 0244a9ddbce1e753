// The client's security setting: the text the user types (the driver hands it over
// unchanged), parsed into a policy, a mode and certificate locations; and the algorithm
// parameters of the RSA policies the secure channel speaks.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/opcua/services.h"

namespace orva::opcua {

// Key lengths of a policy, in bytes (UA Part 7 policy profiles).
struct PolicyParams {
    const char* name = "None";
    const char* uri = "http://opcfoundation.org/UA/SecurityPolicy#None";
    std::size_t signing_key_length = 0;     // DerivedSignatureKeyLength
    std::size_t encrypting_key_length = 0;  // of the AES-CBC key
    std::size_t block_size = 16;            // AES block and initialisation vector
    std::size_t nonce_length = 0;           // SecureChannelNonceLength
    std::size_t signature_length = 32;      // HMAC-SHA256
    std::size_t min_key_bits = 2048;
    std::size_t max_key_bits = 4096;
    bool secure() const { return nonce_length != 0; }
};
const PolicyParams& policy_none();
const PolicyParams& policy_basic256sha256();
const PolicyParams& policy_aes128_sha256_rsaoaep();

struct SecurityConfig {
    const PolicyParams* policy = &policy_none();
    MessageSecurityMode mode = MessageSecurityMode::None;
    std::string certificate_file;   // cert=: our DER or PEM certificate
    std::string private_key_file;   // key=: its PEM (or DER) private key, unencrypted
    std::string server_certificate_file;  // server_cert=: the one server certificate accepted
    std::string trust_dir;          // trust_dir=: folder of trusted server certificates
    bool secure() const { return policy->secure(); }
};

// Parses the security text; raises InvalidValueError with a Spanish message naming the bad
// part (never file contents).
SecurityConfig parse_security_string(std::string_view text);

// "Sign" / "SignAndEncrypt" / "None".
const char* mode_name(MessageSecurityMode mode);

}  // namespace orva::opcua
