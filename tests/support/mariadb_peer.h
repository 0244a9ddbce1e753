// A real MariaDB server for tests and benchmarks: mariadbd of Debian's mariadb-server on
// 127.0.0.1 and a free port, in a temporary data folder, with TLS from a test CA (made by
// the openssl tool) or with --skip-ssl. The user `user()` with a password is made at
// install time; root reaches the server through the socket only. The server is stopped
// (by the pid in its pid file) when the peer ends and dies with the test process; in the test
// executables it registers in the build's peer registry (see opcua_peer.h).
#pragma once
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace orva::test {

class MariaDbPeer {
public:
    struct Options {
        bool tls = true;
    };

    // Makes the test CA and an installed data folder once per process (both are copied or
    // used by every peer); call it before a test sets its own temporary folder.
    static void prepare();
    // Whether mariadbd and mariadb-install-db are on this machine.
    static bool available();
    // The test CA that signed the server certificate (subject alternative names
    // IP:127.0.0.1 and DNS:localhost); made once per process. Empty when openssl failed.
    static std::string ca_file();
    // A second CA that trusts nothing of the server (for refused verifications).
    static std::string other_ca_file();

    // Installs the data folder and starts the server; error() tells why when !running().
    explicit MariaDbPeer(Options options);
    MariaDbPeer() : MariaDbPeer(Options{}) {}
    ~MariaDbPeer();
    MariaDbPeer(const MariaDbPeer&) = delete;
    MariaDbPeer& operator=(const MariaDbPeer&) = delete;

    bool running() const;
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    std::string host() const { return "127.0.0.1"; }
    std::string user() const { return "orva_test"; }
    std::string password() const { return "Prueba-Orva-7731"; }
    std::string database() const { return "orva_hmi"; }

    // Stops the server by its pid file and waits until it has ended.
    void stop();
    // Starts it again on the same port and data folder; false (with error()) on failure.
    bool start();

    // Runs SQL as root through the socket with the mariadb client; the output in tab-separated
    // form without headers. Raises orva::Error on failure.
    std::string sql(const std::string& statements) const;

private:
    bool install();
    Options options_;
    std::string dir_;
    std::string datadir_;
    std::string socket_;
    std::string pid_file_;
    int port_ = 0;
    qint64 registered_pid_ = 0;
    std::string error_;
    std::unique_ptr<QProcess> process_;
    std::unique_ptr<QTemporaryDir> temp_;
};

}  // namespace orva::test
