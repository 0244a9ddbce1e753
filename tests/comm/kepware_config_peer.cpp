#include "tests/comm/kepware_config_peer.h"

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
    return path.startsWith(prefix) ? path.mid(prefix.size()) : path;
}

TestCertificate make_self_signed_certificate(const QString& common_name) {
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

class Server : public QAbstractHttpServer {
public:
    explicit Server(KepwareConfigPeer* peer) : peer_(peer) {}

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
        PeerRequest seen;
        seen.method = request.method() == QHttpServerRequest::Method::Get ? "GET" : "OTHER";
        seen.path = request.url().path(QUrl::FullyEncoded).toUtf8();
        seen.headers = request.headers();
        const PeerReply reply = peer_->answer(seen);
        if (reply.silent) return true;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reply.reason + "\r\n";
        for (const auto& h : reply.headers) out += h.first + ": " + h.second + "\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n" + reply.body;
        socket->write(out);
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    KepwareConfigPeer* peer_;
};

}  // namespace

class KepwareConfigPeer::Thread : public QThread {
public:
    Thread(KepwareConfigPeer* peer, TestCertificate tls) : peer_(peer), tls_(std::move(tls)) {}
    std::promise<int> port;

protected:
    void run() override {
        Server server(peer_);
        if (!tls_.certificate_pem.isEmpty()) {
            server.sslSetup(QSslCertificate(tls_.certificate_pem, QSsl::Pem),
                            QSslKey(tls_.key_pem, QSsl::Ec, QSsl::Pem));
        }
        port.set_value(server.listen(QHostAddress::LocalHost, 0));
        exec();
    }

private:
    KepwareConfigPeer* peer_;
    TestCertificate tls_;
};

KepwareConfigPeer::KepwareConfigPeer(Handler handler, TestCertificate tls)
    : handler_(std::move(handler)), tls_(!tls.certificate_pem.isEmpty()) {
    thread_ = std::make_unique<Thread>(this, std::move(tls));
    auto ready = thread_->port.get_future();
    thread_->start();
    port_ = ready.get();
}

KepwareConfigPeer::~KepwareConfigPeer() {
    thread_->quit();
    thread_->wait();
}

std::string KepwareConfigPeer::base_url() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           "/config/v1";
}

std::vector<PeerRequest> KepwareConfigPeer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t KepwareConfigPeer::request_count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

void KepwareConfigPeer::clear_requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

PeerReply KepwareConfigPeer::answer(const PeerRequest& request) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
    }
    return handler_ ? handler_(request.path) : PeerReply{404, "Not Found", {}, {}};
}

}  // namespace orva::test
