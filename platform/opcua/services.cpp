// Binary layout of the service structures (OPC UA Part 4 parameters, Part 6 encoding).
// Each message body is: NodeId of the structure's binary encoding, then its fields in order.
//
//   RequestHeader   NodeId authenticationToken, DateTime timestamp, UInt32 requestHandle,
//                   UInt32 returnDiagnostics, String auditEntryId, UInt32 timeoutHint,
//                   ExtensionObject additionalHeader
//   ResponseHeader  DateTime timestamp, UInt32 requestHandle, StatusCode serviceResult,
//                   DiagnosticInfo serviceDiagnostics, String[] stringTable,
//                   ExtensionObject additionalHeader
//   OpenSecureChannel  req: header, UInt32 protocolVersion, Int32 requestType, Int32 mode,
//                      ByteString clientNonce, UInt32 requestedLifetime
//                      resp: header, UInt32 protocolVersion, {UInt32 channelId, UInt32 tokenId,
//                      DateTime createdAt, UInt32 revisedLifetime}, ByteString serverNonce
//   CreateSession   req: header, ApplicationDescription, String serverUri, String endpointUrl,
//                   String sessionName, ByteString clientNonce, ByteString clientCertificate,
//                   Double requestedSessionTimeout, UInt32 maxResponseMessageSize
//                   resp: header, NodeId sessionId, NodeId authenticationToken, Double
//                   revisedSessionTimeout, ByteString serverNonce, ByteString serverCertificate,
//                   EndpointDescription[], SignedSoftwareCertificate[], SignatureData,
//                   UInt32 maxRequestMessageSize
//   ActivateSession req: header, SignatureData clientSignature, SignedSoftwareCertificate[],
//                   String[] localeIds, ExtensionObject userIdentityToken, SignatureData
//                   resp: header, ByteString serverNonce, StatusCode[], DiagnosticInfo[]
//   Read            req: header, Double maxAge, Int32 timestampsToReturn, ReadValueId[]
//                   {NodeId, UInt32 attributeId, String indexRange, QualifiedName encoding}
//                   resp: header, DataValue[], DiagnosticInfo[]
//   Write           req: header, WriteValue[] {NodeId, UInt32 attributeId, String indexRange,
//                   DataValue}; resp: header, StatusCode[], DiagnosticInfo[]
//   Browse          req: header, ViewDescription {NodeId, DateTime, UInt32}, UInt32
//                   maxReferencesPerNode, BrowseDescription[] {NodeId, Int32 direction, NodeId
//                   referenceType, Boolean includeSubtypes, UInt32 nodeClassMask, UInt32
//                   resultMask}; resp: header, BrowseResult[] {StatusCode, ByteString
//                   continuationPoint, ReferenceDescription[] {NodeId referenceType, Boolean
//                   isForward, ExpandedNodeId, QualifiedName, LocalizedText, Int32 nodeClass,
//                   ExpandedNodeId typeDefinition}}, DiagnosticInfo[]
//   BrowseNext      req: header, Boolean release, ByteString[]; resp as Browse
//   CreateSubscription req: header, Double interval, UInt32 lifetimeCount, UInt32 keepAlive,
//                   UInt32 maxNotifications, Boolean enabled, Byte priority
//                   resp: header, UInt32 id, Double interval, UInt32 lifetime, UInt32 keepAlive
//   CreateMonitoredItems req: header, UInt32 subscriptionId, Int32 timestamps,
//                   {ReadValueId, Int32 mode, {UInt32 clientHandle, Double sampling,
//                   ExtensionObject filter, UInt32 queueSize, Boolean discardOldest}}[]
//                   resp: header, {StatusCode, UInt32 id, Double, UInt32, ExtensionObject}[], Diag[]
//   Publish         req: header, {UInt32 subscriptionId, UInt32 sequenceNumber}[]
//                   resp: header, UInt32 subscriptionId, UInt32[] available, Boolean more,
//                   {UInt32 sequenceNumber, DateTime publishTime, ExtensionObject[] data},
//                   StatusCode[] results, DiagnosticInfo[]
//   DataChangeNotification  {UInt32 clientHandle, DataValue}[], DiagnosticInfo[]
//   StatusChangeNotification StatusCode, DiagnosticInfo
#include "platform/opcua/services.h"

#include "core/base/number_text.h"

namespace orva::opcua {
namespace {

// Raises DecodeError for a message whose layout or type is not what the decoder expects. A
// well-formed refusal from the server travels separately, as the StatusError thrown in
// begin_response, so callers can tell a broken reply from a rejected request.
[[noreturn]] void fail(const std::string& what) {
    throw DecodeError("OPC UA: respuesta no válida: " + what);
}

// Consumes a DiagnosticInfo array and discards it. It usually ends a response, but the elements
// still have to be read one by one because each has a variable length and no overall byte size is
// given.
void skip_diagnostics(BinaryReader& r) {
    const std::size_t n = r.array_length();
    for (std::size_t i = 0; i < n; ++i) r.skip_diagnostic_info();
}

// A null ExtensionObject is a null type id followed by encoding byte 0, meaning no body; no length
// field follows in that case.
void null_extension_object(BinaryWriter& w) {
    w.node_id(NodeId());
    w.u8(0);
}

// Writes one ReadValueId, shared by Read and CreateMonitoredItems, which embed the same structure.
// The field order is fixed by the encoding, so a field added or dropped here shifts everything
// after it in both requests.
void read_value_id(BinaryWriter& w, const ReadValueId& v) {
    w.node_id(v.node_id);
    w.u32(v.attribute_id);
    w.null_string();               // index range
    w.u16(0);                      // data encoding: null QualifiedName (the default)
    w.null_string();
}

// Results carry no node id and are matched to the requests by position, so a different count makes
// every index doubtful and the whole response is rejected. Two values for three nodes read, for
// example, raise an error ending in "Read: 2 resultados para 3 peticiones".
void check_count(std::size_t got, std::size_t expected, const char* what) {
    if (got != expected)
        fail(std::string(what) + ": " + uint_text(got) + " resultados para " + uint_text(expected) + " peticiones");
}

// Reads a StatusCode array, in the order the server sent it. The argument 4 is the encoded size of
// one StatusCode. Individual bad codes are returned as data and do not throw; only the service
// result in the header does that.
std::vector<StatusCode> status_array(BinaryReader& r) {
    const std::size_t n = r.array_length(4);
    std::vector<StatusCode> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(r.status());
    return out;
}

// Walks over a whole ApplicationDescription and keeps only its application URI. The encoding has
// no size prefix for the structure, so each unused field must still be read with its right type
// and in this order, or the certificate that follows in the endpoint would be read from the wrong
// offset.
std::string application_description_skip(BinaryReader& r) {
    const std::string uri = r.string();
    r.string();            // product uri
    r.localized_text();    // name
    r.i32();               // type
    r.string();            // gateway server uri
    r.string();            // discovery profile uri
    r.string_array();      // discovery urls
    return uri;
}

// Shared by Browse and BrowseNext, whose responses have the same body after the header. Each
// result has its own status, so one node can fail while its neighbours carry references.
std::vector<BrowseResult> browse_results(BinaryReader& r, std::size_t expected) {
    const std::size_t n = r.array_length(9);
    // Checked before the result vector is allocated, so its size is the number of nodes the caller
    // asked about rather than whatever number the message holds.
    check_count(n, expected, "Browse");
    std::vector<BrowseResult> out(n);
    for (auto& res : out) {
        res.status = r.status();
        // A non-empty continuation point means the server held back further references for this
        // node; it is opaque and is handed back unchanged through encode_browse_next.
        res.continuation_point = r.string();
        const std::size_t refs = r.array_length(8);
        res.references.reserve(refs);
        for (std::size_t i = 0; i < refs; ++i) {
            ReferenceDescription d;
            d.reference_type_id = r.node_id();
            d.is_forward = r.boolean();
            d.node_id = r.expanded_node_id();
            d.browse_name = r.qualified_name();
            d.display_name = r.localized_text();
            d.node_class = r.i32();
            d.type_definition = r.expanded_node_id();
            res.references.push_back(std::move(d));
        }
    }
    skip_diagnostics(r);
    return out;
}

}  // namespace

// Maps request and response ids alike to the bare service name used in messages. Ids outside the
// table, ServiceFault among them, give the generic word of the default case, so the result is
// never null.
const char* service_name(std::uint32_t id) {
    switch (id) {
        case encoding::GetEndpointsRequest: case encoding::GetEndpointsResponse: return "GetEndpoints";
        case encoding::OpenSecureChannelRequest: case encoding::OpenSecureChannelResponse: return "OpenSecureChannel";
        case encoding::CloseSecureChannelRequest: return "CloseSecureChannel";
        case encoding::CreateSessionRequest: case encoding::CreateSessionResponse: return "CreateSession";
        case encoding::ActivateSessionRequest: case encoding::ActivateSessionResponse: return "ActivateSession";
        case encoding::CloseSessionRequest: case encoding::CloseSessionResponse: return "CloseSession";
        case encoding::BrowseRequest: case encoding::BrowseResponse: return "Browse";
        case encoding::BrowseNextRequest: case encoding::BrowseNextResponse: return "BrowseNext";
        case encoding::ReadRequest: case encoding::ReadResponse: return "Read";
        case encoding::WriteRequest: case encoding::WriteResponse: return "Write";
        case encoding::CreateMonitoredItemsRequest: case encoding::CreateMonitoredItemsResponse: return "CreateMonitoredItems";
        case encoding::CreateSubscriptionRequest: case encoding::CreateSubscriptionResponse: return "CreateSubscription";
        case encoding::PublishRequest: case encoding::PublishResponse: return "Publish";
        case encoding::DeleteSubscriptionsRequest: case encoding::DeleteSubscriptionsResponse: return "DeleteSubscriptions";
        default: return "petición";
    }
}

// The caller supplies the token, timestamp, handle and timeout; the remaining fields are fixed.
// The session's authentication token comes from the CreateSession response, and the request handle
// is echoed by the server so that a response can be paired with its request.
void encode_request_header(BinaryWriter& w, const RequestHeader& h) {
    w.node_id(h.authentication_token);
    w.datetime(h.timestamp);
    w.u32(h.request_handle);
    w.u32(0);          // return diagnostics: none
    w.null_string();   // audit entry id
    w.u32(h.timeout_hint_ms);
    null_extension_object(w);
}

// Keeps the timestamp, handle and result, and reads the other three fields only to leave the
// reader at the first field of the service body. It does not judge the result: begin_response and
// decode_publish_response each do that in their own way.
ResponseHeader decode_response_header(BinaryReader& r) {
    ResponseHeader h;
    h.timestamp = r.datetime();
    h.request_handle = r.u32();
    h.service_result = r.status();
    r.skip_diagnostic_info();
    r.string_array();
    r.extension_object();
    return h;
}

// Starts a message body with the type id and header and returns the writer, so the encoders below
// append their own parameters straight after and finish with take(). The id must be that of the
// binary encoding, in namespace 0.
BinaryWriter begin_request(std::uint32_t encoding_id, const RequestHeader& header) {
    BinaryWriter w;
    w.node_id(NodeId::numeric(0, encoding_id));
    encode_request_header(w, header);
    return w;
}

// Common entry of the response decoders except Publish: on return the reader stands at the first
// service field and the result is not bad. Throws StatusError when the server refused the request
// and DecodeError when the type is wrong.
ResponseHeader begin_response(BinaryReader& r, std::uint32_t expected_id, const char* service) {
    const NodeId type = r.node_id();
    // The service types live in namespace 0 with numeric ids. Checking this first is what makes
    // the comparisons on numeric_id() below meaningful, since another namespace could reuse the
    // same number.
    if (type.namespace_index() != 0 || type.kind() != NodeId::Kind::Numeric)
        fail(std::string("tipo de respuesta ") + type.to_string());
    const ResponseHeader h = decode_response_header(r);
    // This test comes before the one on the expected type because a refused request is usually
    // answered with a ServiceFault instead of the service's own response; in the other order the
    // server's reason would be lost behind a type mismatch.
    if (type.numeric_id() == encoding::ServiceFault || is_bad(h.service_result)) {
        // A ServiceFault is an error even if its header says otherwise: with a Good result inside
        // a fault, the exception carries BadUnexpectedError, so a caught StatusError never holds a
        // code that is not bad.
        const StatusCode code = is_bad(h.service_result) ? h.service_result : status::BadUnexpectedError;
        throw StatusError(std::string("OPC UA ") + service + ": " + status_text(code), code);
    }
    if (type.numeric_id() != expected_id)
        fail(std::string("se esperaba la respuesta de ") + service + " y llegó " + type.to_string());
    return h;
}

// ---- secure channel ----

std::string encode_open_secure_channel(const RequestHeader& h, SecurityTokenRequestType type,
                                       MessageSecurityMode mode, std::string_view client_nonce,
                                       std::uint32_t requested_lifetime_ms) {
    // The request type and the mode are enumerations, which the binary encoding carries as Int32,
    // hence the casts from the enum types.
    BinaryWriter w = begin_request(encoding::OpenSecureChannelRequest, h);
    w.u32(0);  // protocol version
    w.i32(static_cast<std::int32_t>(type));
    w.i32(static_cast<std::int32_t>(mode));
    // A null ByteString (length -1) differs on the wire from an empty one (length 0). Without a
    // nonce, as with a policy whose nonce length is 0, the field is sent as null.
    if (client_nonce.empty()) w.null_string(); else w.string(client_nonce);
    w.u32(requested_lifetime_ms);
    return w.take();
}

// The channel and token ids identify the channel in later messages. The lifetime returned is the
// one the server granted, which may differ from the one requested, so renewal has to be timed from
// this value.
ChannelSecurityToken decode_open_secure_channel_response(std::string_view body) {
    BinaryReader r(body);
    begin_response(r, encoding::OpenSecureChannelResponse, "OpenSecureChannel");
    r.u32();  // server protocol version
    ChannelSecurityToken t;
    t.channel_id = r.u32();
    t.token_id = r.u32();
    t.created_at = r.datetime();
    t.revised_lifetime_ms = r.u32();
    t.server_nonce = r.string();
    return t;
}

// The request has no parameters beyond its header, so the message is complete as soon as the
// prefix is written.
std::string encode_close_secure_channel(const RequestHeader& h) {
    return begin_request(encoding::CloseSecureChannelRequest, h).take();
}

// ---- session ----

static std::vector<EndpointDescription> endpoint_descriptions(BinaryReader& r) {
    std::vector<EndpointDescription> out;
    const std::size_t n = r.array_length(20);
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        EndpointDescription e;
        e.endpoint_url = r.string();
        e.server_application_uri = application_description_skip(r);
        e.server_certificate = r.string();
        e.security_mode = static_cast<MessageSecurityMode>(r.i32());
        e.security_policy_uri = r.string();
        const std::size_t tokens = r.array_length(20);
        // One endpoint may accept several kinds of user identity. The policy id of the chosen
        // entry is what the identity token in ActivateSession has to quote.
        for (std::size_t t = 0; t < tokens; ++t) {
            UserTokenPolicy p;
            p.policy_id = r.string();
            p.token_type = static_cast<UserTokenType>(r.i32());
            p.issued_token_type = r.string();
            p.issuer_endpoint_url = r.string();
            p.security_policy_uri = r.string();
            e.user_identity_tokens.push_back(std::move(p));
        }
        e.transport_profile_uri = r.string();
        e.security_level = r.u8();
        out.push_back(std::move(e));
    }
    return out;
}

std::string encode_create_session(const RequestHeader& h, const CreateSessionRequest& req) {
    BinaryWriter w = begin_request(encoding::CreateSessionRequest, h);
    // From here to the discovery URLs the fields form the client's own ApplicationDescription, the
    // same seven that application_description_skip reads back for a server.
    w.string(req.application_uri);
    w.string(req.product_uri);
    w.localized_text({"", req.application_name});
    w.i32(1);          // application type: Client
    w.null_string();   // gateway server uri
    w.null_string();   // discovery profile uri
    // A length of -1 stands for a null array and is followed by no elements; the same convention
    // is used for the other arrays this client leaves out.
    w.i32(-1);         // discovery urls
    w.null_string();   // server uri
    w.string(req.endpoint_url);
    w.string(req.session_name);
    w.string(req.client_nonce);
    // The certificate is null rather than empty when the caller has none, so the server sees the
    // field as absent.
    if (req.client_certificate.empty()) w.null_string(); else w.string(req.client_certificate);
    w.f64(req.requested_session_timeout_ms);
    w.u32(req.max_response_message_size);
    return w.take();
}

CreateSessionResponse decode_create_session_response(std::string_view body) {
    BinaryReader r(body);
    begin_response(r, encoding::CreateSessionResponse, "CreateSession");
    CreateSessionResponse s;
    s.session_id = r.node_id();
    // Two different ids arrive here: the session id names the session, while the authentication
    // token is the one that goes into the header of the requests that follow.
    s.authentication_token = r.node_id();
    s.revised_session_timeout_ms = r.f64();
    s.server_nonce = r.string();
    s.server_certificate = r.string();
    s.endpoints = endpoint_descriptions(r);
    // Each software certificate is a pair of ByteStrings, data and signature, and thus at least 8
    // bytes for their two lengths. Both are read and dropped to reach the server signature.
    const std::size_t certs = r.array_length(8);
    for (std::size_t i = 0; i < certs; ++i) {
        r.string();
        r.string();
    }
    s.server_signature_algorithm = r.string();
    s.server_signature = r.string();
    s.max_request_message_size = r.u32();
    return s;
}

std::string encode_activate_session(const RequestHeader& h, const IdentityToken& token,
                                    const std::vector<std::string>& locales, const SignatureData& client_signature) {
    BinaryWriter w = begin_request(encoding::ActivateSessionRequest, h);
    // The signature decides both fields: when it is empty the algorithm is sent as null too, even
    // if the caller filled it in, so the server never receives an algorithm with no signature.
    if (client_signature.signature.empty()) {
        w.null_string();  // client signature: algorithm
        w.null_string();  //                   signature
    } else {
        w.string(client_signature.algorithm);
        w.string(client_signature.signature);
    }
    w.i32(-1);        // client software certificates
    w.string_array(locales);
    // The token is built in a writer of its own because it travels as the body of an
    // ExtensionObject, which is preceded by its type id and byte length; it must be complete
    // before it is embedded.
    BinaryWriter t;
    if (token.type == UserTokenType::UserName) {
        t.string(token.policy_id);
        t.string(token.user_name);
        t.string(token.encrypted_password);
        // A null algorithm tells the server that the password field was not encrypted at the token
        // level. This function does no encryption: the caller has already prepared the password
        // bytes to match the algorithm named here.
        if (token.encryption_algorithm.empty()) t.null_string(); else t.string(token.encryption_algorithm);
        w.extension_object_binary(encoding::UserNameIdentityToken, t.bytes());
    } else {
        // An anonymous token consists of the policy id alone. This branch takes any token type
        // other than UserName.
        t.string(token.policy_id);
        w.extension_object_binary(encoding::AnonymousIdentityToken, t.bytes());
    }
    w.null_string();  // user token signature: algorithm
    w.null_string();  //                       signature
    return w.take();
}

// The nonce returned here replaces the one from CreateSession for the next activation, so the
// caller has to keep the latest. The results concern the software certificates, not the user,
// whose rejection shows up in the service result and throws.
ActivateSessionResponse decode_activate_session_response(std::string_view body) {
    BinaryReader r(body);
    begin_response(r, encoding::ActivateSessionResponse, "ActivateSession");
    ActivateSessionResponse a;
    a.server_nonce = r.string();
    a.results = status_array(r);
    skip_diagnostics(r);
    return a;
}

// With the flag true the server also deletes the session's subscriptions; with false they outlive
// the session until their own lifetime runs out.
std::string encode_close_session(const RequestHeader& h, bool delete_subscriptions) {
    BinaryWriter w = begin_request(encoding::CloseSessionRequest, h);
    w.boolean(delete_subscriptions);
    return w.take();
}

// The response has nothing after its header, so the check made by begin_response is all there is:
// returning normally means the session was closed.
void decode_close_session_response(std::string_view body) {
    BinaryReader r(body);
    begin_response(r, encoding::CloseSessionResponse, "CloseSession");
}

// ---- discovery ----

std::string encode_get_endpoints(const RequestHeader& h, std::string_view endpoint_url) {
    BinaryWriter w = begin_request(encoding::GetEndpointsRequest, h);
    w.string(endpoint_url);
    // Null filters ask for the endpoints without restricting language or transport profile,
    // leaving the selection to the caller.
    w.i32(-1);  // locale ids
    w.i32(-1);  // profile uris
    return w.take();
}

std::vector<EndpointDescription> decode_get_endpoints_response(std::string_view body) {
    BinaryReader r(body);
    begin_response(r, encoding::GetEndpointsResponse, "GetEndpoints");
    return endpoint_descriptions(r);
}

// ---- attribute services ----

std::string encode_read(const RequestHeader& h, const std::vector<ReadValueId>& nodes,
                        TimestampsToReturn timestamps) {
    BinaryWriter w = begin_request(encoding::ReadRequest, h);
    w.f64(0);  // max age: current values
    w.i32(static_cast<std::int32_t>(timestamps));
    w.i32(static_cast<std::int32_t>(nodes.size()));
    for (const auto& n : nodes) read_value_id(w, n);
    return w.take();
}

// Returns one DataValue per node, in request order. A node that cannot be read does not throw: its
// DataValue carries a bad status, so callers must look at each one. Only a failure of the whole
// service or a wrong count raises an error.
std::vector<DataValue> decode_read_response(std::string_view body, std::size_t expected_count) {
    BinaryReader r(body);
    begin_response(r, encoding::ReadResponse, "Read");
    const std::size_t n = r.array_length(1);
    check_count(n, expected_count, "Read");
    std::vector<DataValue> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(r.data_value());
    skip_diagnostics(r);
    return out;
}

std::string encode_write(const RequestHeader& h, const std::vector<WriteValue>& nodes) {
    BinaryWriter w = begin_request(encoding::WriteRequest, h);
    w.i32(static_cast<std::int32_t>(nodes.size()));
    for (const auto& n : nodes) {
        w.node_id(n.node_id);
        w.u32(n.attribute_id);
        // Null index range, so the whole value is written. Unlike a ReadValueId, a WriteValue has
        // no data encoding field, and the DataValue follows at once; read_value_id therefore
        // cannot be reused here.
        w.null_string();
        w.data_value(n.value);
    }
    return w.take();
}

// A return without exception means the service ran, not that the values were accepted: entry i of
// the result tells whether node i was written.
std::vector<StatusCode> decode_write_response(std::string_view body, std::size_t expected_count) {
    BinaryReader r(body);
    begin_response(r, encoding::WriteResponse, "Write");
    auto out = status_array(r);
    check_count(out.size(), expected_count, "Write");
    skip_diagnostics(r);
    return out;
}

// ---- view services ----

std::string encode_browse(const RequestHeader& h, const std::vector<BrowseDescription>& nodes,
                          std::uint32_t max_references_per_node) {
    BinaryWriter w = begin_request(encoding::BrowseRequest, h);
    w.node_id(NodeId());  // view: the whole address space
    // Timestamp and version of the view, both zero because no view is named. They must be sent all
    // the same, as the three fields together form the ViewDescription.
    w.datetime(0);
    w.u32(0);
    // Limits the references per node in one response; 0 means the client sets no limit. When the
    // server stops early, the rest is fetched through the continuation point of that result.
    w.u32(max_references_per_node);
    w.i32(static_cast<std::int32_t>(nodes.size()));
    for (const auto& n : nodes) {
        w.node_id(n.node_id);
        w.i32(static_cast<std::int32_t>(n.direction));
        w.node_id(n.reference_type_id);
        w.boolean(n.include_subtypes);
        w.u32(n.node_class_mask);
        w.u32(n.result_mask);
    }
    return w.take();
}

std::vector<BrowseResult> decode_browse_response(std::string_view body, std::size_t expected_count) {
    BinaryReader r(body);
    begin_response(r, encoding::BrowseResponse, "Browse");
    return browse_results(r, expected_count);
}

// Continues earlier browses, or with release true only frees the continuation points held by the
// server. The points must be those from the latest results, byte for byte, since they are raw
// ByteStrings despite the std::string type.
std::string encode_browse_next(const RequestHeader& h, bool release,
                               const std::vector<std::string>& continuation_points) {
    BinaryWriter w = begin_request(encoding::BrowseNextRequest, h);
    w.boolean(release);
    w.string_array(continuation_points);
    return w.take();
}

std::vector<BrowseResult> decode_browse_next_response(std::string_view body, std::size_t expected_count) {
    BinaryReader r(body);
    begin_response(r, encoding::BrowseNextResponse, "BrowseNext");
    return browse_results(r, expected_count);
}

// ---- subscriptions ----

std::string encode_create_subscription(const RequestHeader& h, const CreateSubscriptionRequest& req) {
    BinaryWriter w = begin_request(encoding::CreateSubscriptionRequest, h);
    w.f64(req.publishing_interval_ms);
    w.u32(req.lifetime_count);
    w.u32(req.max_keep_alive_count);
    w.u32(req.max_notifications_per_publish);
    w.boolean(req.publishing_enabled);
    w.u8(req.priority);
    return w.take();
}

// The server may adjust all three timing values. Publish timing and timeouts have to be based on
// the revised ones: an interval of 1000 ms with a keep-alive count of 10, for example, means a
// quiet subscription reports about every 10 s.
CreateSubscriptionResponse decode_create_subscription_response(std::string_view body) {
    BinaryReader r(body);
    begin_response(r, encoding::CreateSubscriptionResponse, "CreateSubscription");
    CreateSubscriptionResponse s;
    s.subscription_id = r.u32();
    s.revised_publishing_interval_ms = r.f64();
    s.revised_lifetime_count = r.u32();
    s.revised_max_keep_alive_count = r.u32();
    return s;
}

// Both source and server timestamps are requested for the whole batch; the timestamp choice is a
// field of the request, not of each item.
std::string encode_create_monitored_items(const RequestHeader& h, std::uint32_t subscription_id,
                                          const std::vector<MonitoredItemCreateRequest>& items) {
    BinaryWriter w = begin_request(encoding::CreateMonitoredItemsRequest, h);
    w.u32(subscription_id);
    w.i32(static_cast<std::int32_t>(TimestampsToReturn::Both));
    w.i32(static_cast<std::int32_t>(items.size()));
    for (const auto& it : items) {
        read_value_id(w, it.item);
        w.i32(2);  // monitoring mode: Reporting
        // The client handle is chosen by the caller and comes back in MonitoredItemNotification,
        // where it is the only link between a changed value and its item, so it has to be unique
        // within the subscription.
        w.u32(it.client_handle);
        w.f64(it.sampling_interval_ms);
        null_extension_object(w);  // no filter: default data-change trigger
        w.u32(it.queue_size);
        w.boolean(it.discard_oldest);
    }
    return w.take();
}

std::vector<MonitoredItemCreateResult> decode_create_monitored_items_response(std::string_view body,
                                                                              std::size_t expected_count) {
    BinaryReader r(body);
    begin_response(r, encoding::CreateMonitoredItemsResponse, "CreateMonitoredItems");
    const std::size_t n = r.array_length(20);
    check_count(n, expected_count, "CreateMonitoredItems");
    std::vector<MonitoredItemCreateResult> out(n);
    for (auto& m : out) {
        // Each item succeeds or fails by itself. With a bad status the other fields are still
        // present in the message and are read, but they describe no usable item.
        m.status = r.status();
        m.monitored_item_id = r.u32();
        m.revised_sampling_interval_ms = r.f64();
        m.revised_queue_size = r.u32();
        r.extension_object();  // filter result
    }
    skip_diagnostics(r);
    return out;
}

// One request can delete several subscriptions; the server answers with one status per id, in the
// same order.
std::string encode_delete_subscriptions(const RequestHeader& h, const std::vector<std::uint32_t>& ids) {
    BinaryWriter w = begin_request(encoding::DeleteSubscriptionsRequest, h);
    w.i32(static_cast<std::int32_t>(ids.size()));
    for (auto id : ids) w.u32(id);
    return w.take();
}

std::vector<StatusCode> decode_delete_subscriptions_response(std::string_view body) {
    BinaryReader r(body);
    begin_response(r, encoding::DeleteSubscriptionsResponse, "DeleteSubscriptions");
    auto out = status_array(r);
    skip_diagnostics(r);
    return out;
}

// Acknowledges notifications already received, so that the server can drop them from its
// retransmission queue. An empty list is normal, for instance in the first Publish, and is written
// as a count of 0.
std::string encode_publish(const RequestHeader& h, const std::vector<SubscriptionAcknowledgement>& acks) {
    BinaryWriter w = begin_request(encoding::PublishRequest, h);
    w.i32(static_cast<std::int32_t>(acks.size()));
    for (const auto& a : acks) {
        w.u32(a.subscription_id);
        w.u32(a.sequence_number);
    }
    return w.take();
}

// Does not go through begin_response: a refused Publish is returned with its header instead of
// thrown, so the caller still gets the request handle and can tell which of several outstanding
// requests failed. Callers must test header.service_result before using the other fields.
PublishResponse decode_publish_response(std::string_view body) {
    BinaryReader r(body);
    PublishResponse p;
    const NodeId type = r.node_id();
    p.header = decode_response_header(r);
    if (type == NodeId::numeric(0, encoding::ServiceFault) || is_bad(p.header.service_result)) {
        // Keeps the rule that a fault is visible in the result: a ServiceFault with a Good header
        // leaves here as BadUnexpectedError, just as begin_response would report it.
        if (!is_bad(p.header.service_result)) p.header.service_result = status::BadUnexpectedError;
        return p;
    }
    // Reached only when the result is not bad, so a wrong type here is a malformed reply and
    // throws DecodeError.
    if (type != NodeId::numeric(0, encoding::PublishResponse))
        fail("se esperaba la respuesta de Publish y llegó " + type.to_string());
    p.subscription_id = r.u32();
    const std::size_t avail = r.array_length(4);
    // Sequence numbers the server still holds for retransmission. The number of this very message
    // is the separate field read further down, the one to acknowledge.
    for (std::size_t i = 0; i < avail; ++i) p.available_sequence_numbers.push_back(r.u32());
    p.more_notifications = r.boolean();
    p.sequence_number = r.u32();
    p.publish_time = r.datetime();
    // An empty array is valid: it is a keep-alive, which reports that the subscription is alive
    // without delivering data, and its sequence number is the next one to be used, not one to
    // acknowledge.
    const std::size_t n = r.array_length(3);
    for (std::size_t i = 0; i < n; ++i) {
        const ExtensionObject e = r.extension_object();
        if (e.encoding != ExtensionObject::Encoding::Binary || e.type_id.namespace_index() != 0 ||
            e.type_id.kind() != NodeId::Kind::Numeric)
            continue;  // a notification kind we do not read
        // Each notification is parsed by its own reader over its own body, so an unread or unknown
        // one cannot move the outer reader, which already stands after the whole object.
        BinaryReader b(e.body);
        switch (e.type_id.numeric_id()) {
            case encoding::DataChangeNotification: {
                const std::size_t items = b.array_length(5);
                for (std::size_t k = 0; k < items; ++k) {
                    MonitoredItemNotification m;
                    m.client_handle = b.u32();
                    m.value = b.data_value();
                    // Values from all data-change notifications go into one list in arrival order:
                    // two notifications with 3 and 2 items give 5 entries, and one handle may
                    // appear more than once when samples were queued.
                    p.data_changes.push_back(std::move(m));
                }
                skip_diagnostics(b);
                break;
            }
            case encoding::StatusChangeNotification:
                // Reports a change in the state of the subscription itself, such as its expiry,
                // and not of an item; it is kept apart so the caller can react by recreating the
                // subscription.
                p.status_changes.push_back(b.status());
                b.skip_diagnostic_info();
                break;
            case encoding::EventNotificationList:
                // Only the presence of events is recorded; their fields are not decoded.
                p.has_events = true;
                break;
            default:
                break;
        }
    }
    // Outcome of the acknowledgements sent in the request. It is read to reach the diagnostics and
    // then dropped, so a rejected acknowledgement is not reported to the caller.
    status_array(r);
    skip_diagnostics(r);
    return p;
}

// Decodes a response of whatever supported type the body declares and returns its type id,
// discarding the decoded contents. A malformed body ends in DecodeError and a refused service in
// StatusError, except that a bad PublishResponse returns normally because its decoder does not
// throw for that.
std::uint32_t decode_any_response(std::string_view body) {
    BinaryReader peek(body);
    const NodeId type = peek.node_id();
    if (type.namespace_index() != 0 || type.kind() != NodeId::Kind::Numeric)
        fail("tipo de respuesta " + type.to_string());
    const std::uint32_t id = type.numeric_id();
    // Serves the decoders that demand an expected count. In those responses the result array comes
    // directly after the header, so a first pass reads its length and the decoder then starts
    // again from the beginning of the body: a Read response with 3 values calls
    // decode_read_response(body, 3), and its count check passes.
    auto counted = [&](auto decoder) {
        // The count is not known here: decode with whatever the message says.
        BinaryReader r(body);
        // The id is the one the message itself declared, so the type check cannot fail here; the
        // call is needed to step over the header and to raise an error for a bad result.
        begin_response(r, id, service_name(id));
        const std::size_t n = r.array_length(1);
        decoder(n);
    };
    switch (id) {
        case encoding::OpenSecureChannelResponse: decode_open_secure_channel_response(body); break;
        case encoding::GetEndpointsResponse: decode_get_endpoints_response(body); break;
        case encoding::CreateSessionResponse: decode_create_session_response(body); break;
        case encoding::ActivateSessionResponse: decode_activate_session_response(body); break;
        case encoding::CloseSessionResponse: decode_close_session_response(body); break;
        case encoding::ReadResponse: counted([&](std::size_t n) { decode_read_response(body, n); }); break;
        case encoding::WriteResponse: counted([&](std::size_t n) { decode_write_response(body, n); }); break;
        case encoding::BrowseResponse: counted([&](std::size_t n) { decode_browse_response(body, n); }); break;
        case encoding::BrowseNextResponse: counted([&](std::size_t n) { decode_browse_next_response(body, n); }); break;
        case encoding::CreateSubscriptionResponse: decode_create_subscription_response(body); break;
        case encoding::CreateMonitoredItemsResponse:
            counted([&](std::size_t n) { decode_create_monitored_items_response(body, n); });
            break;
        case encoding::DeleteSubscriptionsResponse: decode_delete_subscriptions_response(body); break;
        case encoding::PublishResponse: decode_publish_response(body); break;
        // begin_response throws StatusError for this type whatever the header says, so a fault
        // never reaches the return below.
        case encoding::ServiceFault: {
            BinaryReader r(body);
            begin_response(r, id, "ServiceFault");
            break;
        }
        default: fail("tipo de respuesta desconocido " + type.to_string());
    }
    return id;
}

}  // namespace orva::opcua
