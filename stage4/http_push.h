// The HTTP push of the data connectors: the ingest payload "ORVA_HMI_DATA" version 1 and the
// test payload "ORVA_HMI_TEST", posted as one-line JSON to the connector's URL.
//
// Ingest: {"type": "ORVA_HMI_DATA", "version": 1, "project": ..., "connector_id": ...,
//   "connector_name": ..., "source": ..., "reason": ..., "generated_at": ISO UTC "+00:00",
//   "rows": [transport rows: row_uid, timestamp, item_key, value, value_real, quality,
//   payload]}. Test: {"type": "ORVA_HMI_TEST", "project": ..., "timestamp": ..., "rows": []}.
// Both in the spaced one-line form (", " and ": ", raw UTF-8, malformed bytes replaced,
// NaN and infinities as null).
//
// A request blocks the calling thread without running its event loop: the network lives on
// a thread of its own and the caller waits for the answer with a deadline. No redirects are
// followed (a 3xx fails), HTTP/2 is off (HTTP/1.1 reason phrases), at most 2048 bytes of the
// answer's body are read.
#pragma once
#include <memory>
#include <string>

#include "core/base/json.h"

namespace orva {

class HttpPush {
public:
    static constexpr int kMaxBodyBytes = 2048;

    explicit HttpPush(std::string project_name = {});
    ~HttpPush();
    HttpPush(const HttpPush&) = delete;
    HttpPush& operator=(const HttpPush&) = delete;

    void set_project_name(std::string name) { project_ = std::move(name); }

    Json ingest_payload(const Json& connector, const Json& rows, const std::string& reason) const;
    Json test_payload() const;

    // Builds the ingest payload and posts it.
    void send(const Json& connector, const Json& rows, const std::string& reason);
    // Posts any payload; returns when the endpoint answered 2xx, else raises orva::Error with
    // "HTTP {code}: {body or reason}" or the transport's text (credentials removed).
    void request(const Json& connector, const Json& payload);

private:
    class Worker;
    std::string project_;
    std::unique_ptr<Worker> worker_;
};

}  // namespace orva
