// A device job off the GUI thread (browse, scan, catalogue read): it runs once on a thread of
// its own with a shared cancel flag and hands its progress and outcome to the GUI thread as
// queued calls. A task destroyed while its job runs only cuts the delivery; the job ends on
// its own and its thread deletes itself. At application quit every running job is cancelled
// and waited for, up to 3 s.
#pragma once
#include <QObject>
#include <QString>

#include <any>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace orva {

class DeviceTask;

// What a job sees of its task: the cancel flag, progress, and the abort hook that a cancel
// from the GUI thread calls (for a driver's thread-safe request_abort).
class DeviceTaskControl {
public:
    bool cancelled() const { return cancel_.load(); }
    const std::atomic<bool>* cancel_flag() const { return &cancel_; }
    // Queued to the GUI thread; dropped when the task is gone.
    void progress(double fraction, const QString& message);
    // Set while the job uses something that can be aborted from another thread; clear it
    // (null) before that thing is destroyed. Called at once when already cancelled.
    void set_abort(std::function<void()> abort);

private:
    friend class DeviceTask;
    void cancel();
    void post(std::function<void(DeviceTask*)> call);

    std::atomic<bool> cancel_{false};
    std::atomic<bool> done_{false};
    std::mutex mutex_;
    std::function<void()> abort_;
    DeviceTask* receiver_ = nullptr;  // the task; null once it is gone
};

class DeviceTask : public QObject {
    Q_OBJECT
public:
    // Runs on the task's thread: returns the result or throws (the error's text fails it).
    using Job = std::function<std::any(DeviceTaskControl& control)>;

    DeviceTask(QString thread_name, Job job, QObject* parent = nullptr);
    ~DeviceTask() override;

    // All three run on the GUI thread, at most once each for finished/failed.
    std::function<void(double fraction, const QString& message)> on_progress;
    std::function<void(const std::any& result)> on_finished;
    // `cancelled`: the cancel flag was set when the job ended.
    std::function<void(const QString& error, bool cancelled)> on_failed;

    void start();
    bool busy() const { return started_ && !ended_; }
    // Sets the flag and calls the job's abort hook; the outcome still arrives.
    void cancel();
    // Cancels and waits up to `timeout_ms` for the job to end; true when it ended.
    bool cancel_and_wait(int timeout_ms);
    QString thread_name() const { return thread_name_; }

    // Cancels every running job (destroyed tasks' too) and waits up to `timeout_ms`; true
    // when none runs any more. What application quit does, with 3 s.
    static bool cancel_all(int timeout_ms);
    // Jobs still running in this process (those of destroyed tasks included).
    static int running();
    // Waits until no job runs or `timeout_ms` passed; true when none runs.
    static bool wait_idle(int timeout_ms);

private:
    friend class DeviceTaskControl;

    QString thread_name_;
    Job job_;
    std::shared_ptr<DeviceTaskControl> control_;
    bool started_ = false;
    bool ended_ = false;
};

}  // namespace orva
