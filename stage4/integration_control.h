// What the connector dialogs need of the integration manager: taking a connector list, the
// connection test, a manual send (IntegrationSource::trigger) and the delivery states. The
// integration manager implements it.
#pragma once
#include <map>
#include <string>
#include <utility>

#include "core/base/json.h"
#include "core/engine_refs.h"

namespace orva {

class IntegrationControl : public IntegrationSource {
public:
    // Replaces the manager's connectors (a list of connector records).
    virtual void configure(const Json& connectors) = 0;
    // (success, Spanish message).
    virtual std::pair<bool, std::string> test(const std::string& connector_id) = 0;
    // Connector id -> {state, queued_rows, last_latency_ms, tls_cipher, last_error,
    // last_delivered_rows, ...}; an id without an entry has no state yet.
    virtual const std::map<std::string, Json>& states() const = 0;
};

}  // namespace orva
