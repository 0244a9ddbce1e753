#include "comm/ui/connection_test_task.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "comm/communication_manager.h"

namespace orva {
namespace {

std::atomic<int> g_running{0};

}  // namespace

ConnectionTestWorker::ConnectionTestWorker(DeviceConfig device, const DriverRegistry* registry, int pause_ms)
    : device_(std::move(device)), registry_(registry), pause_ms_(pause_ms) {}

void ConnectionTestWorker::run() {
    bool ok = false;
    QString message;
    Json info = Json::object();
    Json learned;
    try {
        if (pause_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
        CommunicationManager local(nullptr, CommunicationManager::DeviceSource{});
        if (registry_) local.set_driver_registry(registry_);
        // The driver runs on this thread, so its settings hook calls back directly.
        QObject::connect(&local, &CommunicationManager::device_params_changed, &local,
                         [&learned](const QString&, const Json& params) { learned = params; },
                         Qt::DirectConnection);
        const ConnectionTest result = local.test_device(device_);
        ok = result.ok;
        message = QString::fromStdString(result.message);
        info = result.info.is_object() ? result.info : Json::object();
    } catch (const std::exception& error) {
        ok = false;
        message = QString::fromUtf8(error.what());
        info = Json::object();
    } catch (...) {
        ok = false;
        message = QStringLiteral("Error inesperado.");
    }
    Q_EMIT done(ok, message, info, learned);
    --g_running;
    thread()->quit();
}

ConnectionTestTask::ConnectionTestTask(DeviceConfig device, const DriverRegistry* registry, int pause_ms)
    : device_(std::move(device)), registry_(registry), pause_ms_(pause_ms) {}

ConnectionTestTask::~ConnectionTestTask() { abandon(); }

void ConnectionTestTask::start() {
    if (started_) return;
    started_ = true;
    auto* thread = new QThread;
    auto* worker = new ConnectionTestWorker(device_, registry_, pause_ms_);
    worker->moveToThread(thread);
    connect(thread, &QThread::started, worker, &ConnectionTestWorker::run);
    connect(worker, &ConnectionTestWorker::done, this, &ConnectionTestTask::finished, Qt::QueuedConnection);
    connect(thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    ++g_running;
    thread->start();
}

void ConnectionTestTask::abandon() {
    // The worker may be gone already (deleted on its thread): only this side is cut, so a
    // late answer is relayed to nobody.
    disconnect(this, nullptr, nullptr, nullptr);
}

int ConnectionTestTask::running() { return g_running.load(); }

bool ConnectionTestTask::wait_idle(int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (g_running.load() > 0) {
        if (clock.elapsed() >= timeout_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace orva
