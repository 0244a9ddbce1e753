// OPC UA status codes: the severity test and the symbolic names used in error texts
// ("BadNodeIdUnknown (0x80340000)").
#pragma once
#include <cstdint>
#include <string>

namespace orva::opcua {

using StatusCode = std::uint32_t;

namespace status {
constexpr StatusCode Good = 0x00000000;
constexpr StatusCode BadUnexpectedError = 0x80010000;
constexpr StatusCode BadInternalError = 0x80020000;
constexpr StatusCode BadCommunicationError = 0x80050000;
constexpr StatusCode BadEncodingError = 0x80060000;
constexpr StatusCode BadDecodingError = 0x80070000;
constexpr StatusCode BadEncodingLimitsExceeded = 0x80080000;
constexpr StatusCode BadTimeout = 0x800A0000;
constexpr StatusCode BadSessionIdInvalid = 0x80250000;
constexpr StatusCode BadSubscriptionIdInvalid = 0x80280000;
constexpr StatusCode BadNodeIdInvalid = 0x80330000;
constexpr StatusCode BadNodeIdUnknown = 0x80340000;
constexpr StatusCode BadAttributeIdInvalid = 0x80350000;
constexpr StatusCode BadNotReadable = 0x803A0000;
constexpr StatusCode BadNotWritable = 0x803B0000;
constexpr StatusCode BadUserAccessDenied = 0x801F0000;
constexpr StatusCode BadIdentityTokenInvalid = 0x80200000;
constexpr StatusCode BadIdentityTokenRejected = 0x80210000;
constexpr StatusCode BadTooManyOperations = 0x80100000;
constexpr StatusCode BadTooManyPublishRequests = 0x80780000;
constexpr StatusCode BadNoSubscription = 0x80790000;
constexpr StatusCode BadTcpMessageTooLarge = 0x80800000;
constexpr StatusCode BadSecureChannelClosed = 0x80860000;
constexpr StatusCode BadRequestTooLarge = 0x80B80000;
constexpr StatusCode BadResponseTooLarge = 0x80B90000;
constexpr StatusCode BadConnectionClosed = 0x80AE0000;
}  // namespace status

// Severity is the top two bits: 00 good, 01 uncertain, 10 and 11 bad.
inline bool is_good(StatusCode code) { return (code & 0xC0000000u) == 0; }
inline bool is_uncertain(StatusCode code) { return (code & 0xC0000000u) == 0x40000000u; }
inline bool is_bad(StatusCode code) { return (code & 0x80000000u) != 0; }

// The symbolic name of the code (its low 16 info bits ignored), or "" when not in the table.
const char* status_name(StatusCode code);
// "BadNodeIdUnknown (0x80340000)"; an unknown code reads "Bad (0x80FF0000)" etc. by severity.
std::string status_text(StatusCode code);

}  // namespace orva::opcua
