// A thin wrapper over MariaDB Connector/C for the MySQL connectors: connect with time-outs,
// character set and TLS; statements with bound parameters (one row or many rows of one
// multi-row statement); plain queries; commit, rollback, ping, close; the adapter that maps
// the writer's connection settings onto the client (`map_connect_kwargs`,
// `CompatibilityConnection`). Not thread-safe: one connection is used by one thread.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/errors.h"
#include "core/base/json.h"

struct st_mysql;

namespace orva {

// A failure of the client or the server; the message is the client's own text.
class MySqlError : public Error {
public:
    MySqlError(const std::string& message, unsigned code) : Error(message), code_(code) {}
    unsigned code() const { return code_; }
private:
    unsigned code_;
};

// The TLS context of a connection: always built (the connector's version list is never
// empty). Without `ca_file` the system's default trust store verifies the server.
struct MySqlTlsContext {
    std::string ca_file;
    std::string cert_file;      // client chain; used only when given
    std::string key_file;       // empty: the key is in cert_file
    bool verify_cert = true;    // chain checked against the trust
    bool verify_identity = true;
    std::string min_version = "TLSv1.2";
    std::string max_version = "TLSv1.3";
};

struct MySqlConnectOptions {
    std::string host = "127.0.0.1";
    int port = 3306;
    std::string database;
    std::string user;
    std::string password;
    int connect_timeout = 8;               // seconds
    std::optional<int> read_timeout;       // seconds; none: the client's default
    std::optional<int> write_timeout;
    bool autocommit = false;
    std::string charset = "utf8mb4";
    std::optional<MySqlTlsContext> tls;
};

// One row of a result: each column as text, or nullopt for SQL NULL.
using MySqlRow = std::vector<std::optional<std::string>>;

class MySqlConnection {
public:
    // Opens the connection; raises MySqlError with the client's text on failure.
    explicit MySqlConnection(const MySqlConnectOptions& options);
    ~MySqlConnection();
    MySqlConnection(const MySqlConnection&) = delete;
    MySqlConnection& operator=(const MySqlConnection&) = delete;

    // Runs a statement with one parameter per "?" (null, flag, whole number, real or text;
    // anything else bound as its compact JSON text); returns the affected row count.
    std::uint64_t execute(const std::string& sql, const std::vector<Json>& params = {});
    // Runs a statement whose "?" are `rows` × `columns` parameters given row by row.
    std::uint64_t execute_rows(const std::string& sql, const std::vector<const std::vector<Json>*>& rows);
    // Runs a query (no parameters) and returns every row.
    std::vector<MySqlRow> query(const std::string& sql);
    void commit();
    void rollback();
    // Pings the server; with `reconnect` a broken link is opened again. Raises on failure.
    void ping(bool reconnect);
    void close();
    bool is_open() const { return mysql_ != nullptr; }
    // The server's max_allowed_packet in bytes (read once at connect).
    std::uint64_t max_allowed_packet() const { return max_packet_; }

private:
    [[noreturn]] void fail();
    void open();
    MySqlConnectOptions options_;
    st_mysql* mysql_ = nullptr;
    std::uint64_t max_packet_ = 16u << 20;
};

// Maps the writer's settings onto the client: "timeout" becomes the connect time-out and the
// TLS fields ("tls_versions", "ssl_ca", "ssl_cert", "ssl_key", "ssl_verify_cert",
// "ssl_verify_identity") one TLS context; host, port, database, user, password,
// read_timeout, write_timeout (absent or null: none), autocommit and charset pass unchanged.
MySqlConnectOptions map_connect_kwargs(const Json& settings);

// Holds a client connection; `ping` retries, every other operation goes to the held one.
class CompatibilityConnection {
public:
    explicit CompatibilityConnection(std::unique_ptr<MySqlConnection> connection);
    // Pings up to max(1, attempts) times, `delay_seconds` apart after a failure; raises the
    // last failure.
    void ping(bool reconnect = true, int attempts = 1, double delay_seconds = 0);
    MySqlConnection& operator*() { return *connection_; }
    MySqlConnection* operator->() { return connection_.get(); }
private:
    std::unique_ptr<MySqlConnection> connection_;
};

// Connects with named settings (see map_connect_kwargs).
std::unique_ptr<CompatibilityConnection> mysql_connect(const Json& settings);

}  // namespace orva
