/*
 * Posts JSON to a connector's URL and turns an answer outside 200 to 299, or none, into an
 * exception with a redacted message. request() fills a Job, queues it to a worker thread that runs
 * its own event loop, and blocks on the job's future; the reply's handlers on that thread build
 * the Outcome and fulfil the promise. The caller writes the job's inputs before queueing it, and
 * the reply belongs to the worker thread from then on. The worker starts with the first request
 * and lasts as long as its HttpPush.
 */
#include "stage4/http_push.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>
#include <QUrl>

#include <chrono>
#include <future>

#include "core/base/clock.h"
#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/strings.h"
#include "stage4/connector_model.h"

namespace orva {
namespace {

// How long the caller waits at most, beyond the per-wait time-out of the transfer: the
// connection, the request and the answer each get their own wait.
constexpr int kOverallWaits = 3;

struct Outcome {
    int status = 0;          // 0: no HTTP answer
    QByteArray reason;
    QByteArray body;         // first kMaxBodyBytes bytes
    std::string transport;   // the transport's failure text
};

// Held through a shared_ptr by the caller and by the queued lambdas, so a job whose caller stopped
// waiting stays alive until the transfer's handlers are done with it.
struct Job {
    QNetworkRequest request;
    QByteArray body;
    bool unchecked_tls = false;  // a connection that accepts any certificate
    std::promise<Outcome> done;
    QNetworkReply* reply = nullptr;  // worker thread only
    bool finished = false;           // worker thread only
    bool timed_out = false;
    int timeout_ms = 0;
};

}  // namespace

// Owns the thread with the network access manager; jobs run there.
class HttpPush::Worker : public QThread {
public:
    // Blocks until run() has published its context object, so run_job() has a target for its
    // queued calls. ready_ points to a local promise and may be used only while this constructor
    // waits.
    Worker() {
        std::promise<QObject*> ready;
        auto f = ready.get_future();
        ready_ = &ready;
        start();
        context_ = f.get();
    }

    ~Worker() override {
        quit();
        wait();
    }

    // Takes the future before the job is queued, then waits without processing events. If the
    // deadline passes, the caller gets an Outcome with status 0; the promise may still be
    // fulfilled afterwards, with nobody reading it.
    Outcome run_job(std::shared_ptr<Job> job, std::chrono::milliseconds deadline) {
        auto future = job->done.get_future();
        QMetaObject::invokeMethod(context_, [this, job] { begin(job); }, Qt::QueuedConnection);
        if (future.wait_for(deadline) == std::future_status::ready) return future.get();
        // Past the overall deadline: abort the transfer and give up on its answer.
        QMetaObject::invokeMethod(context_, [job] {
            // The finished handler clears reply, so an abort that arrives after the end of the
            // transfer finds nothing to abort.
            if (job->reply && !job->finished) {
                job->timed_out = true;
                job->reply->abort();
            }
        }, Qt::QueuedConnection);
        Outcome late;
        late.transport = "Tiempo de espera agotado: sin respuesta completa en " +
                         std::to_string(deadline.count() / 1000) + " s";
        return late;
    }

protected:
    // The context and both managers are created here because Qt ties objects to the thread that
    // creates them; calls queued to the context therefore run inside exec() below.
    void run() override {
        QObject context;
        // Connections are cached per manager with the TLS settings of their first request,
        // so requests that skip certificate checks get a manager of their own.
        QNetworkAccessManager checked, unchecked;
        checked_ = &checked;
        unchecked_ = &unchecked;
        ready_->set_value(&context);
        exec();
        checked_ = unchecked_ = nullptr;
    }

private:
    void begin(const std::shared_ptr<Job>& job) {
        QNetworkReply* reply = (job->unchecked_tls ? unchecked_ : checked_)->post(job->request, job->body);
        job->reply = reply;
        auto body = std::make_shared<QByteArray>();
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body] {
            // Everything is read from the socket but only the start is kept: with 2000 bytes
            // stored and a chunk of 100, 48 are added and the rest is discarded.
            const QByteArray chunk = reply->readAll();
            if (body->size() < kMaxBodyBytes) body->append(chunk.left(kMaxBodyBytes - body->size()));
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, job] {
            job->finished = true;
            const QByteArray rest = reply->readAll();
            if (body->size() < kMaxBodyBytes) body->append(rest.left(kMaxBodyBytes - body->size()));
            Outcome out;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // The status is tested before the error because Qt also reports 4xx and 5xx answers as
            // errors, and for those the body is the useful text.
            if (status.isValid() && status.toInt() > 0) {
                out.status = status.toInt();
                out.reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
                out.body = *body;
            } else if (reply->error() == QNetworkReply::OperationCanceledError ||
                       reply->error() == QNetworkReply::TimeoutError) {
                out.transport = "Tiempo de espera agotado (" + std::to_string(job->timeout_ms / 1000) + " s)";
            } else {
                out.transport = u8(reply->errorString());
            }
            // deleteLater, since this code runs inside a signal of the reply itself. The promise
            // comes last, once the job no longer refers to the reply.
            reply->deleteLater();
            job->reply = nullptr;
            job->done.set_value(std::move(out));
        });
    }

    std::promise<QObject*>* ready_ = nullptr;
    QObject* context_ = nullptr;
    QNetworkAccessManager* checked_ = nullptr;
    QNetworkAccessManager* unchecked_ = nullptr;
};

HttpPush::HttpPush(std::string project_name) : project_(std::move(project_name)) {}

HttpPush::~HttpPush() = default;

Json HttpPush::ingest_payload(const Json& connector, const Json& rows, const std::string& reason) const {
    const auto text = [&](const char* key) {
        const auto it = connector.find(key);
        return it == connector.end() ? std::string() : to_text(*it);
    };
    Json p = Json::object();
    p["type"] = "ORVA_HMI_DATA";
    p["version"] = 1;
    p["project"] = project_;
    p["connector_id"] = text("connector_id");
    p["connector_name"] = text("name");
    p["source"] = text("source");
    p["reason"] = reason;
    p["generated_at"] = utc_now_iso();
    Json list = Json::array();
    for (const Json& r : rows.is_array() ? rows : Json::array()) {
        Json row = Json::object();
        // Each row is cut down to these seven keys: a missing one is sent as null and extra ones
        // are left out.
        for (const char* key : {"row_uid", "timestamp", "item_key", "value", "value_real", "quality", "payload"}) {
            const auto it = r.find(key);
            row[key] = it == r.end() ? Json() : *it;
        }
        list.push_back(std::move(row));
    }
    p["rows"] = std::move(list);
    return p;
}

Json HttpPush::test_payload() const {
    Json p = Json::object();
    p["type"] = "ORVA_HMI_TEST";
    p["project"] = project_;
    p["timestamp"] = utc_now_iso();
    p["rows"] = Json::array();
    return p;
}

void HttpPush::send(const Json& connector, const Json& rows, const std::string& reason) {
    request(connector, ingest_payload(normalize_connector(connector), rows, reason));
}

void HttpPush::request(const Json& raw, const Json& payload) {
    const Json c = normalize_connector(raw);
    const std::string url = trimmed(c["url"].get<std::string>());
    if (url.empty()) throw Error("URL del endpoint web vacía.");

    // The configured time-out applies to the transfer and, multiplied by kOverallWaits, to the
    // caller: 10 seconds give a transfer time-out of 10000 ms and an overall deadline of 30000 ms.
    const int timeout_ms = static_cast<int>(c["timeout_seconds"].get<std::int64_t>()) * 1000;
    auto job = std::make_shared<Job>();
    job->timeout_ms = timeout_ms;
    job->body = QByteArray::fromStdString(spaced_json(payload));
    const QUrl target(qs(url));
    QNetworkRequest& req = job->request;
    req.setUrl(target);
    req.setRawHeader("Content-Type", "application/json; charset=utf-8");
    req.setRawHeader("Accept", "application/json");
    req.setRawHeader("User-Agent", "ORVA-HMI-Studio/6.2");
    const std::string key = c["api_key"].get<std::string>();
    if (!key.empty())
        req.setRawHeader(QByteArray::fromStdString(c["api_key_header"].get<std::string>()),
                         QByteArray::fromStdString(key));
    const std::string token = c["bearer_token"].get<std::string>();
    if (!token.empty()) req.setRawHeader("Authorization", QByteArray::fromStdString("Bearer " + token));
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setTransferTimeout(timeout_ms);
    if (target.scheme().compare("https", Qt::CaseInsensitive) == 0) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // The two settings go together: the flag selects the manager in begin(), and without it
        // this connection would share the cache of the checked ones.
        if (!connector_verify_https(c)) {
            tls.setPeerVerifyMode(QSslSocket::VerifyNone);
            job->unchecked_tls = true;
        }
        req.setSslConfiguration(tls);
    }

    if (!worker_) worker_ = std::make_unique<Worker>();
    const Outcome out = worker_->run_job(job, std::chrono::milliseconds(
                                                  static_cast<std::int64_t>(timeout_ms) * kOverallWaits));
    if (out.status >= 200 && out.status <= 299) return;
    std::string message;
    if (out.status > 0) {
        QString body = QString::fromUtf8(out.body);
        if (body.isEmpty()) body = QString::fromUtf8(out.reason);
        message = "HTTP " + std::to_string(out.status) + ": " + u8(body);
    } else {
        message = out.transport;
    }
    // The answer's body can echo a key or token that was sent, so the whole text is redacted
    // before it leaves in the exception.
    throw Error(redact_connector_text(message, c));
}

}  // namespace orva
