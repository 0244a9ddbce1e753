// The OPC UA service structures the client uses, with their binary encodings: request and
// response headers, secure channel, session, Read, Write, Browse, subscriptions, Publish.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/opcua/binary_codec.h"
#include "platform/opcua/ua_types.h"

namespace orva::opcua {

// Binary encoding ids (namespace 0) of the structures (the "_Encoding_DefaultBinary" nodes).
namespace encoding {
constexpr std::uint32_t ServiceFault = 397;
constexpr std::uint32_t GetEndpointsRequest = 428;
constexpr std::uint32_t GetEndpointsResponse = 431;
constexpr std::uint32_t OpenSecureChannelRequest = 446;
constexpr std::uint32_t OpenSecureChannelResponse = 449;
constexpr std::uint32_t CloseSecureChannelRequest = 452;
constexpr std::uint32_t CreateSessionRequest = 461;
constexpr std::uint32_t CreateSessionResponse = 464;
constexpr std::uint32_t ActivateSessionRequest = 467;
constexpr std::uint32_t ActivateSessionResponse = 470;
constexpr std::uint32_t CloseSessionRequest = 473;
constexpr std::uint32_t CloseSessionResponse = 476;
constexpr std::uint32_t BrowseRequest = 527;
constexpr std::uint32_t BrowseResponse = 530;
constexpr std::uint32_t BrowseNextRequest = 533;
constexpr std::uint32_t BrowseNextResponse = 536;
constexpr std::uint32_t ReadRequest = 631;
constexpr std::uint32_t ReadResponse = 634;
constexpr std::uint32_t WriteRequest = 673;
constexpr std::uint32_t WriteResponse = 676;
constexpr std::uint32_t CreateMonitoredItemsRequest = 751;
constexpr std::uint32_t CreateMonitoredItemsResponse = 754;
constexpr std::uint32_t CreateSubscriptionRequest = 787;
constexpr std::uint32_t CreateSubscriptionResponse = 790;
constexpr std::uint32_t PublishRequest = 826;
constexpr std::uint32_t PublishResponse = 829;
constexpr std::uint32_t DeleteSubscriptionsRequest = 847;
constexpr std::uint32_t DeleteSubscriptionsResponse = 850;
constexpr std::uint32_t AnonymousIdentityToken = 321;
constexpr std::uint32_t UserNameIdentityToken = 324;
constexpr std::uint32_t DataChangeNotification = 811;
constexpr std::uint32_t StatusChangeNotification = 820;
constexpr std::uint32_t EventNotificationList = 916;
}  // namespace encoding

// Name of a request/response encoding id for error texts ("Read", "Browse", …).
const char* service_name(std::uint32_t request_encoding_id);

// authentication_token stays null until a session exists; afterwards it must be the one from
// CreateSessionResponse, since the session_id returned beside it does not authorise requests.
struct RequestHeader {
    NodeId authentication_token;
    DateTime timestamp = 0;
    // Echoed in ResponseHeader::request_handle. It is separate from the request id in the sequence
    // header, which is what MessageAssembler uses to group chunks.
    std::uint32_t request_handle = 0;
    std::uint32_t timeout_hint_ms = 0;
};
void encode_request_header(BinaryWriter& w, const RequestHeader& h);

struct ResponseHeader {
    DateTime timestamp = 0;
    std::uint32_t request_handle = 0;
    // Covers the call as a whole. Services that take a list also return a status per item, so Good
    // here can sit beside failed items.
    StatusCode service_result = 0;
};
ResponseHeader decode_response_header(BinaryReader& r);

// Starts a request message: the encoding id and the request header.
BinaryWriter begin_request(std::uint32_t encoding_id, const RequestHeader& header);

// Reads the encoding id of a response and its header. A ServiceFault or a bad service result
// raises StatusError "OPC UA {service}: {status text}"; an unexpected id raises DecodeError.
ResponseHeader begin_response(BinaryReader& r, std::uint32_t expected_id, const char* service);

// ---- secure channel ----
enum class SecurityTokenRequestType : std::int32_t { Issue = 0, Renew = 1 };
enum class MessageSecurityMode : std::int32_t { Invalid = 0, None = 1, Sign = 2, SignAndEncrypt = 3 };

// channel_id and token_id go into OutboundHeader for later chunks. A renewal keeps the channel and
// brings a new token_id.
struct ChannelSecurityToken {
    std::uint32_t channel_id = 0;
    std::uint32_t token_id = 0;
    DateTime created_at = 0;
    // The server may grant less than was requested, so renewal has to be timed from this value.
    std::uint32_t revised_lifetime_ms = 0;
    std::string server_nonce;
};
// Gives the message body alone; encode_chunks adds the chunk, security and sequence headers. The
// first request is Issue on channel id 0, since the server assigns the id in its response.
std::string encode_open_secure_channel(const RequestHeader& h, SecurityTokenRequestType type,
                                       MessageSecurityMode mode, std::string_view client_nonce,
                                       std::uint32_t requested_lifetime_ms);
ChannelSecurityToken decode_open_secure_channel_response(std::string_view body);
// No response id or decoder goes with this request: the server closes the connection instead of
// answering.
std::string encode_close_secure_channel(const RequestHeader& h);

// ---- session ----
enum class UserTokenType : std::int32_t { Anonymous = 0, UserName = 1, Certificate = 2, IssuedToken = 3 };
// policy_id has to be repeated in IdentityToken::policy_id so the server knows which policy the
// token follows. An empty security_policy_uri means the endpoint's own policy applies to the
// token's secret.
struct UserTokenPolicy {
    std::string policy_id;
    UserTokenType token_type = UserTokenType::Anonymous;
    std::string issued_token_type;
    std::string issuer_endpoint_url;
    std::string security_policy_uri;
};
struct EndpointDescription {
    std::string endpoint_url;
    std::string server_application_uri;
    std::string server_certificate;
    MessageSecurityMode security_mode = MessageSecurityMode::Invalid;
    std::string security_policy_uri;
    std::vector<UserTokenPolicy> user_identity_tokens;
    std::string transport_profile_uri;
    std::uint8_t security_level = 0;
};
struct CreateSessionRequest {
    std::string application_uri;
    std::string product_uri;
    std::string application_name;
    std::string endpoint_url;
    std::string session_name;
    std::string client_nonce;
    std::string client_certificate;  // DER; empty on a channel without security
    double requested_session_timeout_ms = 60000;
    std::uint32_t max_response_message_size = 0;
};
struct CreateSessionResponse {
    NodeId session_id;
    NodeId authentication_token;
    double revised_session_timeout_ms = 0;
    std::string server_nonce;
    std::string server_certificate;
    std::vector<EndpointDescription> endpoints;
    std::string server_signature_algorithm;
    std::string server_signature;  // over client certificate + client nonce
    std::uint32_t max_request_message_size = 0;
};
std::string encode_create_session(const RequestHeader& h, const CreateSessionRequest& req);
CreateSessionResponse decode_create_session_response(std::string_view body);

// The identity token as an ExtensionObject body: anonymous, or user name with the password
// already encrypted (`encryption_algorithm` is the algorithm URI).
struct IdentityToken {
    // The fields below cover Anonymous and UserName; there is nowhere to put the certificate or
    // issued token of the other two types.
    UserTokenType type = UserTokenType::Anonymous;
    std::string policy_id;
    std::string user_name;
    std::string encrypted_password;
    std::string encryption_algorithm;
};
// Algorithm URI and signature; empty on a channel without security.
struct SignatureData {
    std::string algorithm;
    std::string signature;
};
constexpr const char* kRsaSha256SignatureUri = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
// On a secured channel client_signature covers the server certificate + the latest server nonce,
// the mirror of CreateSessionResponse::server_signature. The session can't be used for other
// services until this call succeeds.
std::string encode_activate_session(const RequestHeader& h, const IdentityToken& token,
                                    const std::vector<std::string>& locales,
                                    const SignatureData& client_signature = {});
struct ActivateSessionResponse {
    std::string server_nonce;
    std::vector<StatusCode> results;
};
ActivateSessionResponse decode_activate_session_response(std::string_view body);
// With false the subscriptions outlive the session on the server until their lifetime count runs
// out.
std::string encode_close_session(const RequestHeader& h, bool delete_subscriptions);
void decode_close_session_response(std::string_view body);

// ---- discovery ----
std::string encode_get_endpoints(const RequestHeader& h, std::string_view endpoint_url);
std::vector<EndpointDescription> decode_get_endpoints_response(std::string_view body);

// ---- attribute services ----
enum class TimestampsToReturn : std::int32_t { Source = 0, Server = 1, Both = 2, Neither = 3 };
struct ReadValueId {
    NodeId node_id;
    std::uint32_t attribute_id = attribute::Value;
};
// Results come back without node ids, so the order of `nodes` is the link to them: keep the list
// and pass its size to decode_read_response as expected_count.
std::string encode_read(const RequestHeader& h, const std::vector<ReadValueId>& nodes,
                        TimestampsToReturn timestamps);
// The results, one per node in order; raises DecodeError when the count differs.
std::vector<DataValue> decode_read_response(std::string_view body, std::size_t expected_count);

struct WriteValue {
    NodeId node_id;
    std::uint32_t attribute_id = attribute::Value;
    DataValue value;
};
std::string encode_write(const RequestHeader& h, const std::vector<WriteValue>& nodes);
// One status per node, in request order. Writing three nodes may give Good, BadNotWritable, Good
// under a good service result: is_bad(0x803B0000) is true because the top bit is set, so the
// caller has to test the elements.
std::vector<StatusCode> decode_write_response(std::string_view body, std::size_t expected_count);

// ---- view services ----
enum class BrowseDirection : std::int32_t { Forward = 0, Inverse = 1, Both = 2 };
struct BrowseDescription {
    NodeId node_id;
    BrowseDirection direction = BrowseDirection::Forward;
    // HierarchicalReferences is an abstract type, so matches come from its subtypes; with
    // include_subtypes false this default would find nothing.
    NodeId reference_type_id = NodeId::numeric(0, ids::HierarchicalReferences);
    bool include_subtypes = true;
    std::uint32_t node_class_mask = 0;
    // Six bits, from reference type (0x01) to type definition (0x20). With 0x1F the server would
    // leave the type definition out.
    std::uint32_t result_mask = 0x3F;  // all fields
};
struct ReferenceDescription {
    NodeId reference_type_id;
    bool is_forward = true;
    ExpandedNodeId node_id;
    QualifiedName browse_name;
    LocalizedText display_name;
    std::int32_t node_class = 0;
    ExpandedNodeId type_definition;
};
struct BrowseResult {
    StatusCode status = 0;
    // Opaque bytes from the server. Non-empty means the references were cut short and the rest
    // must be fetched with BrowseNext; empty means there is nothing more to fetch.
    std::string continuation_point;
    std::vector<ReferenceDescription> references;
};
std::string encode_browse(const RequestHeader& h, const std::vector<BrowseDescription>& nodes,
                          std::uint32_t max_references_per_node);
std::vector<BrowseResult> decode_browse_response(std::string_view body, std::size_t expected_count);
// With release true the server frees the continuation points and returns no references. Use it
// when giving up early, as servers hold a limited number per session.
std::string encode_browse_next(const RequestHeader& h, bool release,
                               const std::vector<std::string>& continuation_points);
std::vector<BrowseResult> decode_browse_next_response(std::string_view body, std::size_t expected_count);

// ---- subscriptions ----
struct CreateSubscriptionRequest {
    // With the defaults a quiet subscription sends a keep-alive after 10 × 250 ms = 2.5 s and
    // expires after 10000 × 250 ms = 2500 s without Publish requests. lifetime_count must be at
    // least three times max_keep_alive_count.
    double publishing_interval_ms = 250;
    std::uint32_t lifetime_count = 10000;
    std::uint32_t max_keep_alive_count = 10;
    std::uint32_t max_notifications_per_publish = 0;
    bool publishing_enabled = true;
    std::uint8_t priority = 0;
};
struct CreateSubscriptionResponse {
    std::uint32_t subscription_id = 0;
    double revised_publishing_interval_ms = 0;
    std::uint32_t revised_lifetime_count = 0;
    std::uint32_t revised_max_keep_alive_count = 0;
};
std::string encode_create_subscription(const RequestHeader& h, const CreateSubscriptionRequest& req);
CreateSubscriptionResponse decode_create_subscription_response(std::string_view body);

struct MonitoredItemCreateRequest {
    ReadValueId item;
    // Comes back in MonitoredItemNotification, which carries no node id, so it must be unique
    // among the items whose values the client has to tell apart.
    std::uint32_t client_handle = 0;
    double sampling_interval_ms = 250;
    // Keeps one value between publishes. Sampling at 250 ms under a 1000 ms publishing interval
    // yields up to four samples, and with discard_oldest just the last is delivered.
    std::uint32_t queue_size = 1;
    bool discard_oldest = true;
};
struct MonitoredItemCreateResult {
    StatusCode status = 0;
    std::uint32_t monitored_item_id = 0;
    double revised_sampling_interval_ms = 0;
    std::uint32_t revised_queue_size = 0;
};
std::string encode_create_monitored_items(const RequestHeader& h, std::uint32_t subscription_id,
                                          const std::vector<MonitoredItemCreateRequest>& items);
std::vector<MonitoredItemCreateResult> decode_create_monitored_items_response(std::string_view body,
                                                                              std::size_t expected_count);

std::string encode_delete_subscriptions(const RequestHeader& h, const std::vector<std::uint32_t>& ids);
// Takes no expected count, so compare the size with the ids sent before pairing the two by
// position.
std::vector<StatusCode> decode_delete_subscriptions_response(std::string_view body);

// Tells the server it may drop a notification message that it keeps for retransmission.
struct SubscriptionAcknowledgement {
    std::uint32_t subscription_id = 0;
    std::uint32_t sequence_number = 0;
};
// The server holds a Publish until it has notifications or a keep-alive is due, so timeout_hint_ms
// must allow for that wait. Acknowledgements for earlier responses travel along.
std::string encode_publish(const RequestHeader& h, const std::vector<SubscriptionAcknowledgement>& acks);
struct MonitoredItemNotification {
    std::uint32_t client_handle = 0;
    DataValue value;
};
struct PublishResponse {
    ResponseHeader header;
    // A Publish request isn't addressed to a subscription, so this id is how the caller learns
    // whose data arrived.
    std::uint32_t subscription_id = 0;
    std::vector<std::uint32_t> available_sequence_numbers;
    bool more_notifications = false;
    // A keep-alive has no notifications and carries the next number to be used; acknowledging it
    // would name a message that wasn't sent yet.
    std::uint32_t sequence_number = 0;
    DateTime publish_time = 0;
    std::vector<MonitoredItemNotification> data_changes;
    std::vector<StatusCode> status_changes;  // from StatusChangeNotification
    bool has_events = false;                 // an EventNotificationList was skipped
};
// Unlike the other decoders this one keeps a bad service result in `header` instead of
// raising, so the Publish loop can tell BadNoSubscription and friends apart.
PublishResponse decode_publish_response(std::string_view body);

// Decodes any response message the client understands, whole (type id included), and
// answers its encoding id; raises DecodeError/StatusError. Used by tests and the fuzz target.
std::uint32_t decode_any_response(std::string_view body);

}  // namespace orva::opcua
