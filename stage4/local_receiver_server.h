// The internal loopback HTTP receiver: a small HTTP/1.1 server on 127.0.0.1 that takes the
// connectors' ingest payloads and appends each delivery as one JSON line to "events.jsonl".
//
// Wire: one request per connection (Content-Length bodies only, no chunked encoding), every
// answer "Connection: close". GET /health[/] and /viewer[.php]; POST to /, /index.php or
// /ingest. Host must be 127.0.0.1 or localhost with the port (else 403 "invalid host").
// The API key and bearer token are checked, in constant time, before the body is read.
// Event line: {"received_at": "YYYY-MM-DDTHH:MM:SSZ", "project", "source", "reason", "rows"}.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/base/json.h"

class QTcpServer;
class QThread;

namespace orva {

class LocalReceiverServer {
public:
    struct Config {
        std::string folder;  // holds events.jsonl
        std::vector<std::string> tags;
        std::string api_header = "X-API-Key";
        std::string api_key;
        std::string bearer_token;
        std::string source;
    };

    // The accepted tags, header, key, token and source of a connector record.
    static Config config_from_connector(const Json& connector, const std::string& folder);

    // Takes over a server already listening on 127.0.0.1 (no parent) and serves it on the
    // thread "ORVA-HTTP-{port}".
    LocalReceiverServer(Config config, QTcpServer* listening);
    ~LocalReceiverServer();
    LocalReceiverServer(const LocalReceiverServer&) = delete;
    LocalReceiverServer& operator=(const LocalReceiverServer&) = delete;

    int port() const { return port_; }
    bool running() const;
    // Closes the socket and waits up to 3 s for the thread.
    void stop();

    class Impl;

private:
    int port_ = 0;
    std::shared_ptr<Impl> impl_;
    QThread* thread_ = nullptr;
};

}  // namespace orva
