// What the connector dialogs need of the receivers: writing a receiver kit and managing the
// loopback receiver of a connector. The default service forwards to receiver_kit.h and
// local_receiver.h; dialog tests substitute their own.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/base/json.h"
#include "stage4/local_receiver.h"

namespace orva {

class ReceiverService {
public:
    virtual ~ReceiverService() = default;
    virtual std::string generate_kit(const Json& connector, const std::string& folder, bool protect_viewer = true) = 0;
    virtual LocalReceiverStart start(const Json& connector, int preferred_port = 18082, bool open_viewer = true) = 0;
    virtual std::optional<Json> status(const std::string& connector_id) = 0;
    virtual bool open_viewer(const std::string& connector_id) = 0;
    virtual bool stop(const std::string& connector_id) = 0;
};

std::unique_ptr<ReceiverService> make_receiver_service();

}  // namespace orva
