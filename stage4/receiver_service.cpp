/*
 * Gives the connector dialogs a ReceiverService whose calls pass straight to the free functions of
 * the kit and of the local receiver. The object keeps no state, so separate instances act on the
 * same receivers, told apart by connector id.
 */
#include "stage4/receiver_service.h"

#include "stage4/receiver_kit.h"

namespace orva {

namespace {

class DefaultReceiverService : public ReceiverService {
public:
    std::string generate_kit(const Json& connector, const std::string& folder, bool protect_viewer) override {
        return generate_php_receiver(connector, folder, protect_viewer);
    }
    LocalReceiverStart start(const Json& connector, int preferred_port, bool open_viewer) override {
        return start_local_receiver(connector, preferred_port, open_viewer);
    }
    std::optional<Json> status(const std::string& connector_id) override { return local_receiver_status(connector_id); }
    bool open_viewer(const std::string& connector_id) override { return open_local_receiver_viewer(connector_id); }
    bool stop(const std::string& connector_id) override { return stop_local_receiver(connector_id); }
};

}  // namespace

// Callers get the interface type, which also supplies the default arguments: the overriding
// methods declare none.
std::unique_ptr<ReceiverService> make_receiver_service() { return std::make_unique<DefaultReceiverService>(); }

}  // namespace orva
