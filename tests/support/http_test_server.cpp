/*
 * Answers HTTP or HTTPS requests from a QThread that owns the Qt server object and its event loop.
 * The constructor starts that thread and blocks until the listening port arrives through a
 * promise. Each request is turned into a PeerRequest and passed to answer, which records it and
 * picks a reply; handleRequest then writes the reply to the socket by hand. The test thread and
 * the server thread share the recorded requests and the queued replies, both guarded by one mutex.
 */
#include "tests/support/http_test_server.h"

#include <QAbstractHttpServer>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <future>

namespace orva::test {

QByteArray PeerRequest::header(const QByteArray& name) const {
    // With a repeated header the first one wins. An empty result can also mean a header with an
    // empty value; has_header tells the two apart.
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    }
    return {};
}

bool PeerRequest::has_header(const QByteArray& name) const {
    for (const auto& h : headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

QByteArray api_path(const QByteArray& path) {
    static const QByteArray prefix = "/config/v1/";
    // For example "/config/v1/alarms" gives "alarms", while "/other" comes back unchanged.
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

TestCertificate make_self_signed_certificate(const QString& common_name) {
    // The folder and both files go when this function returns, so the PEM texts are read into
    // memory first.
    QTemporaryDir dir;
    const QString key = dir.filePath("key.pem");
    const QString cert = dir.filePath("cert.pem");
    const bool is_ip = !QHostAddress(common_name).isNull();
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out",
                              cert, "-days", "2", "-subj", "/CN=" + common_name, "-addext",
                              QString(is_ip ? "subjectAltName=IP:" : "subjectAltName=DNS:") +
                                  common_name});
    if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) return {};
    QFile c(cert), k(key);
    if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly)) return {};
    return {c.readAll(), k.readAll()};
}

namespace {

QByteArray method_name(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    default: return "OTHER";
    }
}

class Server : public QAbstractHttpServer {
public:
    explicit Server(HttpTestServer* peer) : peer_(peer) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        PeerRequest seen;
        seen.method = method_name(request.method());
        seen.path = request.url().path(QUrl::FullyEncoded).toUtf8();
        seen.headers = request.headers();
        seen.body = request.body();
        const PeerReply reply = peer_->answer(seen);
        // This sleeps on the server thread, so other requests wait as well.
        if (reply.delay_ms > 0) QThread::msleep(static_cast<unsigned long>(reply.delay_ms));
        // True marks the request as handled although nothing is written, which leaves the client
        // waiting on an open connection.
        if (reply.silent) return true;
        if (reply.close) {
            socket->abort();
            return true;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reply.reason + "\r\n";
        for (const auto& h : reply.headers) out += h.first + ": " + h.second + "\r\n";
        // The length is taken from the body itself, so a reply's own headers should not carry
        // Content-Length again.
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body;
        socket->write(out);
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    HttpTestServer* peer_;
};

}  // namespace

class HttpTestServer::Thread : public QThread {
public:
    Thread(HttpTestServer* peer, TestCertificate tls) : peer_(peer), tls_(std::move(tls)) {}
    std::promise<int> port;

protected:
    void run() override {
        // Created inside run so that the server belongs to this thread and its sockets are served
        // by the exec loop below.
        Server server(peer_);
        if (!tls_.certificate_pem.isEmpty()) {
            // The key is read as an elliptic-curve key, the kind make_self_signed_certificate
            // makes; an RSA key would not load here.
            server.sslSetup(QSslCertificate(tls_.certificate_pem, QSsl::Pem),
                            QSslKey(tls_.key_pem, QSsl::Ec, QSsl::Pem));
        }
        // Port 0 lets the system choose a free port. Setting the promise releases the constructor
        // waiting in ready.get().
        port.set_value(server.listen(QHostAddress::LocalHost, 0));
        exec();
    }

private:
    HttpTestServer* peer_;
    TestCertificate tls_;
};

// An empty PathHandler becomes an empty Handler. Wrapped in the lambda it would look set, and
// calling it would throw instead of giving the plain 200.
HttpTestServer::HttpTestServer(PathHandler handler, TestCertificate tls)
    : HttpTestServer(handler ? Handler([handler](const PeerRequest& r) { return handler(r.path); }) : Handler(),
                     std::move(tls)) {}

HttpTestServer::HttpTestServer(Handler handler, TestCertificate tls)
    : handler_(std::move(handler)), tls_(!tls.certificate_pem.isEmpty()) {
    // The certificate is moved only now, after the initializer has read from it whether url() must
    // say https.
    thread_ = std::make_unique<Thread>(this, std::move(tls));
    auto ready = thread_->port.get_future();
    thread_->start();
    port_ = ready.get();
}

HttpTestServer::~HttpTestServer() {
    // The thread uses this object through its peer pointer, so it must have ended before the
    // members are destroyed.
    thread_->quit();
    thread_->wait();
}

std::string HttpTestServer::url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpTestServer::script(std::vector<PeerReply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Appends to replies still queued from earlier calls; it does not replace them.
    for (auto& r : replies) scripted_.push_back(std::move(r));
}

std::vector<PeerRequest> HttpTestServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t HttpTestServer::request_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

void HttpTestServer::clear_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

PeerReply HttpTestServer::answer(const PeerRequest& request) {
    {
        // The lock covers only the record and the queue. It is released before the handler runs,
        // so a handler may call requests() or script() without a deadlock on the non-recursive
        // mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        if (!scripted_.empty()) {
            PeerReply next = std::move(scripted_.front());
            scripted_.pop_front();
            return next;
        }
    }
    return handler_ ? handler_(request) : PeerReply{200, "OK", {}, {}};
}

}  // namespace orva::test
