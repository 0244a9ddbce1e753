/*
 * Answers HTTP requests on an already listening socket from a thread of its own: GET gives a
 * health reply or a viewer page, and POST appends the accepted JSON rows as one event to
 * events.jsonl. Each connection collects bytes until the head is complete, has it parsed and
 * checked, waits for the declared body, gets one answer and is closed. The viewer reads its events
 * back from that same file, so no events are held in memory between requests. The listening socket
 * must move to the thread before the thread starts, and stop must end the thread before deleting
 * it.
 */
#include "stage4/local_receiver_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>

#include "core/base/clock.h"
#include "core/base/errors.h"

namespace orva {

namespace {

// 10 MiB (10 * 1024 * 1024); a body of exactly this size is still accepted.
constexpr qint64 kMaxBody = 10485760;
constexpr int kMaxHead = 65536;

std::string trimmed(const std::string& s) {
    return QString::fromStdString(s).trimmed().toStdString();
}

// Strings come out without quotes and null as "", so a numeric item_key 5 matches a configured tag
// given as 5 or "5".
std::string json_text(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return compact_json(v);
}

// CRYPTO_memcmp takes the same time wherever the bytes differ, but it needs equal lengths, hence
// the size test first.
bool same_secret(const QByteArray& given, const std::string& wanted) {
    if (static_cast<std::size_t>(given.size()) != wanted.size()) return false;
    return CRYPTO_memcmp(given.constData(), wanted.data(), wanted.size()) == 0;
}

// One lock for the whole process, because each server appends from its own thread.
std::mutex& append_mutex() {
    static std::mutex m;
    return m;
}

// Appends one line and syncs it; raises IoError.
void append_synced(const std::string& path, const std::string& line) {
    std::lock_guard<std::mutex> lock(append_mutex());
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw IoError(path + ": " + std::strerror(errno), errno);
    std::size_t done = 0;
    // write may take only part of the line or be interrupted by a signal, so the loop goes on from
    // `done`. The lock keeps the pieces of one line together.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved first because close may overwrite it.
            const int e = errno;
            ::close(fd);
            throw IoError(path + ": " + std::strerror(e), e);
        }
        done += static_cast<std::size_t>(n);
    }
    // The caller answers 200 only after this returns, so the sender is not told of success before
    // the sync.
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        throw IoError(path + ": " + std::strerror(e), e);
    }
    ::close(fd);
}

QByteArray html_escape(const std::string& s) {
    return QString::fromStdString(s).toHtmlEscaped().toUtf8();
}

// The last `count` non-empty lines of a file, read from its end.
std::vector<std::string> last_lines(const std::string& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    in.seekg(0, std::ios::end);
    std::streamoff pos = in.tellg();
    std::string tail;
    std::vector<std::string> lines;
    const std::streamoff block = 65536;
    // Goes on until there is one line more than asked for, because the first line in `tail` may be
    // cut by the block boundary. With count 100 it stops at 101 or more, and the erase below drops
    // the possibly cut one. At the start of the file the first line is whole, so a short file is
    // returned entire.
    while (pos > 0 && lines.size() <= count) {
        const std::streamoff n = std::min(block, pos);
        pos -= n;
        std::string buf(static_cast<std::size_t>(n), '\0');
        in.seekg(pos);
        in.read(buf.data(), n);
        tail = buf + tail;
        // The split starts afresh after each block, since the new bytes may complete what was the
        // first line.
        lines.clear();
        std::size_t start = 0;
        for (std::size_t i = 0; i <= tail.size(); ++i) {
            if (i == tail.size() || tail[i] == '\n') {
                std::string l = tail.substr(start, i - start);
                if (!l.empty() && l.back() == '\r') l.pop_back();
                if (!trimmed(l).empty()) lines.push_back(l);
                start = i + 1;
            }
        }
    }
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return lines;
}

}  // namespace

// The per-connection work, which runs on the serving thread. `config` and `port` are set before
// that thread starts and only read afterwards, so they need no lock.
class LocalReceiverServer::Impl {
public:
    Config config;
    int port = 0;
    QTcpServer* server = nullptr;  // lives on the serving thread

    struct Request {
        QByteArray method, path;
        QList<QPair<QByteArray, QByteArray>> headers;
        // Names match in either case and the first match wins. An absent header and an empty one
        // both give an empty value; `has` tells them apart.
        QByteArray header(const QByteArray& name) const {
            for (const auto& h : headers)
                if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
            return {};
        }
        bool has(const QByteArray& name) const {
            for (const auto& h : headers)
                if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
            return false;
        }
    };

    static void answer(QTcpSocket* s, int status, const QByteArray& reason, const QByteArray& type,
                       const QByteArray& body) {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
        out += "Content-Type: " + type + "\r\n";
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        out += body;
        s->write(out);
        // Closes only after the pending bytes are written, so the answer is not cut off. A client
        // needs a new connection for each request.
        s->disconnectFromHost();
    }

    static void answer_json(QTcpSocket* s, int status, const Json& body) {
        static const std::map<int, QByteArray> reasons = {
            {200, "OK"}, {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"},
            {404, "Not Found"}, {405, "Method Not Allowed"}, {413, "Payload Too Large"},
            {500, "Internal Server Error"}};
        const auto it = reasons.find(status);
        answer(s, status, it == reasons.end() ? QByteArray("Error") : it->second,
               "application/json; charset=utf-8", QByteArray::fromStdString(compact_json(body)));
    }

    static void fail(QTcpSocket* s, int status, const std::string& error) {
        answer_json(s, status, Json{{"ok", false}, {"error", error}});
    }

    // The handler runs once per arriving chunk, so its state sits in shared pointers that the
    // lambda holds and frees with the connection. A body_length of -1 means the head has not been
    // accepted yet.
    void on_connection(QTcpSocket* s) {
        auto buffer = std::make_shared<QByteArray>();
        auto request = std::make_shared<Request>();
        auto body_length = std::make_shared<qint64>(-1);
        auto done = std::make_shared<bool>(false);
        // A limit on the whole connection, counted from its acceptance and not from the last byte.
        // With the socket as context, the timer is dropped if the socket is deleted earlier.
        QTimer::singleShot(30000, s, [s] { s->abort(); });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [=] {
            // Once an answer is under way, later bytes are read and thrown away, so a request is
            // not handled twice.
            if (*done) {
                s->readAll();
                return;
            }
            buffer->append(s->readAll());
            try {
                if (*body_length < 0) {
                    const int end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) {
                        // Bounds what is buffered for a head whose blank line does not arrive.
                        if (buffer->size() > kMaxHead) {
                            *done = true;
                            fail(s, 400, "request header too large");
                        }
                        return;
                    }
                    const QByteArray head = buffer->left(end);
                    // Removes the head and its four-byte end mark: with the mark at 200, 204 bytes
                    // go and the rest is the start of the body.
                    buffer->remove(0, end + 4);
                    if (!parse_head(head, *request)) {
                        *done = true;
                        fail(s, 400, "malformed request");
                        return;
                    }
                    // On a negative result check_head has already sent the answer, so nothing more
                    // may be written here.
                    const qint64 n = check_head(s, *request);
                    if (n < 0) {
                        *done = true;
                        return;
                    }
                    *body_length = n;
                }
                // Too few bytes yet; the next readyRead comes back to this test, skipping the
                // head. Bytes beyond the declared length are ignored.
                if (buffer->size() < *body_length) return;
                *done = true;
                handle_post(s, *request, buffer->left(static_cast<int>(*body_length)));
            } catch (const std::exception& e) {
                *done = true;
                // Qt's event loop does not support exceptions leaving a slot, so they end here as
                // a 500 answer.
                fail(s, 500, e.what());
            }
        });
    }

    // Splits on line feeds and lets trimming remove the carriage returns. The request line must
    // have exactly three parts parted by single spaces, and a header line without a name or colon
    // refuses the request.
    static bool parse_head(const QByteArray& head, Request& r) {
        const QList<QByteArray> lines = head.split('\n');
        if (lines.isEmpty()) return false;
        const QList<QByteArray> first = lines[0].trimmed().split(' ');
        if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) return false;
        r.method = first[0];
        QByteArray target = first[1];
        // The query is dropped, so "/viewer.php?x=1" is routed as "/viewer.php".
        const int q = target.indexOf('?');
        if (q >= 0) target.truncate(q);
        r.path = target;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (line.isEmpty()) continue;
            const int colon = line.indexOf(':');
            if (colon <= 0) return false;
            r.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
        return true;
    }

    // The port must be part of the Host value, and a missing header fails too. A browser request
    // made under another host name that resolves to this machine is thereby refused.
    bool host_ok(const Request& r) const {
        const QByteArray host = r.header("Host");
        const QByteArray p = QByteArray::number(port);
        return host == "127.0.0.1:" + p || host == "localhost:" + p;
    }

    // Answers GETs and refused POSTs; returns the body length still to read, or -1.
    qint64 check_head(QTcpSocket* s, const Request& r) {
        if (!host_ok(r)) {
            fail(s, 403, "invalid host");
            return -1;
        }
        QByteArray path = r.path;
        if (r.method == "GET") {
            // "/viewer/" is served like "/viewer". POST paths get no such treatment and must match
            // exactly.
            if (path.size() > 1 && path.endsWith('/')) path.chop(1);
            if (path == "/health") {
                answer_json(s, 200, Json{{"ok", true}, {"service", "ORVA_HTTP_RECEIVER"}});
            } else if (path == "/viewer" || path == "/viewer.php") {
                answer(s, 200, "OK", "text/html; charset=utf-8", viewer_page());
            } else {
                fail(s, 404, "not found");
            }
            return -1;
        }
        if (r.method != "POST") {
            fail(s, 405, "POST required");
            return -1;
        }
        if (path != "/" && path != "/index.php" && path != "/ingest") {
            fail(s, 404, "not found");
            return -1;
        }
        // Bodies are read by declared length only and chunks are not decoded, so a transfer coding
        // cannot be accepted.
        if (r.has("Transfer-Encoding")) {
            fail(s, 400, "invalid content length");
            return -1;
        }
        const QByteArray declared = r.header("Content-Length");
        bool number = false;
        // A missing header gives an empty value, which does not convert, so it is refused here as
        // well.
        const qint64 n = declared.toLongLong(&number);
        if (!number) {
            fail(s, 400, "Content-Length is not a number");
            return -1;
        }
        if (n < 1 || n > kMaxBody) {
            fail(s, 400, "invalid content length");
            return -1;
        }
        // Credentials are checked on the head, before waiting for the body. An empty configured
        // value switches its check off; if both are set, both must match.
        if (!config.api_key.empty() &&
            !same_secret(r.header(QByteArray::fromStdString(config.api_header)), config.api_key)) {
            fail(s, 401, "invalid API key");
            return -1;
        }
        // The whole header value is compared, including the "Bearer " prefix in exactly this
        // spelling.
        if (!config.bearer_token.empty() &&
            !same_secret(r.header("Authorization"), "Bearer " + config.bearer_token)) {
            fail(s, 401, "invalid bearer token");
            return -1;
        }
        return n;
    }

    void handle_post(QTcpSocket* s, const Request&, const QByteArray& body) {
        Json doc;
        try {
            doc = parse_json(std::string_view(body.constData(), static_cast<std::size_t>(body.size())));
        } catch (const std::exception& e) {
            fail(s, 400, std::string("invalid JSON: ") + e.what());
            return;
        }
        if (!doc.is_object()) return fail(s, 400, "JSON root must be an object");
        const auto rows_it = doc.find("rows");
        if (rows_it == doc.end() || !rows_it->is_array()) return fail(s, 400, "rows must be an array");
        Json kept = Json::array();
        // Every row is checked before any is kept, so one bad row refuses the request and nothing
        // is stored.
        for (const Json& row : *rows_it) {
            if (!row.is_object()) return fail(s, 400, "each row must be an object");
            const auto p = row.find("payload");
            if (p != row.end() && !p->is_null() && !p->is_object())
                return fail(s, 400, "row payload must be an object");
        }
        for (const Json& row : *rows_it) {
            std::string tag = row.contains("item_key") ? json_text(row["item_key"]) : std::string();
            // The payload's Tag stands in when item_key is missing or empty: an empty item_key
            // with payload Tag "T1" is filtered as "T1".
            if (tag.empty() && row.contains("payload") && row["payload"].is_object() &&
                row["payload"].contains("Tag"))
                tag = json_text(row["payload"]["Tag"]);
            // An empty tag list lets every row through; otherwise a row whose tag is not listed is
            // skipped without an error.
            if (!config.tags.empty() &&
                std::find(config.tags.begin(), config.tags.end(), tag) == config.tags.end())
                continue;
            kept.push_back(row);
        }
        const auto field = [&](const char* key) {
            const auto it = doc.find(key);
            return it == doc.end() ? std::string() : json_text(*it);
        };
        std::string source = field("source");
        if (source.empty()) source = config.source;
        Json event{{"received_at", utc_now_iso_z()}, {"project", field("project")}, {"source", source},
                   {"reason", field("reason")}, {"rows", kept}};
        // Counts the rows sent, not those kept: three rows with one filtered out report 3 received
        // and 2 inserted. An event is written even when no row is kept.
        const auto received = rows_it->size();
        try {
            append_synced(config.folder + "/events.jsonl", compact_json(event) + "\n");
        } catch (const std::exception& e) {
            answer_json(s, 500, Json{{"ok", false}, {"error", "receiver storage write failed"},
                                     {"detail", e.what()}, {"rows_received", received}, {"rows_inserted", 0}});
            return;
        }
        answer_json(s, 200, Json{{"ok", true}, {"rows_received", received}, {"rows_inserted", kept.size()}});
    }

    QByteArray viewer_page() const {
        QByteArray lines;
        const auto tail = last_lines(config.folder + "/events.jsonl", 100);
        // Walks backwards to put the newest event first. Each line is escaped, since it holds text
        // from senders that must not act as markup.
        for (auto it = tail.rbegin(); it != tail.rend(); ++it) lines += html_escape(*it) + "\n";
        return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"2\">"
               "<title>ORVA HTTP Receiver</title></head><body><h1>ORVA HMI \xC2\xB7 Receptor HTTP local</h1>"
               "<p>\xE2\x97\x8F En l\xC3\xADnea</p><pre>" +
               lines + "</pre></body></html>";
    }
};

// Tags and the header name are trimmed, but the key and the token are taken as they are, so spaces
// in them count. Missing tags, or a value that is not an array, leave the list empty, which
// handle_post reads as no filter.
LocalReceiverServer::Config LocalReceiverServer::config_from_connector(const Json& c, const std::string& folder) {
    Config cfg;
    cfg.folder = folder;
    if (c.contains("tags") && c["tags"].is_array())
        for (const Json& t : c["tags"]) {
            const std::string s = trimmed(json_text(t));
            if (!s.empty()) cfg.tags.push_back(s);
        }
    const std::string header = c.contains("api_key_header") ? trimmed(json_text(c["api_key_header"])) : "";
    cfg.api_header = header.empty() ? "X-API-Key" : header;
    if (c.contains("api_key")) cfg.api_key = json_text(c["api_key"]);
    if (c.contains("bearer_token")) cfg.bearer_token = json_text(c["bearer_token"]);
    if (c.contains("source")) cfg.source = json_text(c["source"]);
    return cfg;
}

// Takes over `listening`, which must already be bound, have no parent and belong to the calling
// thread, or it cannot be moved.
LocalReceiverServer::LocalReceiverServer(Config config, QTcpServer* listening)
    : port_(listening->serverPort()), impl_(std::make_shared<Impl>()) {
    impl_->config = std::move(config);
    impl_->port = port_;
    impl_->server = listening;
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("ORVA-HTTP-%1").arg(port_));
    listening->moveToThread(thread_);
    auto impl = impl_;
    // With `listening` as context the lambda runs on the serving thread. It loops because several
    // connections may be waiting, and it holds its own reference to the Impl.
    QObject::connect(listening, &QTcpServer::newConnection, listening, [impl, listening] {
        while (QTcpSocket* s = listening->nextPendingConnection()) impl->on_connection(s);
    });
    // The server must be deleted on its own thread, so the delete is tied to the thread's end.
    // Sockets it accepted are its children and go with it.
    QObject::connect(thread_, &QThread::finished, listening, &QObject::deleteLater);
    thread_->start();
}

LocalReceiverServer::~LocalReceiverServer() {
    stop();
}

bool LocalReceiverServer::running() const {
    return thread_ && thread_->isRunning();
}

// Closes the listener on its own thread and waits for that, so calling this from the serving
// thread would deadlock. A second call returns at once because thread_ is null.
void LocalReceiverServer::stop() {
    if (!thread_) return;
    QTcpServer* server = impl_->server;
    if (thread_->isRunning())
        QMetaObject::invokeMethod(server, [server] { server->close(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    // quit takes effect when the running handler returns; terminate is the last resort for one
    // still busy after 3 s.
    if (!thread_->wait(3000)) {
        thread_->terminate();
        thread_->wait();
    }
    // Qt aborts the program if a running QThread is deleted, hence the waits above.
    delete thread_;
    thread_ = nullptr;
}

}  // namespace orva
