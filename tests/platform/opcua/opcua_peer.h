// The node-opcua test server (tests/peers/opcua/server.mjs) as a child process on 127.0.0.1.
#pragma once
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace orva::test {

class OpcUaPeer {
public:
    static constexpr const char* kUser = "operador";
    static constexpr const char* kPassword = "Prueba-7f3c";

    // Extra arguments go to server.mjs ("--no-anonymous", "--token-lifetime", "2000", …).
    explicit OpcUaPeer(std::vector<std::string> extra_args = {});
    ~OpcUaPeer();

    // Starts the server (on `port`, 0 for a free one) and waits for its "ready" line; false
    // when it did not come up (the reason is in error()).
    bool start(int port = 0);
    void kill();
    bool running() const;
    int port() const { return port_; }
    std::string endpoint() const;
    const std::string& error() const { return error_; }

    // One server shared by the tests of this binary, started on first use.
    static OpcUaPeer& shared();

private:
    std::vector<std::string> extra_;
    std::unique_ptr<QProcess> process_;
    QTemporaryDir dir_;
    int port_ = 0;
    int starts_ = 0;
    std::string error_;
};

}  // namespace orva::test
