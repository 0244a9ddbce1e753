// The node-opcua test server (tests/peers/opcua/server.mjs) as a child process on 127.0.0.1,
// for the OPC UA client, driver and Kepware tests and the benchmark. start(0) picks a free
// port; kill() and start(port()) restart it on the same port. Header-only so that the
// benchmarks can use it without the test support library.
//
// The fixture owns its process: the destructor ends it and removes its folder (logs, pki
// with the server's private key), and the child gets SIGKILL when the thread that started
// it ends (PR_SET_PDEATHSIG), so a crashed test leaves no server behind. The user name and
// password reach the server in its environment, never on its command line.
//
// In the test executables ORVA_TEST_PEER_DIR names a folder of the build tree: each running
// peer has a file there named after its pid (holding the peer's folder), and carries
// ORVA_TEST_PEER_DIR=<that folder> in its environment, so the fixture-cleanup check
// (tests/check_peers.sh) can tell this build's peers from any other node process.
#pragma once
#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace orva::test {

class OpcUaPeer {
public:
    static constexpr const char* kUser = "operador";
    static constexpr const char* kPassword = "Prueba-7f3c";

    explicit OpcUaPeer(std::vector<std::string> extra_args = {}) : extra_(std::move(extra_args)) {}
    ~OpcUaPeer() { kill(); }
    OpcUaPeer(const OpcUaPeer&) = delete;
    OpcUaPeer& operator=(const OpcUaPeer&) = delete;

    // Waits for the server's "ready port=N" line; false (reason in error()) when it did not
    // come up within 30 s.
    bool start(int port = 0) {
        kill();
        error_.clear();
        const QString node = QStandardPaths::findExecutable("node");
        const QString folder = QString(ORVA_SOURCE_ROOT) + "/tests/peers/opcua";
        if (node.isEmpty()) return fail("node not found");
        if (!QFile::exists(folder + "/node_modules/node-opcua"))
            return fail("node-opcua not installed (run scripts/bootstrap.sh)");
        if (!dir_.isValid()) return fail("no temporary folder");
        const QString log = dir_.path() + "/server" + QString::number(++starts_) + ".log";
        process_ = std::make_unique<QProcess>();
        process_->setWorkingDirectory(folder);
        process_->setStandardOutputFile(log);
        process_->setStandardErrorFile(log + ".err");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ORVA_OPCUA_PEER_USER", kUser);
        env.insert("ORVA_OPCUA_PEER_PASSWORD", kPassword);
        env.remove("ORVA_TEST_PEER_DIR");
        if (!registry_dir().isEmpty()) env.insert("ORVA_TEST_PEER_DIR", registry_dir());
        process_->setProcessEnvironment(env);
        const pid_t parent = getpid();
        process_->setChildProcessModifier([parent] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(1);  // the parent already went
        });
        QStringList args{folder + "/server.mjs", "--port", QString::number(port), "--pki", dir_.path() + "/pki"};
        for (const auto& a : extra_) args << QString::fromStdString(a);
        process_->start(node, args);
        if (!process_->waitForStarted(5000)) return fail("node did not start");
        register_pid();
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 30000) {
            QFile f(log);
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray text = f.readAll();
                const int at = text.indexOf("ready port=");
                if (at >= 0 && text.indexOf('\n', at) > at) {
                    port_ = text.mid(at + 11, text.indexOf('\n', at) - at - 11).trimmed().toInt();
                    return port_ > 0;
                }
            }
            if (process_->state() == QProcess::NotRunning) break;
            process_->waitForFinished(50);
        }
        QFile err(log + ".err");
        if (err.open(QIODevice::ReadOnly)) fail("server did not become ready: " + err.readAll().right(2000).toStdString());
        else fail("server did not become ready");
        kill();
        return false;
    }

    // Ends the server (also a stopped one) and waits for it.
    void kill() {
        if (!process_) return;
        if (process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(5000);
        }
        unregister_pid();
        process_.reset();
    }

    bool running() const { return process_ && process_->state() == QProcess::Running; }
    // The server's process id, or 0.
    qint64 pid() const { return process_ ? process_->processId() : 0; }
    int port() const { return port_; }
    std::string endpoint() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
    const std::string& error() const { return error_; }

private:
    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }
    static QString registry_dir() {
#ifdef ORVA_TEST_PEER_DIR
        return QStringLiteral(ORVA_TEST_PEER_DIR);
#else
        return {};
#endif
    }
    void register_pid() {
        const QString dir = registry_dir();
        registered_pid_ = process_->processId();
        if (dir.isEmpty() || registered_pid_ <= 0) return;
        QDir().mkpath(dir);
        QFile f(dir + "/" + QString::number(registered_pid_));
        if (f.open(QIODevice::WriteOnly)) f.write(dir_.path().toUtf8() + "\n");  // the peer's folder
    }
    void unregister_pid() {
        const QString dir = registry_dir();
        if (!dir.isEmpty() && registered_pid_ > 0) QFile::remove(dir + "/" + QString::number(registered_pid_));
        registered_pid_ = 0;
    }

    std::vector<std::string> extra_;
    std::unique_ptr<QProcess> process_;
    QTemporaryDir dir_;
    qint64 registered_pid_ = 0;
    int port_ = 0;
    int starts_ = 0;
    std::string error_;
};

}  // namespace orva::test
