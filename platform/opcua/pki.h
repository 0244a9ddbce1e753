// The client's certificates: its own application-instance certificate (created on first
// use under the PKI folder, owner-only) and the check of a server's certificate against the
// pinned one or the trust-list folder. There is no accept-all.
#pragma once
#include <string>
#include <vector>

#include "platform/opcua/secure_channel.h"
#include "platform/opcua/security_config.h"

namespace orva::opcua {

// Under the PKI folder: own/ (0700) holds "orva_hmi.der" and the key "orva_hmi.pem" (0600);
// trusted/ holds the trusted server certificates.
std::string own_certificate_path(const std::string& pki_dir);
std::string own_key_path(const std::string& pki_dir);
std::string trusted_dir(const std::string& pki_dir);

// Our identity: cert=/key= of the config, else the PKI folder's own files, created when both
// are missing. Raises InvalidValueError for unreadable or mismatched files (never with
// their contents) and when no PKI folder is known.
OwnIdentity load_own_identity(const SecurityConfig& config, const std::string& pki_dir,
                              const std::string& application_uri);

// Raises ConnectionError (Spanish, naming the SHA-1 thumbprint in hex) unless `server`
// equals the pinned certificate or one of the trust folder's certificates.
void check_server_trusted(const Certificate& server, const SecurityConfig& config, const std::string& pki_dir);

// The certificates a server may present: the pinned one alone when server_cert= is set,
// else every certificate of the trust folder (files that are none are skipped). Raises
// InvalidValueError for an unreadable or invalid pinned file.
std::vector<Certificate> accepted_server_certificates(const SecurityConfig& config, const std::string& pki_dir);

}  // namespace orva::opcua
