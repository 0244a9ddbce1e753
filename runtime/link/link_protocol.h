// Codec of the local link "ORVA-COMM-IPC/1" between the runtime and the communication service.
//
// Wire: TCP; every message is one JSON object on one line, UTF-8, compact (",", ":" with no
// spaces), non-ASCII characters raw, ended by one line feed ("\n"). The kind is the text
// field `type` (the server compares it lower-cased, the client exactly). Reals that JSON
// cannot hold (NaN, infinities) go out as null; a malformed UTF-8 byte goes out as U+FFFD.
// A received line may end in "\r" (CRLF is tolerated). A line that is not valid JSON, or
// valid JSON that is not an object, is a malformed line. Lines are plain JSON: the NaN and
// Infinity tokens that our files tolerate make a line malformed.
//
// Client -> service: hello {token, protocol?}, subscribe, snapshot, write {tag, value,
// request_id}, alarm_ack {alarm_id, user_name}, alarm_ack_all {user_name}, ping.
// Service -> client: hello_ok {protocol, server_time}, hello_error {error}, snapshot
// {payload}, write_queued {tag, request_id}, pong {timestamp}, error {error}, and the pushes
// tag {name, meta}, alarm_state {alarms}, device {device_id, payload}, heartbeat {timestamp}.
// Times are ISO 8601 UTC with "+00:00".
//
// Trust: the link has no server proof. A client sends its token in "hello" to whatever
// process listens on the port, so a local program that binds the port while the service is
// down receives the token (the supervisor starts the service before any runtime and
// restarts it within seconds to keep that window short). A valid token admits the session
// as a whole: the `user_name` of "alarm_ack"/"alarm_ack_all" is the client's claim and is
// recorded as given (the runtime checks ALARM_ACK for its user before it sends; an empty
// name is recorded as "OPERADOR").
#pragma once
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace orva::link {

inline constexpr const char* PROTOCOL = "ORVA-COMM-IPC/1";

// The record as one framed line (trailing "\n" included).
std::string encode_message(const Json& record);

// One line without its line feed -> the record. Raises ValueError on invalid (or not plain) JSON and
// "IPC message must be a JSON object" on any other JSON value.
Json decode_line(std::string_view line);

// The text form of a field that should be text: null -> "", numbers -> their JSON text,
// booleans -> "true"/"false", text as it is, anything else its compact JSON.
std::string field_text(const Json& record, const char* key);

}  // namespace orva::link
