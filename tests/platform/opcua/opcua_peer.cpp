/*
 * Runs the node-opcua server as a child process and learns its port from the log that receives its
 * output. start() ends any earlier process, checks that node and its modules are present, launches
 * the server and polls the log; endpoint() is useful only once that has succeeded. One lazily
 * started instance serves the whole test binary and is deleted at gtest's global teardown.
 */
#include "tests/platform/opcua/opcua_peer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

namespace orva::test {
namespace {

OpcUaPeer* g_shared = nullptr;

class SharedPeerEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete g_shared;
        g_shared = nullptr;
    }
};
// gtest owns the environment; the constant exists so that registration runs during static
// initialization.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new SharedPeerEnvironment);

}  // namespace

OpcUaPeer::OpcUaPeer(std::vector<std::string> extra_args) : extra_(std::move(extra_args)) {}

OpcUaPeer::~OpcUaPeer() { kill(); }

OpcUaPeer& OpcUaPeer::shared() {
    if (!g_shared) {
        g_shared = new OpcUaPeer();
        // The result is dropped and a failed start is not retried here, so callers check running()
        // and error().
        g_shared->start();
    }
    return *g_shared;
}

bool OpcUaPeer::start(int port) {
    kill();
    error_.clear();
    const QString node = QStandardPaths::findExecutable("node");
    const QString folder = QString(ORVA_SOURCE_ROOT) + "/tests/peers/opcua";
    if (node.isEmpty()) {
        error_ = "node not found";
        return false;
    }
    if (!QFile::exists(folder + "/node_modules/node-opcua")) {
        error_ = "node-opcua not installed (run scripts/bootstrap.sh)";
        return false;
    }
    // A new log per start keeps an earlier run's ready line from being matched.
    const QString log = dir_.path() + "/server" + QString::number(++starts_) + ".log";
    process_ = std::make_unique<QProcess>();
    process_->setWorkingDirectory(folder);
    process_->setStandardOutputFile(log);
    process_->setStandardErrorFile(log + ".err");
    QStringList args{folder + "/server.mjs", "--port", QString::number(port), "--user", kUser,
                     "--password", kPassword, "--pki", dir_.path() + "/pki"};
    for (const auto& a : extra_) args << QString::fromStdString(a);
    process_->start(node, args);
    if (!process_->waitForStarted(5000)) {
        error_ = "node did not start";
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        QFile f(log);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray text = f.readAll();
            const int at = text.indexOf("ready port=");
            // Without the newline check, a half-written line could give 48 for port 4840.
            if (at >= 0 && text.indexOf('\n', at) > at) {
                port_ = text.mid(at + 11, text.indexOf('\n', at) - at - 11).trimmed().toInt();
                return port_ > 0;
            }
        }
        if (process_->state() == QProcess::NotRunning) break;
        // Serves as the pause between polls and updates the process state without an event loop.
        process_->waitForFinished(50);
    }
    QFile err(log + ".err");
    err.open(QIODevice::ReadOnly);
    error_ = "server did not become ready: " + err.readAll().right(2000).toStdString();
    kill();
    return false;
}

void OpcUaPeer::kill() {
    if (!process_) return;
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(5000);
    }
    process_.reset();
}

bool OpcUaPeer::running() const { return process_ && process_->state() == QProcess::Running; }

std::string OpcUaPeer::endpoint() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

}  // namespace orva::test
