// EtherNet/IP encapsulation and the CIP messages of the Logix client, as byte codecs without
// sockets.
//
// Encapsulation header, 24 bytes, little-endian (CIP Vol. 2, 2-3):
//   UINT command | UINT length (of the data after the header) | UDINT session handle |
//   UDINT status | 8 bytes sender context (echoed by the target) | UDINT options (0)
// RegisterSession 0x0065 data: UINT protocol version 1, UINT option flags 0; the reply
//   carries the session handle in the header. UnRegisterSession 0x0066: no data, no reply.
// SendRRData 0x006F data: UDINT interface handle 0, UINT timeout, then a common packet
//   format (CPF): UINT item count, items of UINT type id, UINT length, data. Requests and
//   replies hold two items: the Null Address item 0x0000 (length 0) and the Unconnected
//   Data item 0x00B2 carrying one Message Router request or reply.
// Message Router request: USINT service, USINT path size in words, EPATH, data.
// Message Router reply: USINT service | 0x80, USINT 0, USINT general status, USINT size of
//   the extended status in words, UINT extended status words, data.
// Unconnected Send 0x52 to the Connection Manager (class 0x06, instance 1): USINT
//   priority/time tick, USINT time-out ticks, UINT embedded request size, embedded request,
//   pad to even, USINT route size in words, USINT 0, route path. A routing failure comes
//   back as a reply of service 0xD2 with status 0x01 and an extended status.
// Multiple Service Packet 0x0A to the Message Router (class 0x02, instance 1): UINT count,
//   UINT offsets (from the count field) of each embedded request, the requests. The reply
//   0x8A (general status 0, or 0x1E when any embedded service failed) has the same layout
//   with one embedded reply per request.
// Read Tag 0x4C: tag path, UINT element count; reply data: type (cip_types.h), value.
// Write Tag 0x4D: tag path, type, UINT element count, value; reply: no data.
// Get Attributes All 0x01 on the Identity object (class 0x01, instance 1): UINT vendor,
//   UINT device type, UINT product code, USINT major and minor revision, WORD status,
//   UDINT serial number, SHORT_STRING product name (USINT length, characters).
// Get Instance Attribute List 0x55 on the Symbol object (class 0x6B) from an instance:
//   UINT attribute count 2, UINT 1 (name), UINT 2 (type); reply: per symbol UDINT
//   instance, UINT name length, name, UINT type word; status 0x06 means more follow.
//   Type word: bit 15 structure, bits 13-14 array dimensions, bit 12 system tag, bits 0-11
//   the atomic code (low byte) or the structure's template instance.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cip/cip_types.h"

namespace orva::cip {

// TCP port of explicit messaging (CIP Vol. 2, 2-2).
constexpr std::uint16_t kEnipPort = 44818;
constexpr std::size_t kEncapHeaderSize = 24;
// Our cap on the data of one reply: unconnected replies are far smaller, so a larger length
// means a broken or hostile peer.
constexpr std::size_t kMaxEncapLength = 4096;
// Largest unconnected Message Router request and reply that a Logix controller takes
// (1756-PM020, unconnected messaging: 504 bytes).
constexpr std::size_t kUnconnectedMessageLimit = 504;

namespace command {
constexpr std::uint16_t REGISTER_SESSION = 0x0065;
constexpr std::uint16_t UNREGISTER_SESSION = 0x0066;
constexpr std::uint16_t SEND_RR_DATA = 0x006F;
}  // namespace command

namespace service {
constexpr std::uint8_t GET_ATTRIBUTES_ALL = 0x01;
constexpr std::uint8_t MULTIPLE_SERVICE_PACKET = 0x0A;
constexpr std::uint8_t READ_TAG = 0x4C;
constexpr std::uint8_t WRITE_TAG = 0x4D;
constexpr std::uint8_t UNCONNECTED_SEND = 0x52;
constexpr std::uint8_t GET_INSTANCE_ATTRIBUTE_LIST = 0x55;
constexpr std::uint8_t REPLY = 0x80;
}  // namespace service

namespace cpf {
constexpr std::uint16_t NULL_ADDRESS = 0x0000;
constexpr std::uint16_t UNCONNECTED_DATA = 0x00B2;
}  // namespace cpf

namespace object_class {
constexpr std::uint16_t IDENTITY = 0x01;
constexpr std::uint16_t MESSAGE_ROUTER = 0x02;
constexpr std::uint16_t CONNECTION_MANAGER = 0x06;
constexpr std::uint16_t SYMBOL = 0x6B;
}  // namespace object_class

struct EncapHeader {
    std::uint16_t command = 0;
    std::uint16_t length = 0;
    std::uint32_t session = 0;
    std::uint32_t status = 0;
    std::uint64_t context = 0;
    std::uint32_t options = 0;
};

std::string encode_encap(std::uint16_t command, std::uint32_t session, std::uint64_t context,
                         std::string_view data);
// The first 24 bytes; ProtocolError when short or the length exceeds kMaxEncapLength.
EncapHeader decode_encap_header(std::string_view bytes);

std::string encode_register_session(std::uint64_t context);
std::string encode_unregister_session(std::uint32_t session);
std::string encode_send_rr_data(std::uint32_t session, std::uint64_t context,
                                std::string_view mr_request);
// The Message Router reply inside SendRRData reply data; ProtocolError when malformed.
std::string decode_send_rr_data(std::string_view data);

// Raises InvalidValueError for a path of odd length or more than 255 words.
std::string encode_mr_request(std::uint8_t service, std::string_view path, std::string_view data);

struct MrReply {
    std::uint8_t service = 0;  // with the reply bit
    std::uint8_t general = 0;
    std::vector<std::uint16_t> extended;
    std::string data;

    bool ok() const { return general == 0; }
    std::string status() const;  // status_text of the statuses
};
MrReply decode_mr_reply(std::string_view bytes);

// Time-out as (time tick, ticks) with 2^tick ms per tick, at least the given milliseconds.
std::pair<std::uint8_t, std::uint8_t> timeout_ticks(double timeout_ms);
std::string encode_unconnected_send(std::string_view embedded_request, std::string_view route_path,
                                    double timeout_ms);

std::string encode_multiple_service(const std::vector<std::string>& requests);
// Bytes of a Multiple Service Packet request holding requests of these sizes.
std::size_t multiple_service_size(const std::vector<std::size_t>& request_sizes);
// The embedded replies of a Multiple Service Packet reply's data.
std::vector<MrReply> decode_multiple_service(std::string_view data);

std::string encode_read_tag(std::string_view tag_path, std::uint16_t elements = 1);
std::string encode_write_tag(std::string_view tag_path, const CipType& type,
                             std::string_view value_bytes, std::uint16_t elements = 1);
struct TagData {
    CipType type;
    std::string data;
};
TagData decode_read_tag_data(std::string_view data);

struct Identity {
    std::uint16_t vendor_id = 0;
    std::uint16_t device_type = 0;
    std::uint16_t product_code = 0;
    std::uint8_t revision_major = 0;
    std::uint8_t revision_minor = 0;
    std::uint16_t status = 0;
    std::uint32_t serial_number = 0;
    std::string product_name;
};
std::string encode_identity_request();
Identity decode_identity(std::string_view data);

struct SymbolEntry {
    std::uint32_t instance = 0;
    std::string name;
    std::uint16_t type_word = 0;

    bool is_struct() const { return type_word & 0x8000; }
    int dimensions() const { return (type_word >> 13) & 0x3; }
    bool is_system() const { return type_word & 0x1000; }
    // Atomic type for the element; code 0 for structures.
    CipType element_type() const;
};
std::string encode_symbol_list_request(std::uint32_t start_instance);
std::vector<SymbolEntry> decode_symbol_list(std::string_view data);

}  // namespace orva::cip
