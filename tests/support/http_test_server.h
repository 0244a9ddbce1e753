// The one in-test HTTP(S) server on 127.0.0.1: runs on its own thread, keeps every request
// (with its body), and answers scripted replies: first the queued ones (fail-first-N), then
// the handler's. A reply can be any status and reason (5xx, 302 with Location, ...), be
// delayed, never come (the connection stays open) or end in a silent close.
#pragma once
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <deque>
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
    bool close = false;                             // close the connection without answering
    int delay_ms = 0;                               // wait before answering

    static PeerReply json(const std::string& text) { return {200, "OK", QByteArray::fromStdString(text), {}}; }
};

struct PeerRequest {
    QByteArray method;
    QByteArray path;  // as received, percent-encoded, without the query
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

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

class HttpTestServer {
public:
    using Handler = std::function<PeerReply(const PeerRequest& request)>;
    using PathHandler = std::function<PeerReply(const QByteArray& path)>;

    // With a certificate the server speaks HTTPS. Without a handler every request gets 200.
    explicit HttpTestServer(Handler handler = {}, TestCertificate tls = {});
    explicit HttpTestServer(PathHandler handler, TestCertificate tls = {});
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    int port() const { return port_; }
    // "http(s)://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path = "/") const;

    // Replies given, in order, to the next requests before the handler answers again.
    void script(std::vector<PeerReply> replies);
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
    std::deque<PeerReply> scripted_;
    std::vector<PeerRequest> requests_;
    std::unique_ptr<Thread> thread_;
};

// The path below "/config/v1/" of a request path, or the whole path when it lies elsewhere.
QByteArray api_path(const QByteArray& path);

}  // namespace orva::test
