// An in-test Kepware Configuration API on 127.0.0.1: an HTTP(S) server on its own thread
// that answers scripted replies by request path and records every request it receives.
#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace orva::test {

struct PeerReply {
    int status = 200;
    QByteArray reason = "OK";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;  // besides Content-Length
    bool silent = false;                            // never answer (a hanging server)

    static PeerReply json(const std::string& text) { return {200, "OK", QByteArray::fromStdString(text), {}}; }
};

struct PeerRequest {
    QByteArray method;
    QByteArray path;  // as received, percent-encoded, without the query
    QList<QPair<QByteArray, QByteArray>> headers;

    // The value of a header (case-insensitive name), or an empty array.
    QByteArray header(const QByteArray& name) const;
    bool has_header(const QByteArray& name) const;
};

// A self-signed certificate and key in PEM, made by the openssl tool for `common_name`
// (with that IP or DNS name as subject alternative name). Empty on failure.
struct TestCertificate {
    QByteArray certificate_pem;
    QByteArray key_pem;
};
TestCertificate make_self_signed_certificate(const QString& common_name);

class KepwareConfigPeer {
public:
    using Handler = std::function<PeerReply(const QByteArray& path)>;

    // With a certificate the server speaks HTTPS.
    explicit KepwareConfigPeer(Handler handler, TestCertificate tls = {});
    ~KepwareConfigPeer();
    KepwareConfigPeer(const KepwareConfigPeer&) = delete;
    KepwareConfigPeer& operator=(const KepwareConfigPeer&) = delete;

    int port() const { return port_; }
    // "http(s)://127.0.0.1:<port>/config/v1"
    std::string base_url() const;
    std::vector<PeerRequest> requests() const;
    std::size_t request_count() const;
    void clear_requests();

    // Called on the server thread.
    PeerReply answer(const PeerRequest& request);

private:
    class Thread;
    Handler handler_;
    bool tls_ = false;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<PeerRequest> requests_;
    std::unique_ptr<Thread> thread_;
};

// The path below "/config/v1/" of a request path, or the whole path when it lies elsewhere.
QByteArray api_path(const QByteArray& path);

}  // namespace orva::test
