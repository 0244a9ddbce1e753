// HTTP push against the in-test HTTP(S) server: the one-line payload (member order, raw
// accents, non-finite as null, bad UTF-8 replaced), exact headers, the answers (204, 401 body,
// 404 reason phrase, 2048-byte cut, 302 not followed), self-signed HTTPS with verification
// on and off, the time-out of a silent server, no timer tick inside a slow push, and no
// credential in any failure text.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <limits>

#include "core/base/json.h"
#include "stage4/connector_model.h"
#include "stage4/http_push.h"
#include "tests/support/http_test_server.h"
#include "tests/support/net_helpers.h"

namespace orva {
namespace {

using test::HttpTestServer;
using test::PeerReply;

Json connector_for(const std::string& url) {
    Json c = default_connector("Envío planta");
    c["connector_id"] = "CONN_TEST";
    c["url"] = url;
    c["source"] = "TAG_CHANGES";
    c["timeout_seconds"] = 2;
    return normalize_connector(c);
}

Json sample_rows() {
    Json row = {{"row_uid", "u-1"}, {"timestamp", "2026-01-02T03:04:05+00:00"}, {"item_key", "Presión_Línea"},
                {"value", 2.5}, {"value_real", 2.5}, {"quality", "GOOD"},
                {"payload", {{"Tag", "Presión_Línea"}, {"NewValue", 2.5}}}};
    Json odd = row;
    odd["row_uid"] = "u-2";
    odd["value_real"] = std::numeric_limits<double>::quiet_NaN();
    odd["value"] = std::string("x\xff");
    return Json::array({row, odd});
}

std::string push_error(HttpPush& push, const Json& connector, const Json& payload) {
    return test::error_of([&] { push.request(connector, payload); });
}

TEST(HttpPush, PostsTheOneLinePayloadWithExactHeaders) {
    HttpTestServer server([](const test::PeerRequest&) { return PeerReply{204, "No Content", {}, {}}; });
    HttpPush push("Planta Norte");
    Json c = connector_for(server.url("/ingest"));
    c["api_key"] = "abc";
    c["api_key_header"] = "X-Token";
    c["bearer_token"] = "tok";
    push.send(c, sample_rows(), "TAG_CHANGE:Presión_Línea");

    ASSERT_EQ(server.request_count(), 1u);
    const auto r = server.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/ingest");
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "ORVA-HMI-Studio/6.2");
    EXPECT_EQ(r.header("X-Token"), "abc");
    EXPECT_FALSE(r.has_header("X-API-Key"));
    EXPECT_EQ(r.header("Authorization"), "Bearer tok");

    const std::string body = r.body.toStdString();
    EXPECT_EQ(body.find('\n'), std::string::npos);
    EXPECT_EQ(body.rfind("{\"type\": \"ORVA_HMI_DATA\", \"version\": 1, \"project\": \"Planta Norte\", "
                         "\"connector_id\": \"CONN_TEST\", \"connector_name\": \"Envío planta\", "
                         "\"source\": \"TAG_CHANGES\", \"reason\": \"TAG_CHANGE:Presión_Línea\", \"generated_at\": \"",
                         0),
              0u)
        << body;
    EXPECT_NE(body.find("\"item_key\": \"Presión_Línea\""), std::string::npos);  // raw UTF-8
    EXPECT_NE(body.find("\"value\": \"x\xef\xbf\xbd\""), std::string::npos);   // bad byte replaced
    const Json parsed = parse_json(body);
    EXPECT_EQ(parsed["rows"].size(), 2u);
    EXPECT_TRUE(parsed["rows"][1]["value_real"].is_null());
    std::vector<std::string> keys;
    for (auto it = parsed["rows"][0].begin(); it != parsed["rows"][0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"row_uid", "timestamp", "item_key", "value", "value_real",
                                              "quality", "payload"}));
    EXPECT_NE(parsed["generated_at"].get<std::string>().find("+00:00"), std::string::npos);
}

TEST(HttpPush, TestPayload) {
    HttpTestServer server;
    HttpPush push("P");
    push.request(connector_for(server.url()), push.test_payload());
    const Json sent = parse_json(server.requests().at(0).body.toStdString());
    std::vector<std::string> keys;
    for (auto it = sent.begin(); it != sent.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"type", "project", "timestamp", "rows"}));
    EXPECT_EQ(sent["type"], "ORVA_HMI_TEST");
    EXPECT_EQ(sent["rows"], Json::array());
}

TEST(HttpPush, Answers) {
    struct Case {
        const char* name;
        PeerReply reply;
        std::string expected;
    };
    const QByteArray big(5000, 'b');
    const Case cases[] = {
        {"200 ok false", PeerReply{200, "OK", R"({"ok": false})", {}}, "(no error)"},
        {"204", PeerReply{204, "No Content", {}, {}}, "(no error)"},
        {"401 body", PeerReply{401, "Unauthorized", R"({"ok":false,"error":"API key inválida"})", {}},
         R"(HTTP 401: {"ok":false,"error":"API key inválida"})"},
        {"404 empty", PeerReply{404, "Not Found", {}, {}}, "HTTP 404: Not Found"},
        {"503", PeerReply{503, "Service Unavailable", {}, {}}, "HTTP 503: Service Unavailable"},
        {"5000 bytes", PeerReply{500, "Internal Server Error", big, {}}, "HTTP 500: " + std::string(2048, 'b')},
        {"302", PeerReply{302, "Found", {}, {{"Location", "/elsewhere"}}}, "HTTP 302: Found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server([&](const test::PeerRequest&) { return c.reply; });
        HttpPush push("P");
        EXPECT_EQ(push_error(push, connector_for(server.url("/in")), push.test_payload()), c.expected);
        EXPECT_EQ(server.request_count(), 1u);  // no redirect followed
    }
}

TEST(HttpPush, EmptyUrlSendsNothing) {
    HttpPush push("P");
    EXPECT_EQ(push_error(push, connector_for("  "), push.test_payload()), "URL del endpoint web vacía.");
}

TEST(HttpPush, RefusedConnectionGivesTheTransportText) {
    HttpPush push("P");
    const std::string url = "http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/";
    EXPECT_NE(push_error(push, connector_for(url), push.test_payload()).find("refused"), std::string::npos);
}

TEST(HttpPush, SelfSignedCertificate) {
    const test::TestCertificate cert = test::make_self_signed_certificate("127.0.0.1");
    ASSERT_FALSE(cert.certificate_pem.isEmpty());
    HttpTestServer server(HttpTestServer::Handler{}, cert);
    HttpPush push("P");
    Json c = connector_for(server.url("/"));
    const std::string checked = push_error(push, c, push.test_payload());
    EXPECT_NE(checked.find("SSL"), std::string::npos) << checked;
    EXPECT_EQ(server.request_count(), 0u);
    c["verify_https"] = false;
    EXPECT_EQ(push_error(push, c, push.test_payload()), "(no error)");
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpPush, SilentServerTimesOutWithoutRunningTheEventLoop) {
    HttpTestServer server([](const test::PeerRequest&) {
        PeerReply r;
        r.silent = true;
        return r;
    });
    HttpPush push("P");
    Json c = connector_for(server.url("/"));
    c["timeout_seconds"] = 1;
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(10);
    QElapsedTimer elapsed;
    elapsed.start();
    const std::string error = push_error(push, c, push.test_payload());
    EXPECT_EQ(ticks, 0);
    EXPECT_NE(error.find("Tiempo de espera agotado"), std::string::npos) << error;
    EXPECT_GE(elapsed.elapsed(), 900);
}

TEST(HttpPush, NoTimerTickInsideASlowPush) {
    HttpTestServer server([](const test::PeerRequest&) {
        PeerReply r;
        r.delay_ms = 300;
        return r;
    });
    HttpPush push("P");
    int ticks = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ++ticks; });
    probe.start(5);
    EXPECT_EQ(push_error(push, connector_for(server.url("/")), push.test_payload()), "(no error)");
    EXPECT_EQ(ticks, 0);
}

TEST(HttpPush, SilentCloseAndFailFirstThenSuccess) {
    HttpTestServer server;
    PeerReply closed;
    closed.close = true;
    // Qt's client sends a request once more when a connection closes before any answer.
    server.script({closed, closed, PeerReply{503, "Service Unavailable", {}, {}}});
    HttpPush push("P");
    const Json c = connector_for(server.url("/"));
    EXPECT_NE(push_error(push, c, push.test_payload()).find("closed"), std::string::npos);
    EXPECT_EQ(push_error(push, c, push.test_payload()), "HTTP 503: Service Unavailable");
    EXPECT_EQ(push_error(push, c, push.test_payload()), "(no error)");
}

TEST(HttpPush, NoCredentialInFailureTexts) {
    HttpTestServer server([](const test::PeerRequest& r) {
        return PeerReply{401, "Unauthorized", "rechazada: " + r.header("X-API-Key") + " / " + r.header("Authorization"), {}};
    });
    HttpPush push("P");
    Json c = connector_for(server.url("/"));
    c["api_key"] = "SENTINEL-KEY-5150";
    c["bearer_token"] = "SENTINEL-TOKEN-7070";
    const std::string error = push_error(push, c, push.test_payload());
    EXPECT_EQ(error, "HTTP 401: rechazada: *** / Bearer ***");
    // A URL with userinfo loses it in transport texts.
    Json u = connector_for("http://ana:SENTINEL-PW-1@127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/");
    const std::string refused = push_error(push, u, push.test_payload());
    EXPECT_EQ(refused.find("SENTINEL"), std::string::npos) << refused;
}

}  // namespace
}  // namespace orva
