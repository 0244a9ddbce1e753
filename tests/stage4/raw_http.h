// A raw HTTP/1.1 exchange on 127.0.0.1 for the receiver tests: sends the bytes, reads the
// answer until the server closes, and splits status, headers and body.
#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>

#include <string>

#include "core/base/json.h"

namespace orva::test {

struct RawAnswer {
    int status = 0;
    QByteArray head;
    QByteArray body;
    Json json() const {
        try {
            return parse_json(body.toStdString());
        } catch (...) {
            return Json();
        }
    }
};

inline RawAnswer raw_http(int port, const QByteArray& request, int timeout_ms = 5000,
                          const QHostAddress& address = QHostAddress::LocalHost) {
    QTcpSocket s;
    s.connectToHost(address, static_cast<quint16>(port));
    RawAnswer out;
    if (!s.waitForConnected(timeout_ms)) return out;
    s.write(request);
    s.waitForBytesWritten(timeout_ms);
    QByteArray all;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(timeout_ms)) all += s.readAll();
    all += s.readAll();
    const int end = all.indexOf("\r\n\r\n");
    if (end < 0) return out;
    out.head = all.left(end);
    out.body = all.mid(end + 4);
    const QList<QByteArray> first = out.head.split('\n').value(0).split(' ');
    out.status = first.value(1).toInt();
    return out;
}

// A request with the given method, path, extra header lines ("Name: value\r\n" each) and body.
inline QByteArray http_request(const QByteArray& method, const QByteArray& path, int port,
                               const QByteArray& headers = {}, const QByteArray& body = {},
                               bool with_length = true) {
    QByteArray r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + headers;
    if (with_length) r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    r += "Connection: close\r\n\r\n" + body;
    return r;
}

}  // namespace orva::test
