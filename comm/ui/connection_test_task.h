// A device connection test as a DeviceTask job: it runs CommunicationManager::test_device on
// a copy of the device record (with a manager of its own, so nothing of the caller's is
// touched from the task's thread) and hands back the answer with the settings the driver
// learned. A caller that gives up destroys its task; the job ends when the driver's own
// time-outs let it.
#pragma once
#include <QString>

#include "comm/model/device_config.h"
#include "comm/ui/device_task.h"
#include "core/base/json.h"

namespace orva {

class DriverRegistry;

// The job's result (held by the task's std::any).
struct ConnectionTestAnswer {
    bool ok = false;
    QString message;
    Json info = Json::object();  // connection information
    Json learned;                // the params the driver changed (null: none)
};

// `registry` must outlive the job (the process registry does); the job waits `pause_ms`
// (cut short by a cancel) before it connects. Never throws: a failure is an answer.
DeviceTask::Job connection_test_job(DeviceConfig device, const DriverRegistry* registry, int pause_ms = 0);

}  // namespace orva
