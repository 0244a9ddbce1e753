/*
 * Wraps one MySQL client handle in a class that connects, runs statements and turns client errors
 * into MySqlError exceptions. Settings are mapped to options, the constructor opens the session
 * from them, and the options are kept so that a later ping can open it again. Statements with
 * parameters go through a prepared statement whose values are bound from Json, while those without
 * are sent as plain text. CompatibilityConnection adds repeated pings on top. The handle is null
 * once closed, and later calls then throw.
 */
#include "stage4/mysql_client.h"

#include <errmsg.h>
#include <mysql.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/base/coerce.h"

namespace orva {
namespace {

// Any name other than "TLSv1.3" ranks as 2, so unknown names are treated as TLSv1.2.
int tls_rank(const std::string& version) { return version == "TLSv1.3" ? 3 : 2; }

// Parameter storage for one execution: the binds point into these vectors.
struct Binder {
    std::vector<MYSQL_BIND> binds;
    std::vector<long long> ints;
    std::vector<double> reals;
    std::vector<std::string> texts;
    std::vector<unsigned long> lengths;

    // Each parameter adds at most one entry to each vector, so reserving count up front rules out
    // a reallocation, which would leave earlier binds pointing at freed memory.
    explicit Binder(std::size_t count) {
        binds.assign(count, MYSQL_BIND{});
        ints.reserve(count);
        reals.reserve(count);
        texts.reserve(count);
        lengths.reserve(count);
    }

    void add(std::size_t i, const Json& v) {
        MYSQL_BIND& b = binds[i];
        if (v.is_null()) {
            b.buffer_type = MYSQL_TYPE_NULL;
        } else if (v.is_boolean() || v.is_number_integer() || v.is_number_unsigned()) {
            ints.push_back(v.is_boolean() ? (v.get<bool>() ? 1 : 0) : v.get<long long>());
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &ints.back();
            b.is_unsigned = v.is_number_unsigned() && !v.is_number_integer();
        } else if (v.is_number_float()) {
            reals.push_back(v.get<double>());
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &reals.back();
        } else if (v.is_string()) {
            // Text is bound in place without a copy, so the caller's Json values must stay alive
            // and unchanged until the statement has run.
            const std::string& s = v.get_ref<const std::string&>();
            lengths.push_back(static_cast<unsigned long>(s.size()));
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = const_cast<char*>(s.data());
            b.buffer_length = lengths.back();
            b.length = &lengths.back();
        } else {
            // Lists and maps are sent as JSON text, which needs storage here because no caller
            // string holds it.
            texts.push_back(compact_json(v));
            lengths.push_back(static_cast<unsigned long>(texts.back().size()));
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = texts.back().data();
            b.buffer_length = lengths.back();
            b.length = &lengths.back();
        }
    }
};

// Closes the statement on each way out, including a throw; the error text must be read before that
// happens.
struct StmtGuard {
    MYSQL_STMT* stmt;
    ~StmtGuard() {
        if (stmt) mysql_stmt_close(stmt);
    }
};

}  // namespace

MySqlConnection::MySqlConnection(const MySqlConnectOptions& options) : options_(options) { open(); }

MySqlConnection::~MySqlConnection() { close(); }

// Starts from a closed handle, so it serves both the first connection and a reconnect. Options
// have to be set between mysql_init and mysql_real_connect to take effect.
void MySqlConnection::open() {
    close();
    mysql_ = mysql_init(nullptr);
    if (!mysql_) throw MySqlError("MySQL client: out of memory", CR_OUT_OF_MEMORY);
    const auto set_uint = [&](mysql_option option, int value) {
        const unsigned v = static_cast<unsigned>(value);
        mysql_options(mysql_, option, &v);
    };
    set_uint(MYSQL_OPT_CONNECT_TIMEOUT, options_.connect_timeout);
    if (options_.read_timeout) set_uint(MYSQL_OPT_READ_TIMEOUT, *options_.read_timeout);
    if (options_.write_timeout) set_uint(MYSQL_OPT_WRITE_TIMEOUT, *options_.write_timeout);
    mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, options_.charset.c_str());
    // A silent reconnect by the library would lose an open transaction and the session's settings,
    // so a new session is opened only through ping.
    const my_bool no = 0;
    mysql_options(mysql_, MYSQL_OPT_RECONNECT, &no);
    if (options_.tls) {
        const MySqlTlsContext& tls = *options_.tls;
        // Asking for TLS without enforcing it: a server without TLS gives a plain session.
        mysql_ssl_set(mysql_, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!tls.ca_file.empty()) mysql_options(mysql_, MYSQL_OPT_SSL_CA, tls.ca_file.c_str());
        if (!tls.cert_file.empty()) {
            mysql_options(mysql_, MYSQL_OPT_SSL_CERT, tls.cert_file.c_str());
            // Without a separate key file, the key is read from the certificate file, which must
            // then hold both.
            const std::string& key = tls.key_file.empty() ? tls.cert_file : tls.key_file;
            mysql_options(mysql_, MYSQL_OPT_SSL_KEY, key.c_str());
        }
        // Connector/C checks the chain and the host name together: verifying the chain
        // alone is not offered, so verify_cert also matches the host name.
        const my_bool verify = tls.verify_cert ? 1 : 0;
        mysql_options(mysql_, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
        std::string versions;
        // Taking the lower and higher rank makes swapped limits harmless. Limits of TLSv1.2 and
        // TLSv1.3 give "TLSv1.2,TLSv1.3"; equal limits give a single name.
        const int lo = std::min(tls_rank(tls.min_version), tls_rank(tls.max_version));
        const int hi = std::max(tls_rank(tls.min_version), tls_rank(tls.max_version));
        for (int v = lo; v <= hi; ++v) versions += std::string(versions.empty() ? "" : ",") + (v == 3 ? "TLSv1.3" : "TLSv1.2");
        mysql_options(mysql_, MARIADB_OPT_TLS_VERSION, versions.c_str());
    }
    if (!mysql_real_connect(mysql_, options_.host.c_str(), options_.user.c_str(),
                            options_.password.c_str(),
                            options_.database.empty() ? nullptr : options_.database.c_str(),
                            static_cast<unsigned>(options_.port), nullptr, 0))
        fail();
    // Autocommit belongs to the session, so it is set again after each connect.
    if (mysql_autocommit(mysql_, options_.autocommit ? 1 : 0)) fail();
    // The server's limit on one packet (the client's own setting is far larger).
    static const char kPacketQuery[] = "SELECT @@max_allowed_packet";
    // A failure here is ignored and max_packet_ keeps its earlier value. The result is freed
    // before returning because the connection cannot take another command while one is pending.
    if (mysql_real_query(mysql_, kPacketQuery, sizeof kPacketQuery - 1) == 0) {
        if (MYSQL_RES* res = mysql_store_result(mysql_)) {
            if (MYSQL_ROW row = mysql_fetch_row(res); row && row[0]) max_packet_ = std::strtoull(row[0], nullptr, 10);
            mysql_free_result(res);
        }
    }
    if (max_packet_ < 1024) max_packet_ = 1024;
}

// Always throws, so callers need no return after it. With a null handle it reports a closed
// connection instead of asking the library.
void MySqlConnection::fail() {
    const std::string message = mysql_ ? mysql_error(mysql_) : "MySQL connection closed";
    const unsigned code = mysql_ ? mysql_errno(mysql_) : CR_SERVER_GONE_ERROR;
    throw MySqlError(message.empty() ? std::string("MySQL error ") + std::to_string(code) : message, code);
}

std::uint64_t MySqlConnection::execute(const std::string& sql, const std::vector<Json>& params) {
    return execute_rows(sql, {&params});
}

// Runs the statement once, with the values of all rows laid end to end: 3 rows of 4 values need
// SQL with 12 placeholders.
std::uint64_t MySqlConnection::execute_rows(const std::string& sql,
                                            const std::vector<const std::vector<Json>*>& rows) {
    if (!mysql_) fail();
    std::size_t count = 0;
    for (const auto* r : rows) count += r->size();
    if (count == 0) {
        if (mysql_real_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size()))) fail();
        // A result set is fetched and dropped, so that the connection is ready for the next
        // command.
        if (MYSQL_RES* res = mysql_store_result(mysql_)) mysql_free_result(res);
        return mysql_affected_rows(mysql_);
    }
    StmtGuard guard{mysql_stmt_init(mysql_)};
    if (!guard.stmt) fail();
    const auto stmt_fail = [&]() {
        const std::string message = mysql_stmt_error(guard.stmt);
        throw MySqlError(message, mysql_stmt_errno(guard.stmt));
    };
    if (mysql_stmt_prepare(guard.stmt, sql.data(), static_cast<unsigned long>(sql.size()))) stmt_fail();
    // Binding reads one entry per placeholder, so a mismatch has to stop here before it runs past
    // the end of the binds.
    if (mysql_stmt_param_count(guard.stmt) != count)
        throw MySqlError("MySQL statement: parameter count mismatch", CR_INVALID_PARAMETER_NO);
    Binder binder(count);
    std::size_t i = 0;
    for (const auto* r : rows)
        for (const Json& v : *r) binder.add(i++, v);
    if (mysql_stmt_bind_param(guard.stmt, binder.binds.data())) stmt_fail();
    if (mysql_stmt_execute(guard.stmt)) stmt_fail();
    const auto affected = mysql_stmt_affected_rows(guard.stmt);
    // The library returns -1 as an unsigned value when there is no row count, as for a statement
    // that yields rows; without this it would look like a huge count.
    return affected == static_cast<my_ulonglong>(-1) ? 0 : affected;
}

std::vector<MySqlRow> MySqlConnection::query(const std::string& sql) {
    if (!mysql_) fail();
    if (mysql_real_query(mysql_, sql.data(), static_cast<unsigned long>(sql.size()))) fail();
    MYSQL_RES* res = mysql_store_result(mysql_);
    std::vector<MySqlRow> out;
    if (!res) {
        // No result set is an error only if the statement should have produced columns; otherwise,
        // as after an UPDATE, the answer is an empty list.
        if (mysql_field_count(mysql_) != 0) fail();
        return out;
    }
    const unsigned columns = mysql_num_fields(res);
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        // Lengths belong to the current row and must be fetched for each one. They keep values
        // with embedded zero bytes whole, and SQL NULL stays distinct from empty text.
        const unsigned long* lengths = mysql_fetch_lengths(res);
        MySqlRow r;
        r.reserve(columns);
        for (unsigned c = 0; c < columns; ++c) {
            if (row[c]) r.emplace_back(std::string(row[c], lengths[c]));
            else r.emplace_back(std::nullopt);
        }
        out.push_back(std::move(r));
    }
    mysql_free_result(res);
    return out;
}

void MySqlConnection::commit() {
    if (!mysql_ || mysql_commit(mysql_)) fail();
}

void MySqlConnection::rollback() {
    if (!mysql_ || mysql_rollback(mysql_)) fail();
}

// A live session is left alone. Otherwise reconnect opens a new one, and uncommitted work from the
// old session is gone.
void MySqlConnection::ping(bool reconnect) {
    if (mysql_ && mysql_ping(mysql_) == 0) return;
    if (!reconnect) fail();
    open();
}

// Clearing the pointer makes repeated calls harmless and lets the other methods detect a closed
// connection.
void MySqlConnection::close() {
    if (mysql_) {
        mysql_close(mysql_);
        mysql_ = nullptr;
    }
}

// A null setting counts as missing and leaves the option's default. The TLS settings are read only
// when tls_versions is present.
MySqlConnectOptions map_connect_kwargs(const Json& settings) {
    MySqlConnectOptions o;
    const auto get = [&](const char* key) -> const Json* {
        const auto it = settings.find(key);
        return it == settings.end() || it->is_null() ? nullptr : &*it;
    };
    if (const Json* v = get("host")) o.host = to_text(*v);
    if (const Json* v = get("port")) o.port = static_cast<int>(safe_int(*v, 3306));
    if (const Json* v = get("database")) o.database = to_text(*v);
    if (const Json* v = get("user")) o.user = to_text(*v);
    if (const Json* v = get("password")) o.password = to_text(*v);
    if (const Json* v = get("timeout")) o.connect_timeout = static_cast<int>(safe_int(*v, 8));
    if (const Json* v = get("read_timeout")) o.read_timeout = static_cast<int>(safe_int(*v, 8));
    if (const Json* v = get("write_timeout")) o.write_timeout = static_cast<int>(safe_int(*v, 8));
    if (const Json* v = get("autocommit")) o.autocommit = truthy(*v);
    if (const Json* v = get("charset")) o.charset = to_text(*v);
    if (const Json* versions = get("tls_versions")) {
        MySqlTlsContext tls;
        // Starting values outside the ranks 2 and 3 reveal an empty list: lo stays 4 and hi 1, so
        // the context keeps its own limits. A list with both versions ends at 2 and 3.
        int lo = 4, hi = 1;
        for (const Json& v : *versions) {
            const int r = tls_rank(to_text(v));
            lo = std::min(lo, r);
            hi = std::max(hi, r);
        }
        if (lo <= hi) {
            tls.min_version = lo == 3 ? "TLSv1.3" : "TLSv1.2";
            tls.max_version = hi == 3 ? "TLSv1.3" : "TLSv1.2";
        }
        if (const Json* v = get("ssl_ca")) tls.ca_file = to_text(*v);
        if (const Json* v = get("ssl_cert")) tls.cert_file = to_text(*v);
        if (const Json* v = get("ssl_key")) tls.key_file = to_text(*v);
        if (const Json* v = get("ssl_verify_cert")) tls.verify_cert = truthy(*v);
        if (const Json* v = get("ssl_verify_identity")) tls.verify_identity = truthy(*v);
        o.tls = tls;
    }
    return o;
}

CompatibilityConnection::CompatibilityConnection(std::unique_ptr<MySqlConnection> connection)
    : connection_(std::move(connection)) {}

// Makes at least one attempt, sleeps only between attempts and rethrows the last error. With 3
// attempts and a delay of 2 seconds, the sleeps add at most 4 seconds.
void CompatibilityConnection::ping(bool reconnect, int attempts, double delay_seconds) {
    const int tries = std::max(1, attempts);
    for (int i = 1;; ++i) {
        try {
            connection_->ping(reconnect);
            return;
        } catch (const MySqlError&) {
            if (i >= tries) throw;
            if (delay_seconds > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(delay_seconds));
        }
    }
}

// The connection is opened during construction, so a failed connect throws MySqlError here and no
// object is returned.
std::unique_ptr<CompatibilityConnection> mysql_connect(const Json& settings) {
    return std::make_unique<CompatibilityConnection>(
        std::make_unique<MySqlConnection>(map_connect_kwargs(settings)));
}

}  // namespace orva
