/*
 * Runs a private MariaDB server per peer object, driving the command-line tools through QProcess.
 * The costly parts, the test certificates and an installed data folder, are made once and kept in
 * a Shared object guarded by shared_mutex. A peer copies that folder into its own temporary one,
 * picks a port, starts mariadbd, waits until it greets, and then creates the database and user
 * over the socket. Failures on this path leave their text in error_ and no running process; only
 * sql() throws. stop() and start() can be used in turn, since the port and data folder stay the
 * same.
 */
#include "tests/support/mariadb_peer.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <sys/prctl.h>
#include <unistd.h>

#include "core/base/errors.h"

namespace orva::test {
namespace {

namespace fs = std::filesystem;

QString tool(const char* name) {
    QString found = QStandardPaths::findExecutable(name);
    // Server programs often lie in sbin folders that an ordinary user's PATH leaves out. The
    // result is empty when the tool is in neither place.
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/bin", "/usr/local/sbin"});
    return found;
}

// True only when the program started, ended within the time limit, did not crash and returned 0.
// On failure `output` also holds the standard error text, which callers put into their messages.
bool run(const QString& program, const QStringList& args, QString* output = nullptr,
         const QByteArray& input = {}, int timeout_ms = 120000) {
    QProcess p;
    // Runs in the child before the program is loaded: Linux then kills the child when the thread
    // that started it ends, so a crashed test leaves no process behind.
    p.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    p.start(program, args);
    if (!p.waitForStarted(10000)) {
        if (output) *output = p.errorString();
        return false;
    }
    if (!input.isEmpty()) p.write(input);
    // Gives the program an end of input, so one that reads standard input does not wait forever.
    p.closeWriteChannel();
    const bool done = p.waitForFinished(timeout_ms);
    if (!done) {
        p.kill();
        // Collects the killed process before the QProcess is destroyed; `done` stays false, so the
        // result is still a failure.
        p.waitForFinished(5000);
    }
    const bool ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output) {
        *output = QString::fromUtf8(p.readAllStandardOutput());
        if (!ok) *output += QString::fromUtf8(p.readAllStandardError());
    }
    return ok;
}

bool is_root() { return geteuid() == 0; }

// Files made once per process and removed at its end.
struct Shared {
    QTemporaryDir dir{QDir::tempPath() + "/orva_mariadb_XXXXXX"};
    std::string template_dir;  // an installed, never started data folder
    std::string template_error;
    // Means that making them was tried, not that it worked: after a failure the paths below stay
    // empty.
    bool certs_made = false;
    std::string ca, other_ca, server_cert, server_key;
};

// Made again when its folder went (it lay in a test's own temporary folder).
Shared& shared() {
    static std::unique_ptr<Shared> s;
    // A new Shared starts with empty paths and flags, so certificates and template are built
    // afresh in the new folder. Callers hold shared_mutex, as this replaces the object that
    // earlier references point to.
    if (!s || !QDir(s->dir.path()).exists()) s = std::make_unique<Shared>();
    return *s;
}

QString registry_dir() {
#ifdef ORVA_TEST_PEER_DIR
    return QStringLiteral(ORVA_TEST_PEER_DIR);
#else
    return {};
#endif
}

std::mutex& shared_mutex() {
    static std::mutex m;
    return m;
}

bool openssl(const QStringList& args, const QString& dir) {
    QString out;
    QStringList full;
    // With dir "/tmp/x" the argument "%D/ca.key" becomes "/tmp/x/ca.key". The copy is needed
    // because replace changes the string in place.
    for (const QString& a : args) full << QString(a).replace("%D", dir);
    return run("openssl", full, &out);
}

void make_certs(Shared& s) {
    if (s.certs_made) return;
    // Set before the work, so a failed attempt is not repeated for every peer.
    s.certs_made = true;
    const QString d = s.dir.path();
    QFile ext(d + "/server.ext");
    if (!ext.open(QIODevice::WriteOnly)) return;
    ext.write("basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // The order matters: the last command signs the server request with the CA key made by the
    // first. The chain stops at the first failure.
    const bool ok =
        openssl(QStringList{"req", "-x509"} + ec +
                    QStringList{"-keyout", "%D/ca.key", "-out", "%D/ca.pem", "-days", "2", "-subj",
                                "/CN=ORVA Test CA"},
                d) &&
        openssl(QStringList{"req", "-x509"} + ec +
                    QStringList{"-keyout", "%D/other.key", "-out", "%D/other.pem", "-days", "2",
                                "-subj", "/CN=ORVA Other CA"},
                d) &&
        openssl(QStringList{"req"} + ec +
                    QStringList{"-keyout", "%D/server.key", "-out", "%D/server.csr", "-subj",
                                "/CN=localhost"},
                d) &&
        openssl({"x509", "-req", "-in", "%D/server.csr", "-CA", "%D/ca.pem", "-CAkey", "%D/ca.key",
                 "-CAcreateserial", "-out", "%D/server.pem", "-days", "2", "-extfile",
                 "%D/server.ext"},
                d);
    if (!ok) return;
    // Paths are set only after all four commands succeeded, so a non-empty `ca` means that the
    // server certificate and key exist too.
    s.ca = (d + "/ca.pem").toStdString();
    s.other_ca = (d + "/other.pem").toStdString();
    s.server_cert = (d + "/server.pem").toStdString();
    s.server_key = (d + "/server.key").toStdString();
}

void make_template(Shared& s) {
    // Either outcome is remembered: a template is reused, and an error is reported again without a
    // new attempt.
    if (!s.template_dir.empty() || !s.template_error.empty()) return;
    // Temporary tables of the bootstrap go to a folder of our own, away from other servers.
    const QString tmp = s.dir.path() + "/tmp";
    QDir().mkpath(tmp);
    QString out;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The second attempt gets its own folder, "template2", so leftovers of the first cannot
        // disturb it.
        const QString dir = s.dir.path() + "/template" + QString::number(attempt);
        QStringList args = {"--no-defaults", "--datadir=" + dir, "--tmpdir=" + tmp,
                            "--auth-root-authentication-method=normal", "--skip-test-db",
                            "--skip-name-resolve", "--innodb-log-file-size=8M"};
        if (is_root()) args << "--user=root";
        if (run(tool("mariadb-install-db"), args, &out)) {
            s.template_dir = dir.toStdString();
            return;
        }
    }
    // Keeps the last 2000 characters of the second attempt's output.
    s.template_error = "mariadb-install-db failed: " + out.right(2000).toStdString();
}

bool greeting_on(int port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    if (!socket.waitForConnected(500)) return false;
    // In the MySQL protocol the server speaks first, so bytes arriving without a request show that
    // it is serving connections, not merely that the port is open.
    return socket.waitForReadyRead(2000) && socket.bytesAvailable() > 0;
}

int free_port() {
    // The system picks the port, and the probe gives it up on return so that mariadbd can bind it.
    // 0 means failure.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

}  // namespace

void MariaDbPeer::prepare() {
    std::lock_guard<std::mutex> lock(shared_mutex());
    make_certs(shared());
    make_template(shared());
}

bool MariaDbPeer::available() {
    // The mariadb client is required as well, because the constructor already needs it for sql().
    return !tool("mariadbd").isEmpty() && !tool("mariadb-install-db").isEmpty() &&
           !tool("mariadb").isEmpty();
}

std::string MariaDbPeer::ca_file() {
    std::lock_guard<std::mutex> lock(shared_mutex());
    make_certs(shared());
    return shared().ca;
}

std::string MariaDbPeer::other_ca_file() {
    std::lock_guard<std::mutex> lock(shared_mutex());
    make_certs(shared());
    return shared().other_ca;
}

MariaDbPeer::MariaDbPeer(Options options) : options_(options) {
    if (!available()) {
        error_ = "mariadbd, mariadb-install-db or mariadb not found (install mariadb-server)";
        return;
    }
    if (!install()) return;
    if (!start()) return;
    try {
        sql("CREATE DATABASE IF NOT EXISTS `" + database() + "` CHARACTER SET utf8mb4;"
            "CREATE USER '" + user() + "'@'127.0.0.1' IDENTIFIED BY '" + password() + "';"
            "GRANT ALL PRIVILEGES ON *.* TO '" + user() + "'@'127.0.0.1';");
    } catch (const std::exception& e) {
        error_ = e.what();
        // Ends the server so that running() is false whenever this setup failed; stop() leaves
        // error_ as it is.
        stop();
    }
}

// The server has to end before temp_ is destroyed, since that removes the data folder it is using.
MariaDbPeer::~MariaDbPeer() { stop(); }

bool MariaDbPeer::install() {
    std::string template_dir;
    {
        // The lock is held while the shared files are made, so peers built at the same time do not
        // make them twice. The path is copied out and the lock released before the slower folder
        // copy.
        std::lock_guard<std::mutex> lock(shared_mutex());
        Shared& s = shared();
        if (options_.tls) {
            make_certs(s);
            if (s.ca.empty()) {
                error_ = "openssl could not make the test certificates";
                return false;
            }
        }
        make_template(s);
        if (s.template_dir.empty()) {
            error_ = s.template_error;
            return false;
        }
        template_dir = s.template_dir;
    }
    temp_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/orva_mdb_XXXXXX");
    if (!temp_->isValid()) {
        error_ = "no temporary folder";
        return false;
    }
    dir_ = temp_->path().toStdString();
    datadir_ = dir_ + "/data";
    socket_ = dir_ + "/mysqld.sock";
    pid_file_ = dir_ + "/mysqld.pid";
    std::error_code ec;
    // The template was never started, so no server holds its files open and every copy begins from
    // the same state. The error code form reports a failure without throwing.
    fs::copy(template_dir, datadir_, fs::copy_options::recursive, ec);
    if (ec) {
        error_ = "copy of the data folder failed: " + ec.message();
        return false;
    }
    // Chosen once per peer and kept in port_, which lets a restart come back where clients expect
    // it.
    port_ = free_port();
    return port_ != 0;
}

bool MariaDbPeer::running() const {
    return process_ && process_->state() == QProcess::Running;
}

bool MariaDbPeer::start() {
    if (running()) return true;
    // --no-defaults must come first; it keeps the machine's own configuration out. Socket, pid
    // file, logs and temporary files all lie in this peer's folder, so several servers can run
    // side by side.
    QStringList args = {"--no-defaults",
                        "--datadir=" + QString::fromStdString(datadir_),
                        "--port=" + QString::number(port_),
                        "--bind-address=127.0.0.1",
                        "--socket=" + QString::fromStdString(socket_),
                        "--pid-file=" + QString::fromStdString(pid_file_),
                        "--log-error=" + QString::fromStdString(dir_ + "/error.log"),
                        "--tmpdir=" + QString::fromStdString(dir_),
                        "--skip-name-resolve",
                        "--skip-log-bin",
                        "--performance-schema=OFF",
                        "--innodb-buffer-pool-size=32M",
                        "--innodb-log-file-size=8M",
                        "--innodb-flush-log-at-trx-commit=2",
                        "--loose-innodb-use-native-aio=0",
                        "--max-allowed-packet=16M"};
    // mariadbd refuses to run as root unless it is told so explicitly.
    if (is_root()) args << "--user=root";
    if (options_.tls) {
        std::lock_guard<std::mutex> lock(shared_mutex());
        const Shared& s = shared();
        args << "--ssl-ca=" + QString::fromStdString(s.ca)
             << "--ssl-cert=" + QString::fromStdString(s.server_cert)
             << "--ssl-key=" + QString::fromStdString(s.server_key);
    } else {
        args << "--skip-ssl";
    }
    process_ = std::make_unique<QProcess>();
    // The signal follows the starting thread, not the whole process: a peer started on a
    // short-lived thread loses its server when that thread ends.
    process_->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited value is dropped first, so the server carries the variable only when this build
    // has a registry folder.
    env.remove("ORVA_TEST_PEER_DIR");
    if (!registry_dir().isEmpty()) env.insert("ORVA_TEST_PEER_DIR", registry_dir());
    process_->setProcessEnvironment(env);
    // Both streams go to files or the null device, so no pipe can fill up and block the server.
    process_->setStandardOutputFile(QProcess::nullDevice());
    process_->setStandardErrorFile(QString::fromStdString(dir_ + "/stderr.log"));
    process_->start(tool("mariadbd"), args);
    if (!process_->waitForStarted(10000)) {
        error_ = "mariadbd did not start: " + process_->errorString().toStdString();
        process_.reset();
        return false;
    }
    // Kept in a member because stop() needs it for the registry file after process_ is gone.
    registered_pid_ = process_->processId();
    if (!registry_dir().isEmpty() && registered_pid_ > 0) {
        QDir().mkpath(registry_dir());
        // The file is named after the pid and holds the peer's folder: pid 4321 gives a file
        // "4321".
        QFile f(registry_dir() + "/" + QString::number(registered_pid_));
        if (f.open(QIODevice::WriteOnly)) f.write(QByteArray::fromStdString(dir_) + "\n");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (process_->state() != QProcess::Running) break;
        // Both signs are needed: the pid file comes from this server, while a greeting alone could
        // come from another program on the port. The cheap file check runs first and spares
        // connection attempts during startup.
        if (QFile::exists(QString::fromStdString(pid_file_)) && greeting_on(port_)) return true;
        QThread::msleep(50);
    }
    QFile log(QString::fromStdString(dir_ + "/error.log"));
    // The end of the log usually names the cause; 1500 bytes keep the message short.
    const QByteArray tail = log.open(QIODevice::ReadOnly) ? log.readAll().right(1500) : QByteArray();
    error_ = "mariadbd is not ready on port " + std::to_string(port_) + ": " + tail.toStdString();
    stop();
    return false;
}

// Does nothing without a process, so it may be called repeatedly and again by the destructor.
void MariaDbPeer::stop() {
    if (!process_) return;
    qint64 pid = 0;
    QFile pf(QString::fromStdString(pid_file_));
    if (pf.open(QIODevice::ReadOnly)) pid = pf.readAll().trimmed().toLongLong();
    // The pid from the file counts only when it is our own child's. A missing, unreadable or stale
    // file falls back to the child's pid, so the signal cannot reach a foreign process.
    if (pid <= 0 || pid != process_->processId()) pid = process_->processId();
    // SIGTERM lets the server shut down in order and flush its data for a later start(). Only
    // after 30 seconds is it killed outright.
    if (process_->state() == QProcess::Running && pid > 0) {
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (!process_->waitForFinished(30000)) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            process_->waitForFinished(10000);
        }
    }
    process_.reset();
    // start() takes this file as a sign of readiness, so one left behind would count too early at
    // the next start.
    QFile::remove(QString::fromStdString(pid_file_));
    if (!registry_dir().isEmpty() && registered_pid_ > 0)
        QFile::remove(registry_dir() + "/" + QString::number(registered_pid_));
    registered_pid_ = 0;
}

// Works only while the server runs, because the client connects through its socket. Several
// statements may be joined with semicolons; the client stops at the first error, and those before
// it stay in effect. The call is given up after 60 seconds.
std::string MariaDbPeer::sql(const std::string& statements) const {
    QString out;
    if (!run(tool("mariadb"),
             {"--no-defaults", "--socket=" + QString::fromStdString(socket_), "--user=root",
              "--batch", "--skip-column-names", "--default-character-set=utf8mb4",
              "--execute=" + QString::fromStdString(statements)},
             &out, {}, 60000))
        throw orva::Error("mariadb: " + out.toStdString());
    return out.toStdString();
}

}  // namespace orva::test
