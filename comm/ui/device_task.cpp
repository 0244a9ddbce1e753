/*
 * Runs each job on its own QThread and sends progress and outcome back as queued calls on the
 * DeviceTask. The two sides share one DeviceTaskControl, held by shared_ptr, so the worker can
 * finish after the task is destroyed. Its mutex guards the receiver pointer and the abort hook,
 * while the cancel and done flags are atomics. A global list of weak references lets cancel_all
 * reach running jobs, and a global counter tells wait_idle when they have ended.
 */
#include "comm/ui/device_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace orva {
namespace {

constexpr int QUIT_WAIT_MS = 3000;

std::atomic<int> g_running{0};
std::mutex g_live_mutex;
std::vector<std::weak_ptr<DeviceTaskControl>> g_live;

// Drops expired entries while adding the new one, so the list does not grow with every task ever
// started. Weak references keep it from prolonging a control's life.
void remember(const std::shared_ptr<DeviceTaskControl>& control) {
    std::lock_guard<std::mutex> lock(g_live_mutex);
    std::vector<std::weak_ptr<DeviceTaskControl>> kept;
    for (auto& entry : g_live)
        if (!entry.expired()) kept.push_back(entry);
    kept.push_back(control);
    g_live.swap(kept);
}

}  // namespace

void DeviceTaskControl::progress(double fraction, const QString& message) {
    post([fraction, message](DeviceTask* task) {
        if (task->on_progress) task->on_progress(fraction, message);
    });
}

void DeviceTaskControl::set_abort(std::function<void()> abort) {
    std::lock_guard<std::mutex> lock(mutex_);
    abort_ = std::move(abort);
    // Covers a cancel that came before the hook was set. Since cancel() raises the flag before
    // locking, one of the two sides always sees the other; both may call the hook, so it must
    // tolerate a repeat. It runs under mutex_ and must not call progress() or set_abort(), which
    // would deadlock.
    if (abort_ && cancel_.load()) abort_();
}

void DeviceTaskControl::cancel() {
    cancel_.store(true);
    std::lock_guard<std::mutex> lock(mutex_);
    if (abort_) abort_();
}

void DeviceTaskControl::post(std::function<void(DeviceTask*)> call) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!receiver_) return;
    // The receiver cannot go while the lock is held; once posted, a deleted receiver
    // drops the call.
    DeviceTask* task = receiver_;
    QMetaObject::invokeMethod(task, [task, call = std::move(call)] { call(task); }, Qt::QueuedConnection);
}

DeviceTask::DeviceTask(QString thread_name, Job job, QObject* parent)
    : QObject(parent), thread_name_(std::move(thread_name)), job_(std::move(job)),
      control_(std::make_shared<DeviceTaskControl>()) {
    control_->receiver_ = this;
}

DeviceTask::~DeviceTask() {
    std::lock_guard<std::mutex> lock(control_->mutex_);
    control_->receiver_ = nullptr;
}

void DeviceTask::start() {
    if (started_) return;
    started_ = true;
    if (auto* app = QCoreApplication::instance()) {
        static bool hooked = false;
        if (!hooked) {
            hooked = true;
            QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { DeviceTask::cancel_all(QUIT_WAIT_MS); });
        }
    }
    remember(control_);
    // The thread captures copies of the control and job, never `this`, because the task may be
    // deleted first.
    std::shared_ptr<DeviceTaskControl> control = control_;
    Job job = job_;
    ++g_running;
    QThread* thread = QThread::create([control, job] {
        std::any result;
        QString error;
        bool ok = false;
        try {
            result = job(*control);
            ok = true;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("Error inesperado.");
        }
        // Waits for a hook call in progress and releases what the hook captured before the outcome
        // is decided.
        control->set_abort(nullptr);
        const bool cancelled = control->cancelled();
        // A job that returns normally after a cancel still counts as failed: on_failed gets an
        // empty error and cancelled = true.
        if (ok && !cancelled) {
            control->post([result](DeviceTask* task) {
                task->ended_ = true;
                if (task->on_finished) task->on_finished(result);
            });
        } else {
            control->post([error, cancelled](DeviceTask* task) {
                task->ended_ = true;
                if (task->on_failed) task->on_failed(error, cancelled);
            });
        }
        control->done_.store(true);
        --g_running;
    });
    thread->setObjectName(thread_name_);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void DeviceTask::cancel() {
    if (busy()) control_->cancel();
}

bool DeviceTask::cancel_and_wait(int timeout_ms) {
    if (!started_) return true;
    control_->cancel();
    QElapsedTimer clock;
    clock.start();
    // Blocks without processing events, so on true the outcome is still queued and busy() can
    // remain true.
    while (!control_->done_.load()) {
        if (clock.elapsed() >= timeout_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool DeviceTask::cancel_all(int timeout_ms) {
    {
        std::lock_guard<std::mutex> lock(g_live_mutex);
        for (auto& entry : g_live)
            if (auto control = entry.lock()) control->cancel();
    }
    return wait_idle(timeout_ms);
}

int DeviceTask::running() { return g_running.load(); }

bool DeviceTask::wait_idle(int timeout_ms) {
    QElapsedTimer clock;
    clock.start();
    while (g_running.load() > 0) {
        if (clock.elapsed() >= timeout_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace orva
