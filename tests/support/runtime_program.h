// Running the real runtime program from a test: a child process that the test always ends,
// a wait for a condition with events processed, JSON files read as they are now, and the
// processes of one program that run on one data root (a detached relaunch is nobody's
// child, so tests find it by its program and PROGRAMDATA and end it by pid).
#pragma once
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "tests/support/die_with_test.h"
#include <QThread>

#include <signal.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/json.h"

namespace orva::test {

inline std::string read_text(const std::string& path) { return read_file_bytes(path).value_or(std::string()); }

inline bool wait_until(const std::function<bool()>& done, int timeout_ms = 30000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(40);
    }
    return true;
}

// The file's JSON, or null when it is missing or not JSON.
inline Json json_file(const std::string& path) {
    const auto bytes = read_file_bytes(path);
    if (!bytes) return nullptr;
    try {
        return parse_json(*bytes);
    } catch (...) {
        return nullptr;
    }
}

// A process of the test, always ended by it.
class Child {
public:
    Child() = default;
    ~Child() { end(); }
    void start(const QString& program, const QStringList& args, const std::vector<std::pair<QString, QString>>& env = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("ORVA_TEST_AUTOACCEPT_DIALOGS"), QStringLiteral("1"));
        for (const auto& [name, value] : env) environment.insert(name, value);
        process.setProcessEnvironment(environment);
        die_with_test(process);
        process.start(program, args);
        if (!process.waitForStarted(10000)) throw std::runtime_error("not started: " + program.toStdString());
    }
    bool running() const { return process.state() != QProcess::NotRunning; }
    long long pid() const { return process.processId(); }
    void end() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    QProcess process;
};

// Whether the pid runs and is not a zombie waiting for a parent that is not the test.
inline bool pid_runs(long long pid) {
    if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close < 0 || close + 2 >= text.size() || text.at(close + 2) != 'Z';
}

// Running processes of `program` whose PROGRAMDATA is `data_root`.
inline std::vector<long long> program_pids_on_root(const std::string& program, const std::string& data_root) {
    std::vector<long long> out;
    const QString exe = QFileInfo(QString::fromStdString(program)).canonicalFilePath();
    const QByteArray wanted = QByteArray("PROGRAMDATA=") + QByteArray::fromStdString(data_root);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const long long pid = entry.toLongLong(&number);
        if (!number || !pid_runs(pid)) continue;
        if (QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != exe) continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
        if (!environ.open(QIODevice::ReadOnly)) continue;
        if (environ.readAll().split('\0').contains(wanted)) out.push_back(pid);
    }
    return out;
}

// Ends a process that is not the test's child: SIGTERM, then SIGKILL after 5 s.
inline void end_pid(long long pid) {
    if (!pid_runs(pid)) return;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (wait_until([&] { return !pid_runs(pid); }, 5000)) return;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    wait_until([&] { return !pid_runs(pid); }, 5000);
}

// Ends, when it goes, every process of the program still running on the data root.
class ProgramReaper {
public:
    ProgramReaper(std::string program, std::string data_root)
        : program_(std::move(program)), root_(std::move(data_root)) {}
    ~ProgramReaper() {
        for (long long pid : program_pids_on_root(program_, root_)) end_pid(pid);
    }
    ProgramReaper(const ProgramReaper&) = delete;
    ProgramReaper& operator=(const ProgramReaper&) = delete;

private:
    std::string program_;
    std::string root_;
};

}  // namespace orva::test
