// Publisher signatures of runtime packages and the integrity configuration.
//
// Signature: Ed25519 (64 bytes) over the canonical JSON of the signing claim, stored as
// standard Base64 in the manifest's "package_signature_b64". Public key: the raw 32-byte
// Ed25519 key in standard Base64 (44 characters).
//
// Configuration file "package_integrity.json" (default: assets/integrity/ below the
// application folder; "ORVA_PACKAGE_INTEGRITY_CONFIG" names another file):
//   {"public_key_b64": text, "verify_signature_when_present": bool,
//    "require_signed_packages": bool, "offline_use": bool}
// The loader reads the first two; "ORVA_PACKAGE_PUBLIC_KEY_B64" replaces the key.
//
// Signatures are advisory: an unsigned package is accepted, and a signed one is verified
// only when a key is configured (require_signed_packages is always false once loaded).
// The SHA-256 in the manifest catches accidental corruption, not a deliberate change.
#pragma once
#include <string>
#include <string_view>

#include "core/base/digest.h"  // sha256_hex
#include "core/base/errors.h"
#include "core/base/json.h"

namespace orva {

inline constexpr const char* PACKAGE_SIGNATURE_PROTOCOL = "ORVA-RUNTIME-PACKAGE-SIGNATURE-V1";

// A failed signature check or bad Base64.
class PackageIntegrityError : public ValueError { using ValueError::ValueError; };

struct PackageIntegrityConfig {
    std::string public_key_b64;
    bool verify_signature_when_present = true;  // policy flag of the file; the reader ignores it
    bool require_signed_packages = false;       // always false once loaded
};

// The override of "ORVA_PACKAGE_INTEGRITY_CONFIG" (trimmed, when not blank), else
// assets/integrity/package_integrity.json below the application folder.
std::string default_config_path();

// Never fails: a missing, unreadable or malformed file gives the defaults, to which the
// key variable still applies. An empty path means default_config_path().
PackageIntegrityConfig load_package_integrity_config(const std::string& path = {});

// True, or PackageIntegrityError "Firma de paquete .orvarun inválida." for bad Base64,
// a key that is not 32 bytes or a signature that does not verify.
bool verify_package_signature(const std::string& public_key_b64, const Json& claim,
                              const std::string& signature_b64);

// Ed25519 over canonical_json_bytes(record); a malformed key or signature gives false.
bool verify(std::string_view public_key, const Json& record, std::string_view signature);
// The 64-byte signature with a raw 32-byte private key; raises PackageIntegrityError.
std::string sign(std::string_view private_key, const Json& record);
// 32 raw bytes of a fresh Ed25519 private key.
std::string generate_device_private_key();
// The raw 32-byte public key of a raw private key; raises PackageIntegrityError.
std::string public_key_from_private(std::string_view private_key);

// Keys sorted, no whitespace, non-ASCII as itself, UTF-8.
std::string canonical_json_bytes(const Json& record);

// Standard Base64 with "=" fill.
std::string b64(std::string_view bytes);
// Strict decoder: only the standard alphabet, length a multiple of 4, "=" only as one or
// two trailing fill characters; else PackageIntegrityError "Base64 inválido.".
std::string unb64(std::string_view text);

// sha256_hex (bytes) comes from core/base/digest.h; this is the same over UTF-8 text.
std::string sha256_text(std::string_view text);

}  // namespace orva
