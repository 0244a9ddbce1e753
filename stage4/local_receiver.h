// The loopback receivers: at most one per connector in a process-wide registry (id "default"
// for an empty connector id). A receiver serves the connector's receiver kit from
// {LOCALAPPDATA or home}/ORVA_HMI/http_receivers/{id, sanitised} on 127.0.0.1, with PHP's
// built-in server when "php" is on the search path, else with LocalReceiverServer.
// All functions run on the calling (interface) thread.
#pragma once
#include <QtGlobal>

#include <functional>
#include <optional>
#include <string>

#include "core/base/json.h"

namespace orva {

struct LocalReceiverStart {
    std::string endpoint;
    std::string viewer;
    qint64 pid = 0;
};

// Opens a URL in the default browser; tests replace it (nullptr restores the default).
using BrowserOpener = std::function<void(const std::string& url)>;
void set_local_receiver_browser_opener(BrowserOpener opener);

// The registry key of a connector id and the folder name it gets ([A-Za-z0-9_-], others "_").
std::string local_receiver_key(const std::string& connector_id);
std::string local_receiver_folder(const std::string& connector_id);

// The canonical JSON of the connector fields that decide whether a receiver is reused.
std::string local_receiver_signature(const Json& connector);

// Raises orva::Error with the Spanish message or the system's text.
LocalReceiverStart start_local_receiver(const Json& connector, int preferred_port = 18082,
                                        bool open_viewer = true);
// {kind, port, pid, endpoint, viewer} of a live receiver, else nothing.
std::optional<Json> local_receiver_status(const std::string& connector_id);
bool open_local_receiver_viewer(const std::string& connector_id);
bool stop_local_receiver(const std::string& connector_id);
// Stops every receiver (also run at application exit).
void stop_all_local_receivers();

}  // namespace orva
