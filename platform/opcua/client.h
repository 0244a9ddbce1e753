// The OPC UA client with a synchronous interface, used by the OPC UA and Kepware drivers.
//
// Thread model: each connected Client owns one I/O thread (a QThread running its own event
// loop) that owns the socket, the secure channel (with token renewal) and the Publish loop.
// Public calls may come from any thread: they encode the request, hand it to the I/O thread
// and wait at most the time-out for the answer; a late answer is dropped. A lost connection
// fails every waiting call at once. Subscription handlers run on the I/O thread.
//
// Errors: transport failures raise ConnectionError whose text carries a transport marker
// ("timeout", "connection", "socket", "not connected"); failures the server reports raise
// StatusError with the status name ("BadNodeIdUnknown (0x80340000)"); malformed answers raise
// DecodeError. No text ever holds the user name or password.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/opcua/services.h"
#include "platform/opcua/transport.h"
#include "platform/opcua/ua_types.h"

namespace orva::opcua {

struct ClientOptions {
    std::string endpoint = "opc.tcp://127.0.0.1:4840";  // opc.tcp://host[:port][/path]
    double timeout_s = 3.0;                             // per request, and for connecting
    std::string username;                               // empty: anonymous
    std::string password;                               // only with a user name
    // The security text, as the user typed it (see security_config.cpp): "" or "None", or
    // e.g. "Basic256Sha256,SignAndEncrypt;server_cert=/path/server.der".
    std::string security;
    // Folder of the client's own certificate ("own/") and trusted server certificates
    // ("trusted/"), normally <data root>/pki; needed by a secure setting unless it names
    // cert=, key= and server_cert= or trust_dir=.
    std::string pki_dir;
    std::uint32_t requested_token_lifetime_ms = 3600000;
    double session_timeout_ms = 60000;
    TransportLimits limits;                             // our side of the Hello
};

// Receives the notifications of one subscription, on the client's I/O thread.
class SubscriptionHandler {
public:
    virtual ~SubscriptionHandler() = default;
    virtual void datachange_notification(const NodeId& node, const Variant& value, const DataValue& data) = 0;
    virtual void status_change_notification(StatusCode status) {}
    virtual void event_notification() {}
};

class Client {
public:
    // Nodes per Read request at most; larger batches are split and answered as one list.
    // A server's smaller MaxNodesPerRead (read once per connection) lowers it, and so does a
    // BadTooManyOperations answer (the split is halved and the request tried once more).
    static constexpr std::size_t kMaxNodesPerRead = 500;
    // References per node asked of Browse; more come through continuation points.
    static constexpr std::uint32_t kMaxReferencesPerBrowse = 1000;
    // Publish requests kept outstanding while a subscription exists.
    static constexpr int kPublishRequests = 2;

    explicit Client(ClientOptions options);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // The layer is built in, so the driver's dependency check always passes.
    static bool available() { return true; }

    // Opens the channel and an activated session. Raises InvalidValueError for a bad endpoint
    // or security setting (or unusable own certificate files), ConnectionError for transport
    // failures, an untrusted server certificate and a refused identity, StatusError for
    // other service failures. After a failure the client is closed and may connect again.
    // A secure setting with a pinned server certificate opens the secure channel directly;
    // otherwise it asks the server's endpoints over a channel without security, checks the
    // certificate of the matching endpoint, then opens the secure channel (a server without
    // such a channel is tried with each trusted certificate).
    void connect();
    // Closes session and channel; never raises. No handler runs after it returns.
    void disconnect() noexcept;
    // Channel and session open and the connection not lost.
    bool is_connected() const;
    // The last connection-loss text, or "".
    std::string lost_reason() const;
    // Security tokens renewed on the current channel (diagnostics).
    std::uint32_t channel_renewals() const;
    // Nodes per Read request now, and the server's MaxNodesPerWrite and MaxNodesPerBrowse
    // (0: no limit given) as read at connect.
    std::size_t read_split() const;
    std::size_t max_nodes_per_write() const;
    std::size_t max_nodes_per_browse() const;

    const ClientOptions& options() const;
    // Changes the request time-out; call it from the owning thread between requests.
    void set_timeout_s(double seconds);

    // Value attribute with status and both timestamps; an item's bad status stays in the
    // DataValue. Raises on transport or service failure.
    DataValue read_value(const NodeId& node);
    // One DataValue per node, in order (split into requests of read_split() nodes); fails as
    // a whole on a transport or service failure.
    std::vector<DataValue> read_values(const std::vector<NodeId>& nodes);
    std::vector<DataValue> read_attributes(const std::vector<ReadValueId>& items);
    // The node's data type as a built-in type: ns=0 ids 1 … 25 directly, Enumeration as
    // Int32, other types by walking HasSubtype up (cached per session); abstract types end
    // at BaseDataType and answer Variant. Raises StatusError when the node has no DataType.
    BuiltinType read_data_type(const NodeId& node);
    // UserAccessLevel flags (access::CurrentWrite …); raises StatusError when not readable.
    std::uint8_t read_user_access_level(const NodeId& node);
    QualifiedName read_browse_name(const NodeId& node);
    // Writes the value attribute with a DataValue carrying only the variant; raises
    // StatusError with the item's status when the server refuses it.
    void write_value(const NodeId& node, const Variant& value);
    // Split by the server's MaxNodesPerWrite.
    std::vector<StatusCode> write_values(const std::vector<WriteValue>& items);
    // Forward hierarchical references of a node, in the server's order, following
    // continuation points; stops after `max_results` and releases the continuation point.
    std::vector<ReferenceDescription> browse_children(
        const NodeId& node, std::size_t max_results = std::numeric_limits<std::size_t>::max());
    static NodeId objects_folder() { return NodeId::numeric(0, ids::ObjectsFolder); }

    // Creates a subscription reporting to `handler`; answers its id.
    std::uint32_t create_subscription(double publishing_ms, std::shared_ptr<SubscriptionHandler> handler);
    // Monitors data changes of a node's value (Reporting, queue 1, sampling = publishing
    // interval); answers the monitored-item id. Raises StatusError when the item is refused.
    std::uint32_t subscribe_data_change(std::uint32_t subscription_id, const NodeId& node);
    // Deletes the subscription on the server, ignoring failures; once this returns its
    // handler is never called again and is released.
    void delete_subscription(std::uint32_t subscription_id) noexcept;
    // False once the server dropped the subscription (status change, Publish fault, or no
    // Publish answer or keep-alive in time) or the connection was lost.
    bool subscription_alive(std::uint32_t subscription_id) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orva::opcua
