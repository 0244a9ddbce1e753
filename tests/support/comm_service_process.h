// The real communication service program as a test peer: started with "--project" and a
// port (0 picks one; the port it took is read from its heartbeat file in the test's data
// root), ended by its own pid (SIGKILL for a crash, SIGTERM for an orderly stop). The
// program path comes from the test target (ORVA_COMM_SERVICE).
#pragma once
#include <QProcess>

#include "tests/support/die_with_test.h"
#include <QString>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/base/json.h"
#include "runtime/model/data_folders.h"
#include "runtime/model/deployment.h"

namespace orva::test {

class CommServiceProcess {
public:
    explicit CommServiceProcess(std::string program) : program_(std::move(program)) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        die_with_test(process_);
    }
    ~CommServiceProcess() { kill(); }
    CommServiceProcess(const CommServiceProcess&) = delete;
    CommServiceProcess& operator=(const CommServiceProcess&) = delete;

    // Starts the program on the project and waits for its heartbeat naming a port (the
    // previous heartbeat file is removed first); the port, or 0 when none appeared.
    int start(const std::string& project_path, int port, int timeout_ms = 15000) {
        std::error_code ignored;
        std::filesystem::remove(service_heartbeat_file(), ignored);
        process_.start(QString::fromStdString(program_),
                       {"--project", QString::fromStdString(project_path), "--port", QString::number(port)});
        if (!process_.waitForStarted(5000)) return 0;
        for (int waited = 0; waited < timeout_ms; waited += 25) {
            const Json beat = load_json(service_heartbeat_file(), Json::object());
            if (beat.is_object() && beat.value("port", 0) > 0)
                return beat["port"].get<int>();
            if (process_.state() == QProcess::NotRunning) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return 0;
    }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return process_.processId(); }
    std::string output() { return process_.readAll().toStdString(); }

    // SIGKILL and reap: a crash.
    void kill() {
        if (process_.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
        process_.waitForFinished(5000);
    }
    // SIGTERM and wait: an orderly stop; true when it ended in time.
    bool terminate(int timeout_ms = 5000) {
        if (process_.state() == QProcess::NotRunning) return true;
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        return process_.waitForFinished(timeout_ms);
    }
    // SIGSTOP / SIGCONT: a frozen service with its sockets open.
    void freeze() { ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP); }
    void thaw() { ::kill(static_cast<pid_t>(process_.processId()), SIGCONT); }

private:
    std::string program_;
    QProcess process_;
};

}  // namespace orva::test
