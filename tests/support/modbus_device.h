// The device record of a Modbus TCP test server on 127.0.0.1, with quick poll, reconnect
// and time-out so that a test sees a lost or restored link within a fraction of a second.
#pragma once
#include <string>

#include "comm/model/device_config.h"
#include "core/base/json.h"

namespace orva::test {

inline DeviceConfig loopback_modbus_device(int port, int poll_ms = 50, int reconnect_ms = 100, double timeout_s = 0.2,
                                           const std::string& device_id = "DEV_MB") {
    DeviceConfig plc;
    plc.device_id = device_id;
    plc.driver = "MODBUS_TCP";
    plc.poll_ms = poll_ms;
    plc.reconnect_ms = reconnect_ms;
    plc.timeout_s = timeout_s;
    plc.params = Json{{"host", "127.0.0.1"}, {"port", port}, {"retries", 0}};
    return plc;
}

}  // namespace orva::test
