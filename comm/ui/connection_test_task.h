// A device connection test off the GUI thread: a worker QObject on a QThread of its own runs
// CommunicationManager::test_device on a copy of the device record (with a manager of its
// own, so nothing of the caller's is touched from the worker) and hands the answer and the
// settings the driver learned to the GUI thread by a queued signal. A caller that gave up
// just disconnects; the thread ends when the driver's own time-outs let it and then deletes
// itself.
#pragma once
#include <QObject>
#include <QString>

#include "comm/model/device_config.h"
#include "core/base/json.h"

namespace orva {

class DriverRegistry;

// The worker side: lives on the test's thread, runs the test once, emits `done`.
class ConnectionTestWorker : public QObject {
    Q_OBJECT
public:
    ConnectionTestWorker(DeviceConfig device, const DriverRegistry* registry, int pause_ms);

public Q_SLOTS:
    void run();

Q_SIGNALS:
    void done(bool ok, const QString& message, const orva::Json& info, const orva::Json& learned);

private:
    DeviceConfig device_;
    const DriverRegistry* registry_;
    int pause_ms_;
};

class ConnectionTestTask : public QObject {
    Q_OBJECT
public:
    // `registry` must outlive the task (the process registry does); the worker waits
    // `pause_ms` before it connects.
    ConnectionTestTask(DeviceConfig device, const DriverRegistry* registry, int pause_ms = 0);
    ~ConnectionTestTask() override;

    // Starts the worker; `finished` arrives once, queued, on the thread that called start.
    void start();
    // Gives the answer up: `finished` is not emitted any more.
    void abandon();

    // Tests still running in this process (abandoned ones included).
    static int running();
    // Waits until no test runs or `timeout_ms` passed; true when none runs.
    static bool wait_idle(int timeout_ms);

Q_SIGNALS:
    // ok, message, connection information, the params the driver changed (null: none).
    void finished(bool ok, const QString& message, const orva::Json& info, const orva::Json& learned);

private:
    DeviceConfig device_;
    const DriverRegistry* registry_;
    int pause_ms_ = 0;
    bool started_ = false;
};

}  // namespace orva
