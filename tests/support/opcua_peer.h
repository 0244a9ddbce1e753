// The node-opcua test server (tests/peers/opcua/server.mjs) as a child process on 127.0.0.1,
// for the OPC UA client, driver and Kepware tests and the benchmark. start(0) picks a free
// port; kill() and start(port()) restart it on the same port. Header-only so that the
// benchmarks can use it without the test support library.
#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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
        const QString log = dir_.path() + "/server" + QString::number(++starts_) + ".log";
        process_ = std::make_unique<QProcess>();
        process_->setWorkingDirectory(folder);
        process_->setStandardOutputFile(log);
        process_->setStandardErrorFile(log + ".err");
        QStringList args{folder + "/server.mjs", "--port", QString::number(port), "--user", kUser,
                         "--password", kPassword, "--pki", dir_.path() + "/pki"};
        for (const auto& a : extra_) args << QString::fromStdString(a);
        process_->start(node, args);
        if (!process_->waitForStarted(5000)) return fail("node did not start");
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
        err.open(QIODevice::ReadOnly);
        fail("server did not become ready: " + err.readAll().right(2000).toStdString());
        kill();
        return false;
    }

    void kill() {
        if (!process_) return;
        if (process_->state() != QProcess::NotRunning) {
            process_->kill();
            process_->waitForFinished(5000);
        }
        process_.reset();
    }

    bool running() const { return process_ && process_->state() == QProcess::Running; }
    int port() const { return port_; }
    std::string endpoint() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
    const std::string& error() const { return error_; }

private:
    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }

    std::vector<std::string> extra_;
    std::unique_ptr<QProcess> process_;
    QTemporaryDir dir_;
    int port_ = 0;
    int starts_ = 0;
    std::string error_;
};

}  // namespace orva::test
