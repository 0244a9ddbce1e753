// Files of the client PKI folder (default <data root>/pki):
//   own/orva_hmi.der   our self-signed certificate (DER), subjectAltName URI = application URI
//   own/orva_hmi.pem   its RSA private key (PEM, unencrypted; file 0600, folder 0700)
//   trusted/*          trusted server certificates, DER or PEM, any file name
#include "platform/opcua/pki.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>

#include <openssl/crypto.h>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "core/base/log.h"

namespace orva::opcua {
namespace {

// Supplies both sides of certificate trust for a secure channel: our own identity and the verdict
// on the server's certificate. load_own_identity takes the configured files or the PKI folder's
// pair, generates that pair when both halves are absent, and returns it only once the key has been
// matched to the certificate. The server functions share one choice: a pinned file decides alone,
// otherwise the trust folder is read. Nothing is cached, so a later call sees the files as they
// are on disk by then.
std::string join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

// Called just before a default path is built, so a config that names its own files works without a
// PKI folder. An empty folder would otherwise make join yield "/own/orva_hmi.der", at the root of
// the file system. Needs config.policy to be set, since the message reads its name.
void need_pki(const std::string& pki_dir, const SecurityConfig& config) {
    if (pki_dir.empty())
        throw InvalidValueError(std::string("OPC UA: la política de seguridad '") + config.policy->name +
                                "' necesita una carpeta PKI para los certificados del cliente; indique cert=, key= y "
                                "server_cert= o trust_dir= en la cadena de seguridad.");
}

std::string read_or_fail(const std::string& path, const char* what) {
    auto bytes = read_file_bytes(path);
    if (!bytes) throw InvalidValueError(std::string("OPC UA: no se pudo leer ") + what + " '" + path + "'");
    return *bytes;
}

}  // namespace

std::string own_certificate_path(const std::string& pki_dir) { return join(pki_dir, "own/orva_hmi.der"); }
std::string own_key_path(const std::string& pki_dir) { return join(pki_dir, "own/orva_hmi.pem"); }
std::string trusted_dir(const std::string& pki_dir) { return join(pki_dir, "trusted"); }

OwnIdentity load_own_identity(const SecurityConfig& config, const std::string& pki_dir,
                              const std::string& application_uri) {
    std::string cert_path = config.certificate_file, key_path = config.private_key_file;
    // A configured certificate brings its key along, because parse_security_string refuses one
    // without the other; only the default branch may create files.
    if (cert_path.empty()) {
        need_pki(pki_dir, config);
        cert_path = own_certificate_path(pki_dir);
        key_path = own_key_path(pki_dir);
        const bool have_cert = QFileInfo::exists(QString::fromStdString(cert_path));
        const bool have_key = QFileInfo::exists(QString::fromStdString(key_path));
        // Generation needs both files to be absent. With one left, a new pair would overwrite it,
        // so the branch below asks the user to delete it instead.
        if (!have_cert && !have_key) {
            // application_uri is used here only, to build a new certificate; a pair loaded from
            // disk keeps the URI it was made with.
            GeneratedIdentity fresh = generate_self_signed(application_uri, "ORVA HMI", QSysInfo::machineHostName().toStdString());
            AtomicWriteOptions secret;
            secret.owner_only = true;
            make_dirs(join(pki_dir, "own"), true);
            atomic_write_file(key_path, fresh.private_key_pem, secret);
            atomic_write_file(cert_path, fresh.certificate_der, secret);
            // The string's destructor frees its buffer without clearing it, so the PEM key is
            // wiped here by hand.
            OPENSSL_cleanse(fresh.private_key_pem.data(), fresh.private_key_pem.size());
            named_logger("OPCUA").info("certificado de instancia OPC UA creado en " + cert_path);
        } else if (!have_cert || !have_key) {
            throw InvalidValueError("OPC UA: falta " + std::string(have_cert ? "la clave '" + key_path : "el certificado '" + cert_path) +
                                    "' del cliente; borre el otro fichero para que se cree un par nuevo.");
        }
    }
    OwnIdentity own;
    try {
        own.certificate = parse_certificate(read_or_fail(cert_path, "el certificado del cliente"));
    } catch (const DecodeError&) {
        throw InvalidValueError("OPC UA: el certificado del cliente '" + cert_path + "' no es válido");
    }
    std::string key = read_or_fail(key_path, "la clave del cliente");
    try {
        own.private_key = parse_private_key(key);
    } catch (const DecodeError& e) {
        // Wiped here as well, because the throw leaves before the wipe that follows the try block.
        OPENSSL_cleanse(key.data(), key.size());
        throw InvalidValueError("OPC UA: la clave del cliente '" + key_path + "' no es válida");
    }
    OPENSSL_cleanse(key.data(), key.size());
    // With a mismatched pair the server could not verify our signatures against the certificate we
    // send, so the mistake is reported here, with both paths, before a channel exists.
    if (!key_matches(own.certificate, own.private_key))
        throw InvalidValueError("OPC UA: la clave '" + key_path + "' no corresponde al certificado '" + cert_path + "'");
    return own;
}

namespace {

Certificate pinned_certificate(const SecurityConfig& config) {
    try {
        return parse_certificate(read_or_fail(config.server_certificate_file, "el certificado fijado del servidor"));
    } catch (const DecodeError&) {
        throw InvalidValueError("OPC UA: el certificado fijado del servidor '" + config.server_certificate_file +
                                "' no es válido");
    }
}

// Only the default folder is created when missing; a trust_dir from the config is used as given,
// and if it does not exist the list of certificates comes out empty.
std::string trust_folder(const SecurityConfig& config, const std::string& pki_dir) {
    std::string dir = config.trust_dir;
    if (dir.empty()) {
        need_pki(pki_dir, config);
        dir = trusted_dir(pki_dir);
        make_dirs(dir, true);
    }
    return dir;
}

// Reads one level of the folder in name order, without subfolders. A file that cannot be read or
// parsed is passed over, so one stray file does not block the others; an empty result means that
// no server is accepted.
std::vector<Certificate> folder_certificates(const std::string& dir) {
    std::vector<Certificate> out;
    const QDir folder(QString::fromStdString(dir));
    for (const QFileInfo& f : folder.entryInfoList(QDir::Files | QDir::Readable, QDir::Name)) {
        auto bytes = read_file_bytes(f.absoluteFilePath().toStdString());
        if (!bytes) continue;
        try {
            out.push_back(parse_certificate(*bytes));
        } catch (const DecodeError&) {
            // Not a certificate: ignored.
        }
    }
    return out;
}

}  // namespace

std::vector<Certificate> accepted_server_certificates(const SecurityConfig& config, const std::string& pki_dir) {
    if (!config.server_certificate_file.empty()) return {pinned_certificate(config)};
    return folder_certificates(trust_folder(config, pki_dir));
}

// Compares SHA-1 thumbprints of the whole DER, so a reissued certificate counts as a different one
// even if its key is unchanged. Returning normally is the only sign of acceptance.
void check_server_trusted(const Certificate& server, const SecurityConfig& config, const std::string& pki_dir) {
    const std::string thumb = hex_upper(server.thumbprint);
    if (!config.server_certificate_file.empty()) {
        const Certificate pinned = pinned_certificate(config);
        if (pinned.thumbprint != server.thumbprint)
            throw ConnectionError("OPC UA: certificado del servidor rechazado: su huella SHA-1 " + thumb +
                                  " no coincide con la del certificado fijado '" + config.server_certificate_file +
                                  "' (" + hex_upper(pinned.thumbprint) + ").");
        // A matching pin ends the check here, and a differing one has already thrown, so the trust
        // folder is never a fallback for a pinned server.
        return;
    }
    const std::string dir = trust_folder(config, pki_dir);
    for (const Certificate& c : folder_certificates(dir)) {
        if (c.thumbprint == server.thumbprint) return;
    }
    throw ConnectionError("OPC UA: el certificado del servidor no es de confianza (huella SHA-1 " + thumb +
                          "); para aceptarlo, copie el certificado en la carpeta '" + dir +
                          "' o fíjelo con server_cert= en la cadena de seguridad.");
}

}  // namespace orva::opcua
