/*
 * Builds the function that a device task runs to test a connection. It waits if asked to, connects
 * through a temporary manager, and turns success, cancellation and exceptions alike into a
 * ConnectionTestAnswer, so the receiver has a single result type to handle.
 */
#include "comm/ui/connection_test_task.h"

#include <QElapsedTimer>

#include <chrono>
#include <exception>
#include <thread>
#include <utility>

#include "comm/communication_manager.h"

namespace orva {

DeviceTask::Job connection_test_job(DeviceConfig device, const DriverRegistry* registry, int pause_ms) {
    return [device = std::move(device), registry, pause_ms](DeviceTaskControl& control) -> std::any {
        ConnectionTestAnswer answer;
        try {
            QElapsedTimer clock;
            clock.start();
            // Waits in steps of 5 ms so that a cancel is noticed soon, even in a long pause.
            while (clock.elapsed() < pause_ms && !control.cancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (control.cancelled()) {
                answer.message = QStringLiteral("Prueba cancelada.");
                return answer;
            }
            CommunicationManager local(nullptr, CommunicationManager::DeviceSource{});
            if (registry) local.set_driver_registry(registry);
            // The driver runs on this thread, so its settings hook calls back directly.
            QObject::connect(&local, &CommunicationManager::device_params_changed, &local,
                             [&answer](const QString&, const Json& params) { answer.learned = params; },
                             Qt::DirectConnection);
            // The cancel flag is not looked at after this point, so a started test runs to its own
            // end.
            const ConnectionTest result = local.test_device(device);
            answer.ok = result.ok;
            answer.message = QString::fromStdString(result.message);
            if (result.info.is_object()) answer.info = result.info;
        } catch (const std::exception& error) {
            // Parameters already reported through the hook stay in answer.learned, even though the
            // test itself failed.
            answer.ok = false;
            answer.message = QString::fromUtf8(error.what());
            answer.info = Json::object();
        } catch (...) {
            answer.ok = false;
            answer.message = QStringLiteral("Error inesperado.");
            answer.info = Json::object();
        }
        return answer;
    };
}

}  // namespace orva
