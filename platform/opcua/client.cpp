// Client: the synchronous front and the I/O thread behind it.
//
// The I/O thread (IoCore, a QObject living in the client's QThread) owns the QTcpSocket and
// all channel state. Its life: connect → HEL → ACK (peer limits) → OPN Issue → open; then
// MSG chunks both ways, an OPN Renew at 75 % of the token lifetime, the Publish loop, and on
// close a CLO. Callers hand it fully encoded request bodies (type id + header + fields) with
// a request id taken from a shared counter; it chunks them, and when the answer's chunks are
// reassembled it completes the caller's promise by request id. The caller waits on the
// future with its own time-out and, when that passes, tells the I/O thread to forget the id,
// so a late answer finds no one and is dropped. Any transport failure (socket error, ERR
// message, undecodable frame, failed renewal) fails every pending request at once with the
// same text and marks the connection lost; the client must then be reconnected.
//
// Secure settings (security_config.cpp): with a pinned server certificate connect opens the
// secure channel at once; otherwise (or when that fails) it runs a short channel without
// security for GetEndpoints, picks the endpoint of the wanted policy and mode and checks its
// certificate (pki.cpp); a server without that channel is tried directly with each trusted
// certificate. The channel itself uses a SecureChannelSecurity: each OPN
// (issue and renewal) carries a fresh client nonce and the answer's server nonce gives the
// token's keys; chunks must arrive with consecutive sequence numbers. CreateSession sends
// our certificate, checks the server's signature, and ActivateSession carries ours.
//
// Publish loop: while a subscription exists the I/O thread keeps kPublishRequests Publish
// requests outstanding, acknowledges the sequence numbers it received, dispatches data
// changes to the handler (on this thread) and watches for keep-alives. A Publish fault
// BadNoSubscription/BadSubscriptionIdInvalid/BadSessionIdInvalid, a bad status-change
// notification, or silence longer than keep-alive count × interval × 1.5 + time-out marks
// the subscriptions dead, which subscription_alive() reports.
#include "platform/opcua/client.h"

#include <QByteArray>
#include <QHostAddress>
#include <QMetaObject>
#include <QObject>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include "core/base/ids.h"
#include "core/base/log.h"
#include "core/base/number_text.h"
#include "platform/opcua/pki.h"
#include "platform/opcua/secure_channel.h"
#include "platform/opcua/security_config.h"
#include "platform/opcua/user_token.h"

namespace orva::opcua {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kDefaultPort = 4840;        // IANA port of opc.tcp
constexpr std::size_t kMaxEndpointUrl = 4096;  // UA Part 6, 7.1.2.3
// Sent as the application URI when our own certificate names none, and always when the channel
// carries no security.
constexpr const char* kApplicationUri = "urn:orva:hmi";
constexpr const char* kProductUri = "urn:orva:hmi";

Logger& log() { return named_logger("OPCUA"); }

std::string seconds_text(double s) { return py_repr(s); }

// Waits derived from the server's revised interval and keep-alive count are held to a day,
// so a huge (or infinite) revision cannot overflow the integer and clock conversions.
constexpr double kMaxWaitMs = 86400000.0;
double capped_wait_ms(double ms) { return std::min(ms, kMaxWaitMs); }

// Outcome of one request: with ok set the body is the encoded answer, otherwise error says why
// there is none. A service fault from the server still counts as ok here, since it is an answer;
// the decoders on the caller's side turn it into an exception.
struct Reply {
    bool ok = false;
    std::string body;
    std::string error;
};
using ReplyFn = std::function<void(Reply)>;

struct Endpoint {
    std::string host;
    quint16 port = kDefaultPort;
};

Endpoint parse_endpoint(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != "opc.tcp" || url.host().isEmpty() || text.size() > kMaxEndpointUrl)
        throw InvalidValueError("OPC UA: endpoint no válido '" + text + "' (se espera opc.tcp://host:puerto)");
    Endpoint e;
    e.host = url.host().toStdString();
    const int port = url.port(kDefaultPort);
    // Port 0 can be written in a URL but not connected to, so it is refused here together with
    // anything that would not survive the cast to 16 bits.
    if (port <= 0 || port > 65535) throw InvalidValueError("OPC UA: puerto no válido en '" + text + "'");
    e.port = static_cast<quint16>(port);
    return e;
}

// Turns Qt's socket errors into the texts that end up as lost_reason and in the exceptions of
// waiting calls. The first four name the server; the others pass on Qt's own description.
std::string socket_error_text(QAbstractSocket::SocketError error, const QString& detail, const Endpoint& ep) {
    const std::string where = ep.host + ":" + int_text(ep.port);
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError: return "OPC UA: connection refused (" + where + ")";
        case QAbstractSocket::RemoteHostClosedError: return "OPC UA: connection closed by server (" + where + ")";
        case QAbstractSocket::HostNotFoundError: return "OPC UA: connection failed, host not found (" + ep.host + ")";
        case QAbstractSocket::SocketTimeoutError: return "OPC UA: socket timeout (" + where + ")";
        case QAbstractSocket::NetworkError: return "OPC UA: connection lost, network error: " + detail.toStdString();
        default: return "OPC UA: socket error: " + detail.toStdString();
    }
}

// What the I/O thread knows of one subscription. interval_ms and keep_alive_count are the values
// the server settled on and define how long silence is tolerated; last_activity moves with every
// successful Publish answer for it, keep-alives included.
struct Subscription {
    std::shared_ptr<SubscriptionHandler> handler;
    std::map<std::uint32_t, NodeId> items;  // client handle → node
    double interval_ms = 0;
    std::uint32_t keep_alive_count = 0;
    SteadyClock::time_point last_activity;
    bool alive = true;
};

// Everything of the connection; lives on, and is touched only from, the I/O thread, except
// the members marked shared.
class IoCore : public QObject {
public:
    // ---- shared with caller threads ----
    std::atomic<std::uint32_t> next_request_id{1};
    // Written on the I/O thread and read by callers as a quick test before queueing a request. It
    // may change right after the test, so send() checks the state again on its own thread.
    std::atomic<bool> open{false};
    std::atomic<std::uint32_t> renewals{0};
    mutable std::mutex shared_mutex;
    std::string lost_reason;                             // guarded by shared_mutex
    std::map<std::uint32_t, bool> subscription_state;    // id → alive, guarded by shared_mutex

    // Set before the thread starts and changed afterwards through run_blocking(), so the I/O
    // thread never reads it while it is being written.
    double timeout_s = 3.0;

    void start(const Endpoint& ep, const std::string& url, const TransportLimits& ours,
               std::uint32_t lifetime_ms, std::shared_ptr<ChannelSecurity> security,
               std::function<void(std::string)> done) {
        // Runs on the I/O thread, queued there by open_channel(). The socket and timers are
        // created here, after the core was moved, so that they belong to the thread that will use
        // them. It returns at once; `done` is called later with an empty string once the channel
        // is open, or with the reason it failed.
        endpoint_ = ep;
        security_ = std::move(security);
        // Null when the given security is of another kind, which the code below takes as a channel
        // without signatures: no nonce, no token keys and no sequence check.
        secure_ = dynamic_cast<SecureChannelSecurity*>(security_.get());
        url_ = url;
        ours_ = ours;
        requested_lifetime_ms_ = lifetime_ms;
        open_done_ = std::move(done);
        reader_.set_max_frame_size(ours.receive_buffer_size);
        // A limit of 0 means unlimited in the protocol; here it is replaced by kMaxMessageSize so
        // that a peer cannot make the assembler grow without end.
        assembler_ = MessageAssembler(ours.max_message_size ? ours.max_message_size : kMaxMessageSize, 0);
        socket_ = new QTcpSocket(this);
        renew_timer_ = new QTimer(this);
        renew_timer_->setSingleShot(true);
        QObject::connect(renew_timer_, &QTimer::timeout, this, [this] { renew(); });
        watchdog_ = new QTimer(this);
        watchdog_->setInterval(250);
        QObject::connect(watchdog_, &QTimer::timeout, this, [this] { watch(); });
        QObject::connect(socket_, &QTcpSocket::connected, this, [this] {
            // Disables the delayed sending of small packets, which would otherwise add latency to
            // short requests. Qt applies the option to an open socket, hence here and not right
            // after construction.
            socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // The state moves on before HEL is written, because handle_frame() accepts an ACK in
            // this state alone.
            state_ = State::AwaitAck;
            socket_->write(QByteArray::fromStdString(encode_hello(ours_, url_)));
        });
        QObject::connect(socket_, &QTcpSocket::readyRead, this, [this] { on_ready_read(); });
        QObject::connect(socket_, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            lose(socket_error_text(e, socket_->errorString(), endpoint_));
        });
        QObject::connect(socket_, &QAbstractSocket::disconnected, this, [this] {
            // Closing is our own doing and no failure. When an error signal came first, lose() has
            // already run and this second call does nothing, so the more precise text is kept.
            if (state_ != State::Closing)
                lose("OPC UA: connection closed by server (" + endpoint_.host + ":" + int_text(endpoint_.port) + ")");
        });
        state_ = State::Connecting;
        socket_->connectToHost(QString::fromStdString(ep.host), ep.port);
    }

    // Sends an encoded request body (MSG) and calls `done` with the answer or the failure.
    void send(std::uint32_t request_id, const std::string& body, ReplyFn done) {
        // A request may have been queued while the channel was open and run after it was lost. It
        // is then answered at once with the reason, instead of leaving the caller to wait for its
        // time-out.
        if (state_ != State::Open) {
            done(Reply{false, {}, current_loss()});
            return;
        }
        try {
            // Encoding can fail, for instance on a body too large for the peer. That is reported
            // for this request alone; the connection stays up.
            write_message("MSG", request_id, body);
        } catch (const Error& e) {
            done(Reply{false, {}, e.what()});
            return;
        }
        // Registering after the write is early enough: answers are read by this same thread's
        // event loop, which does not run again until this function returns.
        pending_[request_id] = std::move(done);
    }

    // Queued by call() after its time-out. Erasing an id that was answered in the meantime has no
    // effect.
    void forget(std::uint32_t request_id) { pending_.erase(request_id); }

    void set_auth_token(const NodeId& token) { auth_token_ = token; }

    // Closes the channel politely (CLO) and the socket; pending calls fail.
    void close() {
        if (state_ == State::Open) {
            try {
                RequestHeader h;
                h.timestamp = datetime_now();
                h.request_handle = next_request_id++;
                write_message("CLO", h.request_handle, encode_close_secure_channel(h));
            } catch (const Error&) {
            }
        }
        // Distinguishes a first close from a repeated one: stop_thread() reaches this function
        // again through shutdown(), and a callback may do so too. The state changes before the
        // pending calls fail, so nothing they trigger can send another request.
        const bool was_closing = state_ == State::Closing;
        state_ = State::Closing;
        if (!was_closing) fail_pending("OPC UA: not connected (conexión cerrada por el cliente)");
        // Dropping the subscriptions also stops on_publish() when the close came from inside one
        // of its handlers: its still_there() test then finds nothing.
        clear_subscriptions();
        if (socket_) {
            socket_->disconnectFromHost();
            if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
        }
        if (renew_timer_) renew_timer_->stop();
        if (watchdog_) watchdog_->stop();
        open = false;
    }

    // Final clean-up on the I/O thread before it stops.
    void shutdown() {
        close();
        // Sockets and timers must be destroyed on the thread they live in, so they go here while
        // its event loop still runs. The pointers are cleared because close() and lose() test
        // them.
        delete socket_;
        socket_ = nullptr;
        delete renew_timer_;
        renew_timer_ = nullptr;
        delete watchdog_;
        watchdog_ = nullptr;
    }

    // ---- subscriptions (I/O thread) ----
    void add_subscription(std::uint32_t id, std::shared_ptr<SubscriptionHandler> handler, double interval_ms,
                          std::uint32_t keep_alive) {
        Subscription s;
        s.handler = std::move(handler);
        s.interval_ms = interval_ms;
        s.keep_alive_count = keep_alive;
        // The silence allowance starts now, so a new subscription is not judged by a zero time
        // point before its first answer.
        s.last_activity = SteadyClock::now();
        subscriptions_[id] = std::move(s);
        {
            std::lock_guard<std::mutex> lock(shared_mutex);
            // A copy of the alive flag for callers on other threads, who must not touch
            // subscriptions_. The places that change one change the other as well.
            subscription_state[id] = true;
        }
        watchdog_->start();
        // Fills up to the wanted number of outstanding requests. A further subscription finds them
        // already there, since Publish requests serve the whole session and not a particular
        // subscription.
        while (publish_outstanding_ < Client::kPublishRequests) {
            if (!send_publish()) break;
        }
    }

    // The subscription's publishing interval, or a negative value when it is not known.
    double add_item(std::uint32_t subscription_id, std::uint32_t handle, const NodeId& node) {
        auto it = subscriptions_.find(subscription_id);
        // The negative result lets subscribe_data_change() refuse an unknown id before it asks the
        // server for anything.
        if (it == subscriptions_.end()) return -1;
        it->second.items[handle] = node;
        return it->second.interval_ms;
    }

    void remove_item(std::uint32_t subscription_id, std::uint32_t handle) {
        auto it = subscriptions_.find(subscription_id);
        if (it != subscriptions_.end()) it->second.items.erase(handle);
    }

    void remove_subscription(std::uint32_t id) {
        // Erased here first, so a notification still under way finds no subscription and its
        // handler is not called.
        subscriptions_.erase(id);
        std::lock_guard<std::mutex> lock(shared_mutex);
        subscription_state.erase(id);
    }

private:
    // The normal path runs from left to right up to Open. Lost is reached from a failure and
    // Closing from our own close(); neither leads back to Open on the same object, so a reconnect
    // makes a new IoCore.
    enum class State { Idle, Connecting, AwaitAck, AwaitOpen, Open, Closing, Lost };

    std::string current_loss() const {
        std::lock_guard<std::mutex> lock(shared_mutex);
        return lost_reason.empty() ? "OPC UA: not connected" : lost_reason;
    }

    void write_message(const char* type, std::uint32_t request_id, const std::string& body) {
        // The channel and token ids are still 0 for the first OPN, since the server assigns both
        // in its answer. encode_chunks() splits by the peer's limits and draws from the shared
        // counter, which keeps the numbers consecutive over OPN, MSG and CLO alike; messages must
        // therefore be written whole, one after the other.
        OutboundHeader h;
        h.type = type;
        h.channel_id = channel_id_;
        h.token_id = token_id_;
        h.request_id = request_id;
        for (auto& chunk : encode_chunks(h, body, peer_, *security_, sequence_))
            socket_->write(chunk.data(), static_cast<qint64>(chunk.size()));
    }

    void send_open(SecurityTokenRequestType type) {
        RequestHeader h;
        h.timestamp = datetime_now();
        h.request_handle = next_request_id++;
        h.timeout_hint_ms = static_cast<std::uint32_t>(timeout_s * 1000);
        // The nonce has to stay until the answer arrives, because the token's keys are derived
        // from it together with the server's nonce. Without signatures it is empty.
        client_nonce_ = secure_ ? secure_random_bytes(secure_->policy().nonce_length) : std::string();
        const std::string body = encode_open_secure_channel(
            h, type, secure_ ? secure_->mode() : MessageSecurityMode::None, client_nonce_, requested_lifetime_ms_);
        open_request_id_ = h.request_handle;
        write_message("OPN", h.request_handle, body);
    }

    void renew() {
        // The timer may fire after the connection was lost or closed; there is then nothing to
        // renew.
        if (state_ != State::Open) return;
        try {
            send_open(SecurityTokenRequestType::Renew);
        } catch (const std::exception& e) {  // nothing may leave the timer's slot
            lose(std::string("OPC UA: connection lost, la renovación del canal seguro falló: ") + e.what());
        }
    }

    void schedule_renewal(std::uint32_t lifetime_ms) {
        // Leaves the last quarter of the lifetime for the exchange: 3600000 ms gives a renewal
        // after 2700000 ms, 45 minutes. The floor of one second stops very short lifetimes from
        // causing a stream of renewals, and the upper bound keeps the value within the int the
        // timer takes.
        const double at = std::max(1000.0, 0.75 * lifetime_ms);
        renew_timer_->start(static_cast<int>(std::min(at, 2.0e9)));
    }

    void on_ready_read() {
        reader_.append(socket_->readAll().toStdString());
        try {
            // One read can bring several frames or part of one, so frames are taken until the
            // reader has no complete one. The state is tested each time because a frame's
            // handling, or a handler it calls, may lose or close the connection, and what is left
            // must then not be processed.
            while (state_ != State::Lost && state_ != State::Closing) {
                auto frame = reader_.next();
                if (!frame) break;
                handle_frame(*frame);
            }
        } catch (const std::exception& e) {
            lose(std::string("OPC UA: connection closed, ") + e.what());
        }
    }

    void handle_frame(const Frame& frame) {
        if (frame.type == "ERR") {
            // ERR is the server's last word before it closes the socket. Recording it now gives
            // callers its status and reason instead of a bare "connection closed".
            const auto err = decode_error_message(frame);
            lose("OPC UA: connection closed by server: " + status_text(err.code) +
                 (err.reason.empty() ? std::string() : " " + err.reason));
            return;
        }
        if (frame.type == "ACK") {
            if (state_ != State::AwaitAck) throw DecodeError("OPC UA: Acknowledge inesperado");
            peer_ = decode_acknowledge(frame);
            // The acknowledged sizes may not exceed what we offered in HEL, so a larger answer is
            // cut down. If we offered to send 65536 and the server states 131072, chunks are still
            // built for 65536.
            if (peer_.send_buffer_size > ours_.receive_buffer_size) peer_.send_buffer_size = ours_.receive_buffer_size;
            if (peer_.receive_buffer_size > ours_.send_buffer_size) peer_.receive_buffer_size = ours_.send_buffer_size;
            // As with HEL, the state changes before sending, so that the answer to this OPN is
            // accepted.
            state_ = State::AwaitOpen;
            send_open(SecurityTokenRequestType::Issue);
            return;
        }
        if (frame.type != "OPN" && frame.type != "MSG")
            throw DecodeError("OPC UA: mensaje " + frame.type + " inesperado del servidor");
        // Secured messages mean nothing before the OPN was sent; one that arrives earlier breaks
        // the protocol and ends the connection through the catch in on_ready_read().
        if (state_ != State::AwaitOpen && state_ != State::Open)
            throw DecodeError("OPC UA: mensaje seguro antes de abrir el canal");
        SecureChunk chunk = decode_secure_chunk(frame, *security_);
        // Comes after decoding, so the number is taken from a chunk whose protection
        // decode_secure_chunk() has already processed, and before assembly, so an out-of-order
        // chunk never becomes part of a message.
        if (secure_) check_sequence(chunk.sequence_number);
        // While the first OPN answer is awaited our own channel id is not known yet, so the
        // comparison starts with the open state.
        if (state_ == State::Open && chunk.channel_id != channel_id_)
            throw DecodeError("OPC UA: identificador de canal seguro ajeno");
        // Gives a message only when its final or abort chunk has come; until then the parts stay
        // in the assembler.
        auto message = assembler_.add(std::move(chunk));
        if (!message) return;
        if (message->type == "OPN") {
            on_open_response(*message);
            return;
        }
        auto it = pending_.find(message->request_id);
        if (it == pending_.end()) return;  // late answer to a call that gave up: dropped
        // Taken out of the map before it is called, because the callback may send further
        // requests, as on_publish() does, and so change the map.
        ReplyFn done = std::move(it->second);
        pending_.erase(it);
        if (message->aborted) {
            done(Reply{false, {}, "OPC UA: el servidor abortó la respuesta: " + status_text(message->abort_code) +
                                      (message->abort_reason.empty() ? "" : " " + message->abort_reason)});
        } else {
            done(Reply{true, std::move(message->body), {}});
        }
    }

    void on_open_response(const MessageAssembler::Message& message) {
        if (message.aborted) throw DecodeError("OPC UA: OpenSecureChannel abortado por el servidor");
        ChannelSecurityToken token;
        try {
            token = decode_open_secure_channel_response(message.body);
        } catch (const StatusError& e) {
            // A refusal by the server gets its own text; other decoding errors leave through the
            // exception and are reported by on_ready_read().
            lose(std::string("OPC UA: connection rejected, ") + e.what());
            return;
        }
        if (secure_) {
            // The new token's keys; we send with it from now on, and accept the previous
            // token's chunks still under way.
            secure_->add_token(token.token_id, client_nonce_, token.server_nonce);
            OPENSSL_cleanse(client_nonce_.data(), client_nonce_.size());
            client_nonce_.clear();
        }
        // Switched only after the new keys were added above, since the next chunk written names
        // this token and needs them. The renewal timer is set again for each token, with the
        // lifetime the server granted or, when it gives 0, the one we asked for.
        channel_id_ = token.channel_id;
        token_id_ = token.token_id;
        schedule_renewal(token.revised_lifetime_ms ? token.revised_lifetime_ms : requested_lifetime_ms_);
        if (state_ == State::AwaitOpen) {
            state_ = State::Open;
            open = true;
            if (open_done_) {
                // Moved out and cleared before the call, so it runs once: the promise behind it
                // can be set a single time, and lose() would otherwise call it again on a later
                // failure.
                auto done = std::move(open_done_);
                open_done_ = nullptr;
                done(std::string());
            }
        } else {
            ++renewals;
            log().debug("canal seguro renovado, token " + uint_text(token_id_));
        }
    }

    // Chunks of a secure channel come with consecutive sequence numbers (a replayed or
    // dropped chunk breaks the channel); they wrap below 1024.
    void check_sequence(std::uint32_t number) {
        // The first number is accepted as it is. After that each must be the previous plus one:
        // 51, 52, 53. The exception is the wrap near the top of the 32-bit range: after 4294967000
        // a restart at 1 passes, since the last number is above 4294966271 and the new one below
        // 1024.
        if (have_sequence_ && number != last_sequence_ + 1 && !(last_sequence_ > 4294966271u && number < 1024))
            throw DecodeError("OPC UA: número de secuencia " + uint_text(number) + " inesperado (se esperaba " +
                              uint_text(last_sequence_ + 1) + ")");
        last_sequence_ = number;
        have_sequence_ = true;
    }

    void fail_pending(const std::string& reason) {
        // The map is moved away first, so that callbacks which send or forget requests do not
        // alter the one being walked. The Publish counter is reset before they run; on_publish()
        // therefore tests for a positive count before it decrements.
        auto pending = std::move(pending_);
        pending_.clear();
        publish_outstanding_ = 0;
        for (auto& [id, done] : pending) done(Reply{false, {}, reason});
    }

    void lose(const std::string& reason) {
        // The first reason wins. A broken connection usually reports itself more than once, as an
        // error, a disconnect and the abort below, and the later ones would hide the cause.
        if (state_ == State::Lost || state_ == State::Closing) return;
        state_ = State::Lost;
        open = false;
        {
            std::lock_guard<std::mutex> lock(shared_mutex);
            lost_reason = reason;
            // Done under the same lock as the reason, so a caller that sees its subscription dead
            // can already read why.
            for (auto& [id, alive] : subscription_state) alive = false;
        }
        for (auto& [id, s] : subscriptions_) s.alive = false;
        log().warning(reason);
        if (renew_timer_) renew_timer_->stop();
        if (watchdog_) watchdog_->stop();
        // A loss before the channel was open ends the wait in open_channel() with this reason,
        // rather than letting it run to its time-out.
        if (open_done_) {
            auto done = std::move(open_done_);
            open_done_ = nullptr;
            done(reason);
        }
        fail_pending(reason);
        // Comes last because aborting emits the disconnected signal at once; the state is already
        // Lost by then and the nested lose() returns immediately.
        if (socket_) socket_->abort();
    }

    void clear_subscriptions() {
        subscriptions_.clear();
        std::lock_guard<std::mutex> lock(shared_mutex);
        subscription_state.clear();
    }

    // Marks the whole set, since a failed Publish concerns the session's publishing and not one
    // subscription. The warning is written only when something was still alive, so repeated
    // failures do not fill the log.
    void mark_dead(const std::string& why) {
        bool any = false;
        for (auto& [id, s] : subscriptions_) {
            any = any || s.alive;
            s.alive = false;
        }
        std::lock_guard<std::mutex> lock(shared_mutex);
        for (auto& [id, alive] : subscription_state) alive = false;
        if (any) log().warning("suscripción OPC UA perdida: " + why);
    }

    bool any_alive() const {
        for (const auto& [id, s] : subscriptions_)
            if (s.alive) return true;
        return false;
    }

    // One Publish request; false when none can be sent.
    bool send_publish() {
        // With no live subscription the server would have nothing to answer with. This is also
        // what ends the refill loops after mark_dead().
        if (state_ != State::Open || !any_alive()) return false;
        RequestHeader h;
        h.authentication_token = auth_token_;
        h.timestamp = datetime_now();
        h.request_handle = next_request_id++;
        h.timeout_hint_ms = static_cast<std::uint32_t>(publish_timeout_ms());
        // The collected acknowledgements travel with this request and the list starts empty again,
        // so each is sent once.
        std::vector<SubscriptionAcknowledgement> acks = std::move(acks_);
        acks_.clear();
        const std::uint32_t id = h.request_handle;
        // The deadline is stored before sending because send() can fail on the spot and call
        // on_publish(), which removes the entry and lowers the counter; both must exist by then.
        publish_deadlines_[id] = SteadyClock::now() + std::chrono::milliseconds(static_cast<long long>(publish_timeout_ms()));
        ++publish_outstanding_;
        send(id, encode_publish(h, acks), [this, id](Reply r) { on_publish(id, std::move(r)); });
        return true;
    }

    double publish_timeout_ms() const {
        double longest = 0;
        // A Publish request may be answered on behalf of any subscription, so the slowest one sets
        // the wait. With an interval of 250 ms, a keep-alive count of 10 and a time-out of 3 s
        // that is 2500 × 1.5 + 3000 = 6750 ms.
        for (const auto& [id, s] : subscriptions_)
            longest = std::max(longest, s.keep_alive_count * s.interval_ms * 1.5);
        return capped_wait_ms(longest + timeout_s * 1000);
    }

    void on_publish(std::uint32_t request_id, Reply reply) {
        // Handles one Publish answer: the bookkeeping first, then faults, then the notifications,
        // and at the end a new request in place of the one used up. The request is no longer
        // outstanding whatever the answer holds.
        publish_deadlines_.erase(request_id);
        if (publish_outstanding_ > 0) --publish_outstanding_;
        if (!reply.ok) return;  // connection lost or closing: lose() handled the rest
        PublishResponse p;
        try {
            p = decode_publish_response(reply.body);
        } catch (const Error& e) {
            mark_dead(e.what());
            return;
        }
        const StatusCode result = p.header.service_result;
        if (is_bad(result)) {
            if (result == status::BadTooManyPublishRequests) return;  // the server holds enough
            if (result == status::BadTimeout) {
                // The server gave up holding the request, which says nothing about the
                // subscription, so another takes its place.
                send_publish();
                return;
            }
            mark_dead(status_text(result));
            return;
        }
        auto it = subscriptions_.find(p.subscription_id);
        if (it != subscriptions_.end()) {
            Subscription& sub = it->second;
            sub.last_activity = SteadyClock::now();
            const bool has_data = !p.data_changes.empty() || !p.status_changes.empty() || p.has_events;
            // Keep-alives are not acknowledged: the sequence number they carry belongs to the next
            // notification, and acknowledging it would name a message not yet sent.
            if (has_data) acks_.push_back({p.subscription_id, p.sequence_number});
            // Copies, so a handler that deletes its own subscription does not pull the map away;
            // once it is gone (deleted or the client closed from a handler) nothing more runs.
            const auto handler = sub.handler;
            const auto items = sub.items;
            const std::uint32_t sub_id = p.subscription_id;
            // Looks the id up again instead of using `sub` or `it`, which are no longer valid once
            // a handler has deleted the subscription.
            auto still_there = [this, sub_id] { return subscriptions_.count(sub_id) != 0; };
            for (const auto& change : p.data_changes) {
                auto item = items.find(change.client_handle);
                // A handle may be missing when its item was removed after the server had sent the
                // change. The test for the subscription is repeated for each change because the
                // previous handler call may have deleted it.
                if (item == items.end() || !handler || !still_there()) continue;
                try {
                    handler->datachange_notification(item->second, change.value.value, change.value);
                } catch (...) {
                    // A failing handler drops that one notification.
                }
            }
            for (StatusCode s : p.status_changes) {
                if (handler && still_there()) {
                    try {
                        handler->status_change_notification(s);
                    } catch (...) {
                    }
                }
                if (is_bad(s)) {
                    // Searched anew because the handler just called may have erased the entry. The
                    // shared flag is changed afterwards under the lock, which is not held while
                    // handlers run, so they can call subscription_alive() without blocking
                    // themselves.
                    auto again = subscriptions_.find(p.subscription_id);
                    if (again != subscriptions_.end()) again->second.alive = false;
                    std::lock_guard<std::mutex> lock(shared_mutex);
                    auto st = subscription_state.find(p.subscription_id);
                    if (st != subscription_state.end()) st->second = false;
                }
            }
            if (p.has_events && handler && still_there()) {
                try {
                    handler->event_notification();
                } catch (...) {
                }
            }
        } else if (p.sequence_number && (!p.data_changes.empty() || !p.status_changes.empty())) {
            // Notifications for a subscription not known here, deleted or not yet added, are
            // acknowledged all the same, so the server need not keep them for retransmission.
            acks_.push_back({p.subscription_id, p.sequence_number});
        }
        // Reached after the handlers, so a slow handler delays the next request too. If one of
        // them closed the client, send_publish() returns false at once.
        while (publish_outstanding_ < Client::kPublishRequests)
            if (!send_publish()) break;
    }

    // Publish answers that never came, and subscriptions that went silent.
    void watch() {
        // Runs every 250 ms while subscriptions are watched. The two checks complement each other:
        // the first finds requests the server never answered, the second a subscription that stays
        // silent while others keep the answers coming.
        const auto now = SteadyClock::now();
        for (auto it = publish_deadlines_.begin(); it != publish_deadlines_.end();) {
            if (it->second < now) {
                // Removes the callback with the request, so an answer that still comes is dropped
                // by handle_frame() and cannot lower the counter a second time.
                pending_.erase(it->first);
                if (publish_outstanding_ > 0) --publish_outstanding_;
                it = publish_deadlines_.erase(it);
                mark_dead("timeout esperando respuesta de Publish");
            } else {
                ++it;
            }
        }
        for (auto& [id, s] : subscriptions_) {
            // The same formula as for the Publish wait, but with this subscription's own values.
            // The factor 1.5 tolerates a late keep-alive, and the time-out covers the way through
            // the network.
            const auto silence = std::chrono::milliseconds(
                static_cast<long long>(capped_wait_ms(s.keep_alive_count * s.interval_ms * 1.5 + timeout_s * 1000)));
            if (s.alive && now - s.last_activity > silence) {
                s.alive = false;
                std::lock_guard<std::mutex> lock(shared_mutex);
                subscription_state[id] = false;
                log().warning("suscripción OPC UA sin keep-alive: timeout");
            }
        }
    }

    Endpoint endpoint_;
    std::string url_;
    TransportLimits ours_;
    TransportLimits peer_;
    std::uint32_t requested_lifetime_ms_ = 3600000;
    std::function<void(std::string)> open_done_;
    QTcpSocket* socket_ = nullptr;
    QTimer* renew_timer_ = nullptr;
    QTimer* watchdog_ = nullptr;
    State state_ = State::Idle;
    FrameReader reader_;
    MessageAssembler assembler_;
    std::shared_ptr<ChannelSecurity> security_;
    SecureChannelSecurity* secure_ = nullptr;  // security_ when it signs
    std::string client_nonce_;                 // of the OpenSecureChannel under way
    std::uint32_t last_sequence_ = 0;
    bool have_sequence_ = false;
    SequenceCounter sequence_;
    std::uint32_t channel_id_ = 0;
    std::uint32_t token_id_ = 0;
    std::uint32_t open_request_id_ = 0;
    // Requests waiting for an answer, by request id, both those of callers and our own Publish
    // requests. Entries leave through an answer, forget(), watch() or fail_pending(), whichever
    // comes first.
    std::map<std::uint32_t, ReplyFn> pending_;
    NodeId auth_token_;
    std::map<std::uint32_t, Subscription> subscriptions_;
    std::vector<SubscriptionAcknowledgement> acks_;
    // Latest time for the answer to each outstanding Publish. Callers watch their own requests,
    // but nobody waits for these, so watch() does it for them.
    std::map<std::uint32_t, SteadyClock::time_point> publish_deadlines_;
    int publish_outstanding_ = 0;
};

}  // namespace

// The callers' side of the client. It creates and destroys the I/O thread with its IoCore, and
// turns the asynchronous exchange into blocking calls: call() encodes on the caller's thread,
// queues the bytes and waits on a future. A non-null core goes with a running thread; both are
// made in open_channel() and given up in stop_thread().
struct Client::Impl {
    ClientOptions options;
    std::unique_ptr<QThread> thread;
    IoCore* core = nullptr;
    std::atomic<std::uint32_t> next_handle{1};
    mutable std::mutex mutex;  // session state below
    bool session_open = false;
    NodeId auth_token;
    // Data types already resolved by read_data_type(). Emptied in stop_thread(), since another
    // server may give the same node id another meaning.
    std::map<NodeId, BuiltinType> type_cache;
    SecurityConfig security;                        // parsed at connect
    std::shared_ptr<SecureChannelSecurity> secure;  // the channel's, when it signs
    // The server's operation limits for this connection (0: none given).
    std::atomic<std::size_t> read_split{Client::kMaxNodesPerRead};
    std::atomic<std::size_t> max_write{0};
    std::atomic<std::size_t> max_browse{0};

    // Reads the OperationLimits once per connection; a server without them keeps ours.
    void read_operation_limits() {
        // Back to the defaults first, because the object may have been connected before and the
        // earlier server's limits must not carry over.
        read_split = Client::kMaxNodesPerRead;
        max_write = 0;
        max_browse = 0;
        const std::vector<ReadValueId> items{{NodeId::numeric(0, ids::MaxNodesPerRead), attribute::Value},
                                             {NodeId::numeric(0, ids::MaxNodesPerWrite), attribute::Value},
                                             {NodeId::numeric(0, ids::MaxNodesPerBrowse), attribute::Value}};
        std::vector<DataValue> values;
        try {
            // Sent as a single request without read_attributes(), which depends on the split being
            // determined here. Only a refusal by the server is tolerated; a lost connection or a
            // time-out passes on and makes connect() fail.
            values = decode_read_response(
                call(encoding::ReadRequest,
                     [&](const RequestHeader& h) { return encode_read(h, items, TimestampsToReturn::Neither); }),
                items.size());
        } catch (const StatusError&) {
            return;  // refused as a whole: no limits known
        }
        auto limit = [&](std::size_t i) -> std::size_t {
            // A server may lack any of the three nodes, so each is judged by itself. Missing, bad,
            // non-integer and non-positive values become 0, which the users of these limits read
            // as "none given".
            if (i >= values.size() || !values[i].good()) return 0;
            const Json j = values[i].value.to_json();
            if (!j.is_number_unsigned() && !j.is_number_integer()) return 0;
            const std::int64_t n = j.get<std::int64_t>();
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        };
        // The server can lower our split but not raise it above kMaxNodesPerRead; without a limit
        // the default set above remains.
        if (const std::size_t n = limit(0)) read_split = std::min(n, Client::kMaxNodesPerRead);
        max_write = limit(1);
        max_browse = limit(2);
    }

    bool on_io_thread() const { return thread && QThread::currentThread() == thread.get(); }

    // Runs `fn` on the I/O thread and waits for it.
    void run_blocking(const std::function<void()>& fn) {
        if (!core) return;
        // A handler already runs on the I/O thread. A blocking queued call from there would wait
        // for an event loop that is itself waiting, so the function is run directly.
        if (on_io_thread()) {
            fn();
            return;
        }
        QMetaObject::invokeMethod(core, fn, Qt::BlockingQueuedConnection);
    }

    RequestHeader header(std::uint32_t id) {
        RequestHeader h;
        {
            // Callers must not hold the mutex when they reach this function through call(), as it
            // is not recursive; that is why the methods below release it before each request.
            std::lock_guard<std::mutex> lock(mutex);
            h.authentication_token = auth_token;
        }
        h.timestamp = datetime_now();
        h.request_handle = id;
        h.timeout_hint_ms = static_cast<std::uint32_t>(options.timeout_s * 1000);
        return h;
    }

    // Sends one request and waits for its answer body.
    std::string call(std::uint32_t service_id, const std::function<std::string(const RequestHeader&)>& encode,
                     double timeout_s = 0) {
        if (timeout_s <= 0) timeout_s = options.timeout_s;
        if (!core || !core->open) {
            std::string reason;
            if (core) {
                std::lock_guard<std::mutex> lock(core->shared_mutex);
                reason = core->lost_reason;
            }
            throw ConnectionError(reason.empty() ? "OPC UA: not connected" : reason);
        }
        // Answers are delivered by this very thread, so waiting here could end only in a time-out.
        // Handlers that need a service call have to make it from another thread.
        if (on_io_thread())
            throw Error("OPC UA: una llamada síncrona desde el hilo de E/S del cliente bloquearía");
        // The same counter serves callers and the I/O thread's own messages, so ids do not collide
        // in the pending map. The id doubles as the request handle in the header.
        const std::uint32_t id = core->next_request_id++;
        const std::string body = encode(header(id));
        // Shared between this function and the queued callback, so an answer that arrives just
        // after the time-out still has a valid promise to set, even though nobody waits for it.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto future = promise->get_future();
        IoCore* io = core;
        QMetaObject::invokeMethod(
            io, [io, id, body, promise] { io->send(id, body, [promise](Reply r) { promise->set_value(std::move(r)); }); },
            Qt::QueuedConnection);
        if (future.wait_for(std::chrono::duration<double>(timeout_s)) != std::future_status::ready) {
            // Queued events of one thread run in order, so this comes after the send above even if
            // that has not run yet, and the entry cannot be left behind.
            QMetaObject::invokeMethod(io, [io, id] { io->forget(id); }, Qt::QueuedConnection);
            throw ConnectionError(std::string("OPC UA: timeout esperando respuesta (") + service_name(service_id) + ", " +
                                  seconds_text(timeout_s) + " s)");
        }
        Reply reply = future.get();
        // Transport failures become ConnectionError here. Faults sent by the server are part of
        // the body and surface as StatusError when the caller decodes it.
        if (!reply.ok) throw ConnectionError(reply.error);
        return std::move(reply.body);
    }

    void stop_thread() noexcept {
        if (!thread) return;
        IoCore* io = core;
        if (on_io_thread()) {
            // Called from a handler: the thread cannot join itself. Close, let its loop end
            // after the handler returns, and leave the finished thread object behind rather
            // than destroy a running one.
            io->close();
            thread->quit();
            thread.release();
            core = nullptr;
            std::lock_guard<std::mutex> lock(mutex);
            session_open = false;
            return;
        }
        // Blocks until the socket and timers are gone and the pending calls have failed, then ends
        // the event loop and joins the thread. The core is deleted afterwards: a QObject may be
        // destroyed from elsewhere once its thread has stopped, but not while it could still
        // receive events.
        QMetaObject::invokeMethod(io, [io] { io->shutdown(); }, Qt::BlockingQueuedConnection);
        thread->quit();
        thread->wait();
        delete core;
        core = nullptr;
        thread.reset();
        std::lock_guard<std::mutex> lock(mutex);
        session_open = false;
        // The next connection starts without a session token, as a request before CreateSession
        // must carry a null one.
        auth_token = NodeId();
        type_cache.clear();
    }

    void open_channel(const Endpoint& ep, std::shared_ptr<ChannelSecurity> channel_security) {
        thread = std::make_unique<QThread>();
        thread->setObjectName("ORVA-OPCUA-IO");
        core = new IoCore();
        core->timeout_s = options.timeout_s;
        // Must happen before any event is queued to the core, so that start() and all later calls
        // run on the I/O thread. From here on this side touches the core through queued calls or
        // its shared members.
        core->moveToThread(thread.get());
        thread->start();
        auto promise = std::make_shared<std::promise<std::string>>();
        auto future = promise->get_future();
        IoCore* io = core;
        const std::string url = options.endpoint;
        const TransportLimits limits = options.limits;
        const std::uint32_t lifetime = options.requested_token_lifetime_ms;
        QMetaObject::invokeMethod(
            io,
            [io, ep, url, limits, lifetime, channel_security, promise] {
                io->start(ep, url, limits, lifetime, channel_security,
                          [promise](std::string error) { promise->set_value(std::move(error)); });
            },
            Qt::QueuedConnection);
        // Covers the whole way: TCP connect, HEL, ACK and OPN. On time-out or failure the thread
        // is left running and the exception passes on; whoever called has to run stop_thread()
        // before another attempt, as discover(), open_secure_channel() and connect() arrange.
        if (future.wait_for(std::chrono::duration<double>(options.timeout_s)) != std::future_status::ready)
            throw ConnectionError("OPC UA: timeout conectando con " + ep.host + ":" + int_text(ep.port) + " (" +
                                  seconds_text(options.timeout_s) + " s)");
        const std::string error = future.get();
        if (!error.empty()) throw ConnectionError(error);
    }

    // The server's endpoints, asked over a channel without security that is closed again.
    std::vector<EndpointDescription> discover(const Endpoint& ep) {
        open_channel(ep, std::make_shared<SecurityPolicyNone>());
        std::vector<EndpointDescription> endpoints;
        try {
            endpoints = decode_get_endpoints_response(call(encoding::GetEndpointsRequest, [&](const RequestHeader& h) {
                return encode_get_endpoints(h, options.endpoint);
            }));
        } catch (...) {
            // The temporary channel ends on both paths, because open_channel() is about to be
            // called again and would replace the thread and core.
            stop_thread();
            throw;
        }
        stop_thread();
        return endpoints;
    }

    // The secure channel's security from the server's endpoints: the endpoint of the wanted
    // policy and mode, and its certificate checked against the pin or the trust list.
    std::shared_ptr<SecureChannelSecurity> endpoint_security(const std::vector<EndpointDescription>& endpoints,
                                                             const OwnIdentity& own) {
        // Policy and mode must both match, since a server lists the same policy once for signing
        // and once for signing with encryption. When several entries match, the last one is used.
        const EndpointDescription* chosen = nullptr;
        for (const auto& e : endpoints)
            if (e.security_policy_uri == security.policy->uri && e.security_mode == security.mode) chosen = &e;
        if (!chosen)
            throw ConnectionError(std::string("OPC UA: el servidor no ofrece la política de seguridad '") +
                                  security.policy->name + "' con el modo " + mode_name(security.mode));
        Certificate server;
        try {
            server = parse_certificate(chosen->server_certificate);
        } catch (const DecodeError&) {
            throw ConnectionError("OPC UA: el servidor no presenta un certificado válido en su endpoint seguro");
        }
        // Must pass before the security object is built, because from then on the channel encrypts
        // for this certificate. The endpoint list came over an unprotected channel, so nothing in
        // it vouches for the certificate by itself.
        check_server_trusted(server, security, options.pki_dir);
        return std::make_shared<SecureChannelSecurity>(*security.policy, security.mode, own, std::move(server));
    }

    // Opens the secure channel. A pinned server certificate is used directly, so a server
    // that offers no endpoint without security is reached too; the endpoints are asked over
    // a channel without security only when that fails (for the precise reason). With a trust
    // list the endpoints are asked first; a server that refuses that channel is tried
    // directly with each trusted certificate.
    void open_secure_channel(const Endpoint& ep) {
        const OwnIdentity own = load_own_identity(security, options.pki_dir, kApplicationUri);
        const bool pinned = !security.server_certificate_file.empty();
        auto try_direct = [&](std::exception_ptr& failure) {
            for (Certificate& server : accepted_server_certificates(security, options.pki_dir)) {
                // A fresh object for each attempt, so token keys and other state of a failed one
                // cannot leak into the next. `secure` is set only on success, as open_session()
                // takes it as a sign that signatures are needed.
                auto s = std::make_shared<SecureChannelSecurity>(*security.policy, security.mode, own, std::move(server));
                try {
                    open_channel(ep, s);
                    secure = s;
                    return true;
                } catch (const Error&) {
                    // Clears the failed attempt away before the next certificate is tried. The
                    // first failure is the one kept for the report.
                    stop_thread();
                    if (!failure) failure = std::current_exception();
                }
            }
            return false;
        };
        std::exception_ptr direct_failure;
        if (pinned && try_direct(direct_failure)) return;
        std::vector<EndpointDescription> endpoints;
        try {
            endpoints = discover(ep);
        } catch (const Error&) {
            // Needed when the channel itself could not be opened, as discover() then leaves the
            // thread behind; after any other failure it is already stopped and this does nothing.
            stop_thread();
            // No discovery without security: the pinned attempt's reason, or the trust list.
            if (direct_failure) std::rethrow_exception(direct_failure);
            // Without a pin no direct attempt has been made yet. If none of the trusted
            // certificates works either, the discovery error is rethrown, not the reason of the
            // last attempt.
            if (try_direct(direct_failure)) return;
            throw;
        }
        secure = endpoint_security(endpoints, own);
        open_channel(ep, secure);
    }

    IdentityToken identity(const CreateSessionResponse& session) {
        const std::string channel_policy = security.policy->uri;
        const MessageSecurityMode channel_mode = security.mode;
        std::vector<const UserTokenPolicy*> policies;
        // Token policies are listed per endpoint, so those of the endpoint in use come first. Some
        // servers describe their endpoints differently in the session answer; if none matches, the
        // policies of all endpoints are considered.
        for (const auto& e : session.endpoints)
            if (e.security_mode == channel_mode && e.security_policy_uri == channel_policy)
                for (const auto& p : e.user_identity_tokens) policies.push_back(&p);
        if (policies.empty())
            for (const auto& e : session.endpoints)
                for (const auto& p : e.user_identity_tokens) policies.push_back(&p);

        IdentityToken token;
        // An empty user name selects the anonymous login. The policy id is the server's own label
        // for the choice and must be returned exactly as it was given.
        if (options.username.empty()) {
            for (const auto* p : policies)
                if (p->token_type == UserTokenType::Anonymous) {
                    token.policy_id = p->policy_id;
                    return token;
                }
            throw ConnectionError("OPC UA: el servidor no admite conexiones anónimas; configure usuario y contraseña.");
        }
        const UserTokenPolicy* clear_text = nullptr;
        for (const auto* p : policies) {
            if (p->token_type != UserTokenType::UserName) continue;
            // A token policy without its own security policy uses the channel's.
            const std::string token_policy = p->security_policy_uri.empty() ? channel_policy : p->security_policy_uri;
            if (token_policy == SecurityPolicyNone::kUri) {
                // Remembered only to word the error below. The search goes on, because a later
                // policy may allow the password to be encrypted; in clear text it is never sent,
                // even if the server accepts nothing else.
                clear_text = p;
                continue;
            }
            if (!can_encrypt_user_token(token_policy)) continue;
            std::string certificate = session.server_certificate;
            // Encryption needs the server's public key. On a channel without security the session
            // answer may leave the certificate out, and the endpoint descriptions are then
            // searched for one.
            if (certificate.empty())
                for (const auto& e : session.endpoints)
                    if (!e.server_certificate.empty()) certificate = e.server_certificate;
            auto secret = encrypt_user_password(options.password, session.server_nonce, certificate, token_policy);
            token.type = UserTokenType::UserName;
            token.policy_id = p->policy_id;
            token.user_name = options.username;
            token.encrypted_password = std::move(secret.cipher);
            token.encryption_algorithm = std::move(secret.algorithm);
            return token;
        }
        if (clear_text)
            throw ConnectionError("OPC UA: el servidor solo acepta la contraseña sin cifrar (política de usuario '" +
                                  clear_text->policy_id + "'); no se envía una contraseña en claro.");
        throw ConnectionError("OPC UA: el servidor no ofrece ninguna política de usuario y contraseña utilizable.");
    }

    // On a secure channel the session's server certificate must be the channel's and its
    // signature over our certificate and nonce must hold; answers our signature over the
    // server certificate and nonce for ActivateSession.
    SignatureData check_session_security(const CreateSessionResponse& session, const std::string& client_nonce) {
        const Certificate& server = secure->server();
        // Compares just the leading bytes, as many as the channel's certificate has, so a server
        // that appends its issuers' certificates still matches. A shorter value compares as
        // different.
        if (session.server_certificate.compare(0, server.der.size(), server.der) != 0)
            throw ConnectionError("OPC UA: el certificado de la sesión no es el del canal seguro (huella SHA-1 " +
                                  hex_upper(server.thumbprint) + ")");
        // The server signs our certificate followed by the nonce we sent with CreateSession. The
        // fresh nonce ties the signature to this session, so one recorded earlier would not
        // verify. Order and content of the concatenation must match the server's exactly.
        if (session.server_signature_algorithm != kRsaSha256SignatureUri ||
            !rsa_verify_sha256(server.public_key, secure->own().certificate.der + client_nonce, session.server_signature))
            throw ConnectionError("OPC UA: la firma de la sesión del servidor no es válida");
        SignatureData out;
        out.algorithm = kRsaSha256SignatureUri;
        // Here the roles are reversed: the certificate as the server sent it, with any chain,
        // followed by its nonce. Cutting it down to the channel's certificate would change the
        // signed bytes.
        out.signature = rsa_sign_sha256(secure->own().private_key, session.server_certificate + session.server_nonce);
        return out;
    }

    // Order matters in this function: CreateSession, store its token, check the server, choose the
    // identity, then ActivateSession. session_open is set at the very end, so a failure in between
    // leaves is_connected() false.
    void open_session() {
        CreateSessionRequest req;
        req.application_uri = kApplicationUri;
        if (secure) {
            // The server checks this against our certificate's subjectAltName URI.
            if (!secure->own().certificate.application_uri.empty())
                req.application_uri = secure->own().certificate.application_uri;
            req.client_certificate = secure->own().certificate.der;
        }
        req.product_uri = kProductUri;
        req.application_name = "ORVA HMI";
        req.endpoint_url = options.endpoint;
        req.session_name = "ORVA HMI " + random_hex_lower(8);
        req.client_nonce = secure_random_bytes(32);
        req.requested_session_timeout_ms = options.session_timeout_ms;
        const auto session = decode_create_session_response(call(encoding::CreateSessionRequest, [&](const RequestHeader& h) {
            return encode_create_session(h, req);
        }));
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Stored before ActivateSession because header() puts it into every request, and that
            // one already has to name the session.
            auth_token = session.authentication_token;
        }
        SignatureData client_signature;
        // Precedes identity(), so a server whose signature does not hold is refused before any
        // password is encrypted for it.
        if (secure) client_signature = check_session_security(session, req.client_nonce);
        IdentityToken token = identity(session);
        try {
            decode_activate_session_response(call(encoding::ActivateSessionRequest, [&](const RequestHeader& h) {
                return encode_activate_session(h, token, {"es"}, client_signature);
            }));
        } catch (const StatusError& e) {
            // These three codes mean that the login was refused. They are reworded for the user
            // with the code kept, so callers can still tell them from other faults, which pass
            // unchanged.
            const StatusCode c = e.code();
            if (c == status::BadUserAccessDenied || c == status::BadIdentityTokenRejected ||
                c == status::BadIdentityTokenInvalid)
                throw StatusError("OPC UA: el servidor rechazó " +
                                      std::string(options.username.empty() ? "la conexión anónima"
                                                                           : "el usuario o la contraseña") +
                                      " (" + status_text(c) + ")",
                                  c);
            throw;
        }
        std::fill(token.encrypted_password.begin(), token.encrypted_password.end(), '\0');
        const NodeId tok = session.authentication_token;
        IoCore* io = core;
        // Publish requests are built on the I/O thread, which keeps its own copy of the token
        // rather than taking the lock for each one.
        run_blocking([io, tok] { io->set_auth_token(tok); });
        std::lock_guard<std::mutex> lock(mutex);
        session_open = true;
    }
};

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

Client::~Client() { disconnect(); }

const ClientOptions& Client::options() const { return impl_->options; }

void Client::set_timeout_s(double seconds) {
    impl_->options.timeout_s = seconds;
    if (impl_->core) {
        // The running I/O thread has its own copy of the time-out, used for hints and silence
        // limits, and it is changed on that thread.
        IoCore* io = impl_->core;
        impl_->run_blocking([io, seconds] { io->timeout_s = seconds; });
    }
}

void Client::connect() {
    // Makes a reconnect start from nothing: the old session and thread end first, as
    // open_channel() overwrites both pointers.
    disconnect();
    // Parsed before any thread exists, like the endpoint below, so a mistake in the configuration
    // is reported without anything to undo.
    impl_->security = parse_security_string(impl_->options.security);
    impl_->secure.reset();
    const Endpoint ep = parse_endpoint(impl_->options.endpoint);
    try {
        if (impl_->security.secure()) {
            impl_->open_secure_channel(ep);
        } else {
            impl_->open_channel(ep, std::make_shared<SecurityPolicyNone>());
        }
        // The session comes before the limits because reading nodes needs an activated one. Any
        // exception in this sequence leads to the disconnect() below, so after a failed connect no
        // thread remains.
        impl_->open_session();
        impl_->read_operation_limits();
        log().info("sesión OPC UA abierta con " + ep.host + ":" + int_text(ep.port) +
                   (impl_->security.secure() ? std::string(" (") + impl_->security.policy->name + ", " +
                                                   mode_name(impl_->security.mode) + ")"
                                             : std::string()));
    } catch (...) {
        disconnect();
        throw;
    }
}

void Client::disconnect() noexcept {
    if (!impl_->thread) return;
    bool session = false;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // Read and cleared in one step under the lock, so the session is closed at most once; the
        // lock is released before call(), which takes it again for the header.
        session = impl_->session_open;
        impl_->session_open = false;
    }
    // A polite close is attempted only when it can succeed: the channel is up and this is not the
    // I/O thread, where call() refuses. The wait is at most one second, so a server that no longer
    // answers hardly delays the shutdown.
    if (session && impl_->core && impl_->core->open && !impl_->on_io_thread()) {
        try {
            decode_close_session_response(impl_->call(
                encoding::CloseSessionRequest, [](const RequestHeader& h) { return encode_close_session(h, true); },
                std::min(impl_->options.timeout_s, 1.0)));
        } catch (...) {
        }
    }
    impl_->stop_thread();
}

bool Client::is_connected() const {
    // Both must hold: an open channel can still lack a session during connect(), and session_open
    // is not cleared by lose(), which knows nothing of this structure.
    if (!impl_->core || !impl_->core->open) return false;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->session_open;
}

std::uint32_t Client::channel_renewals() const { return impl_->core ? impl_->core->renewals.load() : 0; }

std::string Client::lost_reason() const {
    if (!impl_->core) return {};
    std::lock_guard<std::mutex> lock(impl_->core->shared_mutex);
    return impl_->core->lost_reason;
}

std::size_t Client::read_split() const { return impl_->read_split.load(); }
std::size_t Client::max_nodes_per_write() const { return impl_->max_write.load(); }
std::size_t Client::max_nodes_per_browse() const { return impl_->max_browse.load(); }

std::vector<DataValue> Client::read_attributes(const std::vector<ReadValueId>& items) {
    std::vector<DataValue> out;
    out.reserve(items.size());
    bool retried = false;
    // Reads in parts and appends their results, so out[i] belongs to items[i]. With a split of
    // 100, 250 items go out as 100, 100 and 50. `at` advances only after a part has succeeded,
    // which is what repeats the same part after the split was reduced.
    for (std::size_t at = 0; at < items.size();) {
        const std::size_t split = std::max<std::size_t>(1, impl_->read_split.load());
        const std::size_t n = std::min(split, items.size() - at);
        const std::vector<ReadValueId> part(items.begin() + static_cast<std::ptrdiff_t>(at),
                                            items.begin() + static_cast<std::ptrdiff_t>(at + n));
        std::vector<DataValue> values;
        try {
            values = decode_read_response(
                impl_->call(encoding::ReadRequest,
                            [&](const RequestHeader& h) { return encode_read(h, part, TimestampsToReturn::Both); }),
                part.size());
        } catch (const StatusError& e) {
            // Too many for this server: a smaller split from now on, and this part once more.
            if (e.code() != status::BadTooManyOperations || retried || n <= 1) throw;
            retried = true;
            // Half of what was just refused: a part of 100 is repeated as 50. The new split is
            // kept for later calls on this connection. One reduction is allowed per call, so a
            // second refusal is passed on to the caller.
            impl_->read_split = std::max<std::size_t>(1, n / 2);
            continue;
        }
        for (auto& v : values) out.push_back(std::move(v));
        at += n;
    }
    return out;
}

std::vector<DataValue> Client::read_values(const std::vector<NodeId>& nodes) {
    std::vector<ReadValueId> items;
    items.reserve(nodes.size());
    for (const auto& n : nodes) items.push_back({n, attribute::Value});
    return read_attributes(items);
}

DataValue Client::read_value(const NodeId& node) { return read_attributes({{node, attribute::Value}}).front(); }

namespace {
// Turns a bad status into an exception for the single-attribute readers, where a missing value has
// no place in the result. It returns the same reference it was given and copies nothing.
const DataValue& good_or_raise(const DataValue& v) {
    if (!v.good()) throw StatusError(status_text(v.status_code()), v.status_code());
    return v;
}
}  // namespace

std::uint8_t Client::read_user_access_level(const NodeId& node) {
    const DataValue v = read_attributes({{node, attribute::UserAccessLevel}}).front();
    good_or_raise(v);
    const Json j = v.value.to_json();
    if (!j.is_number_unsigned() && !j.is_number_integer())
        throw StatusError("OPC UA: UserAccessLevel sin valor", status::BadDecodingError);
    return static_cast<std::uint8_t>(j.get<std::uint64_t>() & 0xFF);
}

QualifiedName Client::read_browse_name(const NodeId& node) {
    const DataValue v = read_attributes({{node, attribute::BrowseName}}).front();
    good_or_raise(v);
    // A good status does not guarantee the expected type, so it is checked before std::get, which
    // would otherwise throw an exception outside this module's own error types.
    if (v.value.type() != BuiltinType::QualifiedName || v.value.values().empty())
        throw StatusError("OPC UA: BrowseName sin valor", status::BadDecodingError);
    return std::get<QualifiedName>(v.value.values().front());
}

BuiltinType Client::read_data_type(const NodeId& node) {
    const DataValue v = read_attributes({{node, attribute::DataType}}).front();
    good_or_raise(v);
    if (v.value.type() != BuiltinType::NodeId || v.value.values().empty())
        throw StatusError("OPC UA: DataType sin valor", status::BadDecodingError);
    NodeId type = std::get<NodeId>(v.value.values().front());
    // The type asked for is the cache key, as `type` moves up the hierarchy below. The lock ends
    // with the inner block because the browse calls need the mutex for their headers.
    const NodeId first = type;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        auto hit = impl_->type_cache.find(first);
        if (hit != impl_->type_cache.end()) return hit->second;
    }
    BuiltinType result = BuiltinType::Variant;
    // Climbs from a type to its supertypes until one is built in: a vendor type derived from
    // Double ends at Double. The bound of 32 steps ends the climb if a server's type references
    // form a loop; the result then stays Variant.
    for (int depth = 0; depth < 32; ++depth) {
        if (type.namespace_index() == 0 && type.kind() == NodeId::Kind::Numeric) {
            const auto id = type.numeric_id();
            // In namespace 0 the ids 1 to 25 of the data type nodes equal the built-in type ids on
            // the wire, so the number can be cast directly.
            if (id >= 1 && id <= 25) {
                result = static_cast<BuiltinType>(id);
                break;
            }
            // Enumerations have no encoding of their own; their values travel as Int32.
            if (id == ids::Enumeration) {
                result = BuiltinType::Int32;
                break;
            }
        }
        BrowseDescription d;
        d.node_id = type;
        // HasSubtype points from the general to the special type, so following it backwards leads
        // to the parent. A type has one parent, hence the limit of one reference in the request
        // below.
        d.direction = BrowseDirection::Inverse;
        d.reference_type_id = NodeId::numeric(0, ids::HasSubtype);
        d.include_subtypes = false;
        const auto results = decode_browse_response(
            impl_->call(encoding::BrowseRequest, [&](const RequestHeader& h) { return encode_browse(h, {d}, 1); }), 1);
        if (is_bad(results.front().status) || results.front().references.empty()) break;
        type = results.front().references.front().node_id.node;
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->type_cache[first] = result;
    return result;
}

std::vector<StatusCode> Client::write_values(const std::vector<WriteValue>& items) {
    // 0 stands for no known limit, and then everything goes out in one request. With a limit of
    // 100, 250 items are sent as 100, 100 and 50, and the codes are joined in the order of the
    // items. The parts are separate requests: if one throws, those before it have already been
    // sent.
    const std::size_t limit = impl_->max_write.load();
    if (limit == 0 || items.size() <= limit)
        return decode_write_response(
            impl_->call(encoding::WriteRequest, [&](const RequestHeader& h) { return encode_write(h, items); }),
            items.size());
    std::vector<StatusCode> out;
    out.reserve(items.size());
    for (std::size_t at = 0; at < items.size(); at += limit) {
        const std::vector<WriteValue> part(items.begin() + static_cast<std::ptrdiff_t>(at),
                                           items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), at + limit)));
        for (StatusCode c : decode_write_response(
                 impl_->call(encoding::WriteRequest, [&](const RequestHeader& h) { return encode_write(h, part); }),
                 part.size()))
            out.push_back(c);
    }
    return out;
}

void Client::write_value(const NodeId& node, const Variant& value) {
    WriteValue w;
    w.node_id = node;
    w.value.value = value;
    w.value.has_value = true;
    // The request can succeed while the item is refused, for instance for a wrong type, so the
    // item's own status is checked too.
    const StatusCode s = write_values({w}).front();
    if (is_bad(s)) throw StatusError(status_text(s), s);
}

std::vector<ReferenceDescription> Client::browse_children(const NodeId& node, std::size_t max_results) {
    std::vector<ReferenceDescription> out;
    BrowseDescription d;
    d.node_id = node;
    auto results = decode_browse_response(
        impl_->call(encoding::BrowseRequest,
                    [&](const RequestHeader& h) { return encode_browse(h, {d}, kMaxReferencesPerBrowse); }),
        1);
    // Each round consumes one answer. The server holds back what exceeds its or our limit and
    // hands out a continuation point, which leads to the next answer; an empty one means the list
    // is complete.
    for (;;) {
        BrowseResult& r = results.front();
        if (is_bad(r.status)) throw StatusError(status_text(r.status), r.status);
        for (auto& ref : r.references) {
            if (out.size() >= max_results) break;
            out.push_back(std::move(ref));
        }
        if (r.continuation_point.empty()) break;
        const std::vector<std::string> cp{r.continuation_point};
        // Enough results while the server still holds more: the continuation point is released,
        // since servers keep a limited number of them. The results are already complete for the
        // caller, so a failure of this call is ignored.
        if (out.size() >= max_results) {
            try {
                impl_->call(encoding::BrowseNextRequest, [&](const RequestHeader& h) { return encode_browse_next(h, true, cp); });
            } catch (const Error&) {
            }
            break;
        }
        results = decode_browse_next_response(
            impl_->call(encoding::BrowseNextRequest, [&](const RequestHeader& h) { return encode_browse_next(h, false, cp); }),
            1);
    }
    return out;
}

std::uint32_t Client::create_subscription(double publishing_ms, std::shared_ptr<SubscriptionHandler> handler) {
    CreateSubscriptionRequest req;
    // A non-positive interval is replaced by 250 ms. The three numbers are requests, which the
    // server may revise in its answer.
    req.publishing_interval_ms = publishing_ms > 0 ? publishing_ms : 250;
    req.max_keep_alive_count = 10;
    req.lifetime_count = 10000;
    const auto resp = decode_create_subscription_response(impl_->call(
        encoding::CreateSubscriptionRequest, [&](const RequestHeader& h) { return encode_create_subscription(h, req); }));
    IoCore* io = impl_->core;
    // The revised values are what the server will really do, so the silence limits must be built
    // on them; the requested ones stand in where the answer gives none.
    const double interval = resp.revised_publishing_interval_ms > 0 ? resp.revised_publishing_interval_ms : req.publishing_interval_ms;
    const std::uint32_t keep_alive = resp.revised_max_keep_alive_count ? resp.revised_max_keep_alive_count : req.max_keep_alive_count;
    const std::uint32_t id = resp.subscription_id;
    // Registers the subscription and starts the Publish loop before the id is returned, so the
    // caller can add items to it right away.
    impl_->run_blocking([io, id, handler, interval, keep_alive] { io->add_subscription(id, handler, interval, keep_alive); });
    return id;
}

std::uint32_t Client::subscribe_data_change(std::uint32_t subscription_id, const NodeId& node) {
    IoCore* io = impl_->core;
    if (!io) throw ConnectionError("OPC UA: not connected");
    const std::uint32_t handle = impl_->next_handle++;
    double interval = -1;
    // The handle is registered before the server hears of it, because the first notification can
    // arrive before this thread has seen the answer and would otherwise find no node. If there is
    // no core any more, the interval stays -1 and is treated like an unknown subscription.
    impl_->run_blocking([&] { interval = io->add_item(subscription_id, handle, node); });
    if (interval < 0) throw StatusError(status_text(status::BadSubscriptionIdInvalid), status::BadSubscriptionIdInvalid);
    MonitoredItemCreateRequest item;
    item.item = {node, attribute::Value};
    item.client_handle = handle;
    // Samples as often as the subscription publishes, so that with the usual queue of one value no
    // sample is taken only to be overwritten.
    item.sampling_interval_ms = interval;
    try {
        const auto results = decode_create_monitored_items_response(
            impl_->call(encoding::CreateMonitoredItemsRequest,
                        [&](const RequestHeader& h) { return encode_create_monitored_items(h, subscription_id, {item}); }),
            1);
        if (is_bad(results.front().status)) throw StatusError(status_text(results.front().status), results.front().status);
        return results.front().monitored_item_id;
    } catch (...) {
        // Undoes the early registration when the server refuses the item or the call fails, so no
        // handle without a monitored item stays behind.
        impl_->run_blocking([&] { io->remove_item(subscription_id, handle); });
        throw;
    }
}

void Client::delete_subscription(std::uint32_t subscription_id) noexcept {
    IoCore* io = impl_->core;
    if (!io) return;
    try {
        // Local removal comes first: once it returns, the handler receives nothing more, even if
        // the server cannot be reached. From a handler this is all that happens, since a service
        // call cannot be made on the I/O thread.
        impl_->run_blocking([io, subscription_id] { io->remove_subscription(subscription_id); });
        if (io->open && !impl_->on_io_thread())
            decode_delete_subscriptions_response(impl_->call(encoding::DeleteSubscriptionsRequest, [&](const RequestHeader& h) {
                return encode_delete_subscriptions(h, {subscription_id});
            }));
    } catch (...) {
    }
}

bool Client::subscription_alive(std::uint32_t subscription_id) const {
    IoCore* io = impl_->core;
    // The shared map may keep entries for a moment around a loss, so a closed channel is reported
    // as dead without consulting it. An unknown or deleted id also counts as not alive.
    if (!io || !io->open) return false;
    std::lock_guard<std::mutex> lock(io->shared_mutex);
    auto it = io->subscription_state.find(subscription_id);
    return it != io->subscription_state.end() && it->second;
}

}  // namespace orva::opcua
