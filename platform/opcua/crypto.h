// The OpenSSL 3 primitives of the secure channel: hashes, HMAC, the P_SHA256 pseudo-random
// function, AES-CBC without padding, RSA-PKCS#1-SHA256 signatures and RSA-OAEP (SHA-1)
// encryption in blocks, and DER/PEM certificates and keys. Failures raise DecodeError
// (malformed input) or Error; no text carries key material.
#pragma once
#include <memory>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace orva::opcua {

using PKey = std::shared_ptr<EVP_PKEY>;

std::string sha1(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);
// P_SHA256(secret, seed) cut to `length` bytes (TLS 1.2 style PRF, no label).
std::string p_sha256(std::string_view secret, std::string_view seed, std::size_t length);
// AES-128/256-CBC by key length; `data` is a whole number of 16-byte blocks.
std::string aes_cbc_encrypt(std::string_view key, std::string_view iv, std::string_view data);
std::string aes_cbc_decrypt(std::string_view key, std::string_view iv, std::string_view data);
// Constant-time equality.
bool equal_secret(std::string_view a, std::string_view b);

// RSA key size in bytes.
std::size_t rsa_size(const PKey& key);
std::string rsa_sign_sha256(const PKey& private_key, std::string_view data);
bool rsa_verify_sha256(const PKey& public_key, std::string_view data, std::string_view signature);
// OAEP with SHA-1, block by block (plain blocks of size − 42 bytes, cipher blocks of size).
std::size_t oaep_sha1_plain_block(const PKey& key);
std::string rsa_oaep_sha1_encrypt(const PKey& public_key, std::string_view plain);
std::string rsa_oaep_sha1_decrypt(const PKey& private_key, std::string_view cipher);

// An X.509 certificate with its DER bytes, its RSA public key and SHA-1 thumbprint.
struct Certificate {
    std::string der;
    PKey public_key;
    std::string thumbprint;    // SHA-1 of the DER, 20 raw bytes
    std::string application_uri;  // the first URI of subjectAltName, or ""
};
// Parses DER, or PEM when the text starts with "-----BEGIN". A chain (leaf first, as a
// server may send) yields its first certificate. Raises DecodeError.
Certificate parse_certificate(std::string_view der_or_pem);
// Upper-case hex of bytes ("A1B2…").
std::string hex_upper(std::string_view bytes);

// A PEM (or DER) RSA private key; raises DecodeError.
PKey parse_private_key(std::string_view pem_or_der);
// A new self-signed application-instance certificate for `application_uri` with a fresh
// RSA key (2048 bits unless told), valid from a day ago for 20 years: DER certificate and
// PEM private key.
struct GeneratedIdentity {
    std::string certificate_der;
    std::string private_key_pem;
};
GeneratedIdentity generate_self_signed(const std::string& application_uri, const std::string& common_name,
                                       const std::string& host_name, unsigned bits = 2048);
// True when the public key of `certificate` matches `private_key`.
bool key_matches(const Certificate& certificate, const PKey& private_key);

}  // namespace orva::opcua
