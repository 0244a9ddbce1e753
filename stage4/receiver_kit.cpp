/*
 * Builds the PHP receiver kit: generate_php_receiver resolves the folder, draws fresh tokens and
 * writes the files from bundled templates. The four PHP pages go through page, which pastes one
 * shared settings fragment into them, while config.php is composed from the connector with
 * php_literal quoting its values. The install token goes into both install.php and
 * INSTALL_TOKEN.txt, and the viewer token into both config.php and VIEWER_TOKEN.txt, so each pair
 * has to come from the same run.
 */
#include "stage4/receiver_kit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/base/atomic_file.h"
#include "core/base/errors.h"
#include "core/base/ids.h"

// The templates live in this static library; referencing them keeps the linker from
// dropping them.
static void init_receiver_kit_resources() { Q_INIT_RESOURCE(receiver_kit); }

namespace orva {

namespace {

QByteArray resource(const char* name) {
    // The static initialiser runs once, before the first lookup. The helper it calls sits at
    // global scope because Q_INIT_RESOURCE cannot be used inside a namespace.
    static const bool loaded = (init_receiver_kit_resources(), true);
    (void)loaded;
    QFile f(QStringLiteral(":/receiver_kit/") + QString::fromLatin1(name));
    if (!f.open(QIODevice::ReadOnly)) throw Error(std::string("receiver kit template missing: ") + name);
    return f.readAll();
}

// A missing or null field gives empty text; a value that is not a string is written as JSON, so
// the number 5 becomes "5".
std::string field_text(const Json& c, const char* key) {
    const auto it = c.find(key);
    if (it == c.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : compact_json(*it);
}

std::string trimmed(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

std::string page(const char* name, const QByteArray& settings) {
    QByteArray text = resource(name);
    text.replace("/*ORVA_SETTINGS*/", settings);
    return text.toStdString();
}

std::string config_php(const Json& c, const std::string& viewer_token) {
    std::string header = trimmed(field_text(c, "api_key_header"));
    if (header.empty()) header = "X-API-Key";
    std::string tags;
    if (c.contains("tags") && c["tags"].is_array())
        for (const Json& t : c["tags"]) {
            // Blank entries are dropped after trimming and the comma is added only before a later
            // item, so [" A ", "", 7] yields 'A','7'.
            const std::string s = trimmed(t.is_string() ? t.get<std::string>() : compact_json(t));
            if (s.empty()) continue;
            if (!tags.empty()) tags += ",";
            tags += php_literal(s);
        }
    std::string source = field_text(c, "source");
    if (source.empty()) source = "CURRENT_TAGS";
    std::string out = "<?php\n// ORVA HMI receiver settings (private: never served).\nreturn [\n";
    const auto line = [&](const char* key, const std::string& literal) {
        out += "    " + php_literal(key) + " => " + literal + ",\n";
    };
    line("api_header", php_literal(header));
    line("api_key", php_literal(field_text(c, "api_key")));
    line("bearer_token", php_literal(field_text(c, "bearer_token")));
    line("viewer_token", php_literal(viewer_token));
    line("allowed_tags", "[" + tags + "]");
    line("source", php_literal(source));
    line("connector_id", php_literal(field_text(c, "connector_id")));
    out += "];\n";
    return out;
}

}  // namespace

std::string receiver_token() {
    const QByteArray raw = QByteArray::fromStdString(secure_random_bytes(24));
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
}

std::string php_literal(const std::string& text) {
    std::string out = "'";
    for (char ch : text) {
        // PHP treats only these two characters specially inside single quotes. Without the
        // backslash, the quote in it's would end the literal and the rest would be read as PHP
        // code.
        if (ch == '\\' || ch == '\'') out += '\\';
        out += ch;
    }
    return out + "'";
}

std::string generate_php_receiver(const Json& connector, const std::string& folder, bool protect_viewer) {
    QString path = QString::fromStdString(folder);
    // With the home folder /home/op, "~/kit" becomes /home/op/kit because mid(1) keeps the slash.
    // "~name" is not expanded and counts as a relative folder.
    if (path == QLatin1String("~") || path.startsWith(QLatin1String("~/")))
        path = QDir::homePath() + path.mid(1);
    const std::string dir = QFileInfo(path).absoluteFilePath().toStdString();
    make_dirs(dir);

    const std::string install_token = receiver_token();
    // Without protection the token is empty: config.php gets '' and VIEWER_TOKEN.txt only a line
    // break.
    const std::string viewer_token = protect_viewer ? receiver_token() : std::string();
    const QByteArray settings = resource("settings.inc");

    QByteArray install = QByteArray::fromStdString(page("install.php", settings));
    install.replace("{{INSTALL_TOKEN}}", QByteArray::fromStdString(install_token));  // URL-safe: no quoting needed

    const auto put = [&](const char* name, const std::string& bytes) { atomic_write_file(dir + "/" + name, bytes); };
    put("config.php", config_php(connector, viewer_token));
    put("index.php", page("index.php", settings));
    put("viewer.php", page("viewer.php", settings));
    put("health.php", page("health.php", settings));
    put("install.php", install.toStdString());
    put("schema.sql", resource("schema.sql").toStdString());
    put(".htaccess", resource("htaccess").toStdString());
    put("README.html", resource("README.html").toStdString());
    put("INSTALL_TOKEN.txt", install_token + "\n");
    put("VIEWER_TOKEN.txt", viewer_token + "\n");
    if (!QFileInfo::exists(QString::fromStdString(dir + "/events.jsonl"))) write_file_direct(dir + "/events.jsonl", "");
    return dir;
}

}  // namespace orva
