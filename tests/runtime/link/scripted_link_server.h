// A scripted stand-in for the communication service, for the link client's tests: a
// QTcpServer on 127.0.0.1 on the test's thread that records every line each connection
// sends and answers through a script. Default script: "hello" -> "hello_ok", "subscribe"
// -> an empty snapshot, and a heartbeat push on every event-loop turn that asks for it.
#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "runtime/link/link_protocol.h"

namespace orva::test {

// Runs the event loop until `done` holds or `timeout_ms` passed; the final `done`.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class ScriptedLinkServer : public QObject {
public:
    struct Connection {
        QTcpSocket* socket = nullptr;
        std::vector<Json> lines;
        qint64 opened_ms = 0;
        std::string buffer;
    };
    // Answers one received message on a connection (default: see above).
    using Script = std::function<void(ScriptedLinkServer&, Connection&, const Json&)>;

    explicit ScriptedLinkServer(int port = 0) {
        clock_.start();
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
        listen(port);
    }

    bool listen(int port) { return server_.listen(QHostAddress::LocalHost, static_cast<quint16>(port)); }
    // Stops listening and closes every open connection in order (the service gone).
    void shut_down() {
        server_.close();
        for (auto& c : connections) {
            if (c->socket) c->socket->disconnectFromHost();
        }
    }
    int port() const { return port_ ? port_ : server_.serverPort(); }

    void send(Connection& c, const Json& message) {
        if (!c.socket) return;
        c.socket->write(QByteArray::fromStdString(link::encode_message(message)));
        c.socket->flush();
    }
    void send_last(const Json& message) {
        if (!connections.empty()) send(*connections.back(), message);
    }
    void close_last() {
        if (!connections.empty() && connections.back()->socket) connections.back()->socket->abort();
    }
    // Every line received with this type, over all connections.
    std::vector<Json> received(const std::string& type) const {
        std::vector<Json> out;
        for (const auto& c : connections)
            for (const Json& line : c->lines)
                if (line.value("type", "") == type) out.push_back(line);
        return out;
    }
    static Json hello_ok() { return Json{{"type", "hello_ok"}, {"protocol", link::PROTOCOL}, {"server_time", "t"}}; }
    static Json snapshot(Json payload = Json{{"tags", Json::object()}, {"devices", Json::object()}}) {
        return Json{{"type", "snapshot"}, {"payload", std::move(payload)}};
    }

    Script script = [](ScriptedLinkServer& s, Connection& c, const Json& m) {
        const std::string type = m.value("type", "");
        if (type == "hello") s.send(c, hello_ok());
        if (type == "subscribe") s.send(c, snapshot());
    };
    bool heartbeats = true;  // a heartbeat on each received batch and each pump()
    std::vector<std::unique_ptr<Connection>> connections;
    int port_ = 0;

    // Sends a heartbeat on every open connection.
    void pump() {
        if (!heartbeats) return;
        for (auto& c : connections)
            if (c->socket && c->socket->state() == QAbstractSocket::ConnectedState)
                send(*c, Json{{"type", "heartbeat"}, {"timestamp", "hb"}});
    }

private:
    void accept() {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            auto c = std::make_unique<Connection>();
            c->socket = socket;
            c->opened_ms = clock_.elapsed();
            Connection* raw = c.get();
            connections.push_back(std::move(c));
            QObject::connect(socket, &QTcpSocket::readyRead, this, [this, raw] { read(*raw); });
            QObject::connect(socket, &QTcpSocket::disconnected, this, [raw] {
                raw->socket->deleteLater();
                raw->socket = nullptr;
            });
        }
    }
    void read(Connection& c) {
        if (!c.socket) return;
        c.buffer += c.socket->readAll().toStdString();
        std::size_t nl;
        while ((nl = c.buffer.find('\n')) != std::string::npos) {
            const std::string line = c.buffer.substr(0, nl);
            c.buffer.erase(0, nl + 1);
            Json message = link::decode_line(line);
            c.lines.push_back(message);
            script(*this, c, message);
            if (!c.socket) return;
        }
        pump();
    }

    QTcpServer server_;
    QElapsedTimer clock_;
};

}  // namespace orva::test
