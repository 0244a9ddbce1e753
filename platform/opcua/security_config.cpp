// Security text of an OPC UA connection:
//
//   <policy>[,<mode>][;<key>=<value>]...
//   <policy>,<mode>,<cert file>,<key file>[,<server cert file>]   (short form, no ";" keys)
//
//   policy   None | Basic256Sha256 | Aes128_Sha256_RsaOaep (any case, or the full policy URI
//            "http://opcfoundation.org/UA/SecurityPolicy#…")
//   mode     Sign | SignAndEncrypt (any case); left out: SignAndEncrypt. With None: None.
//   keys     cert=<file>         our application-instance certificate (DER or PEM)
//            key=<file>          its private key (PEM or DER, not password-protected)
//            server_cert=<file>  pin: only this server certificate is accepted
//            trust_dir=<folder>  trusted server certificates (one DER or PEM file each)
//
// An empty text or "None" is no security. Spaces around fields are ignored; a value runs to
// the next ";" (so paths may hold commas and spaces). cert and key go together. Without
// them the client uses (and on first use creates) its own certificate under the PKI folder;
// without server_cert the server must be in trust_dir (default: the PKI folder's
// "trusted"). Examples:
//   Basic256Sha256,SignAndEncrypt
//   Aes128_Sha256_RsaOaep,Sign;server_cert=/etc/orva/plc1.der
//   Basic256Sha256,SignAndEncrypt;cert=/etc/orva/hmi.der;key=/etc/orva/hmi.pem;trust_dir=/etc/orva/trusted
#include "platform/opcua/security_config.h"

#include <QString>
#include <QStringList>

#include "core/base/errors.h"

namespace orva::opcua {
namespace {

constexpr std::string_view kPolicyPrefix = "http://opcfoundation.org/UA/SecurityPolicy#";

[[noreturn]] void bad(const std::string& what) {
    throw InvalidValueError("OPC UA: cadena de seguridad no válida: " + what +
                            " (se espera 'Política,Modo;cert=…;key=…;server_cert=…;trust_dir=…')");
}

const PolicyParams* find_policy(const QString& text) {
    QString name = text;
    if (name.startsWith(QString::fromUtf8(kPolicyPrefix.data(), static_cast<int>(kPolicyPrefix.size()))))
        name = name.mid(static_cast<int>(kPolicyPrefix.size()));
    for (const PolicyParams* p : {&policy_none(), &policy_basic256sha256(), &policy_aes128_sha256_rsaoaep()})
        if (name.compare(QString::fromUtf8(p->name), Qt::CaseInsensitive) == 0) return p;
    return nullptr;
}

}  // namespace

const PolicyParams& policy_none() {
    static const PolicyParams p;
    return p;
}

const PolicyParams& policy_basic256sha256() {
    static const PolicyParams p = [] {
        PolicyParams q;
        q.name = "Basic256Sha256";
        q.uri = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
        q.signing_key_length = 32;
        q.encrypting_key_length = 32;
        q.nonce_length = 32;
        return q;
    }();
    return p;
}

const PolicyParams& policy_aes128_sha256_rsaoaep() {
    static const PolicyParams p = [] {
        PolicyParams q;
        q.name = "Aes128_Sha256_RsaOaep";
        q.uri = "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep";
        q.signing_key_length = 32;
        q.encrypting_key_length = 16;
        q.nonce_length = 32;
        return q;
    }();
    return p;
}

const char* mode_name(MessageSecurityMode mode) {
    switch (mode) {
        case MessageSecurityMode::Sign: return "Sign";
        case MessageSecurityMode::SignAndEncrypt: return "SignAndEncrypt";
        default: return "None";
    }
}

SecurityConfig parse_security_string(std::string_view text) {
    SecurityConfig c;
    const QString all = QString::fromUtf8(text.data(), static_cast<int>(text.size())).trimmed();
    if (all.isEmpty()) return c;
    const QStringList parts = all.split(';');
    const QStringList head = parts.front().split(',');
    const QString policy = head.front().trimmed();
    c.policy = find_policy(policy);
    if (!c.policy)
        bad("política de seguridad '" + policy.toStdString() +
            "' no soportada (use None, Basic256Sha256 o Aes128_Sha256_RsaOaep)");
    if (head.size() == 3 || head.size() > 5)
        bad("tras el modo se esperan 'certificado,clave[,certificado del servidor]'");
    if (head.size() > 2) {
        c.certificate_file = head[2].trimmed().toStdString();
        c.private_key_file = head[3].trimmed().toStdString();
        if (head.size() == 5) c.server_certificate_file = head[4].trimmed().toStdString();
        if (parts.size() > 1) bad("la forma corta no admite claves con ';'");
        if (c.certificate_file.empty() || c.private_key_file.empty() ||
            (head.size() == 5 && c.server_certificate_file.empty()))
            bad("fichero vacío en la forma corta");
    }
    const QString mode = head.size() > 1 ? head[1].trimmed() : QString();
    if (!c.policy->secure()) {
        if (!mode.isEmpty() && mode.compare("None", Qt::CaseInsensitive) != 0)
            bad("la política None no admite el modo '" + mode.toStdString() + "'");
    } else if (mode.isEmpty() || mode.compare("SignAndEncrypt", Qt::CaseInsensitive) == 0) {
        c.mode = MessageSecurityMode::SignAndEncrypt;
    } else if (mode.compare("Sign", Qt::CaseInsensitive) == 0) {
        c.mode = MessageSecurityMode::Sign;
    } else {
        bad("modo '" + mode.toStdString() + "' no válido (use Sign o SignAndEncrypt)");
    }
    for (int i = 1; i < parts.size(); ++i) {
        const QString field = parts[i].trimmed();
        if (field.isEmpty()) continue;
        const int eq = field.indexOf('=');
        if (eq <= 0) bad("falta '=' en '" + field.toStdString() + "'");
        const QString key = field.left(eq).trimmed().toLower();
        const std::string value = field.mid(eq + 1).trimmed().toStdString();
        if (value.empty()) bad("'" + key.toStdString() + "' sin valor");
        std::string* slot = key == "cert"          ? &c.certificate_file
                            : key == "key"         ? &c.private_key_file
                            : key == "server_cert" ? &c.server_certificate_file
                            : key == "trust_dir"   ? &c.trust_dir
                                                   : nullptr;
        if (!slot) bad("clave '" + key.toStdString() + "' desconocida");
        if (!slot->empty()) bad("'" + key.toStdString() + "' repetida");
        *slot = value;
    }
    if (!c.policy->secure() && (!c.certificate_file.empty() || !c.private_key_file.empty() ||
                                !c.server_certificate_file.empty() || !c.trust_dir.empty()))
        bad("la política None no usa certificados");
    if (c.certificate_file.empty() != c.private_key_file.empty()) bad("'cert' y 'key' van juntos");
    return c;
}

}  // namespace orva::opcua
