// CIP EPATH encoding: logical segments (class, instance, attribute), port segments for
// routes through a chassis, and the symbolic paths of Logix tag names.
//
// Segments (CIP Vol. 1, appendix C), all padded to whole 16-bit words:
//   logical    0x20 class8 | 0x21 00 class16 ; 0x24 inst8 | 0x25 00 inst16 | 0x26 00 inst32 ;
//              0x30 attr8
//   port       byte 0: bit 4 = extended link address, bits 0-3 = port (15: a 16-bit port
//              number follows); [link length]; [port16]; link bytes; pad to even
//   symbolic   0x91 len name [pad]     (ANSI extended symbol segment)
//   element    0x28 idx8 | 0x29 00 idx16 | 0x2A 00 idx32
// Tag names: members joined by "."; each member an identifier with optional "[i]" or
// "[i,j,...]" indices (one element segment each); a leading "Program:Name" member names a
// program scope and is kept whole.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orva::cip {

// Longest symbol of one segment: the length is a USINT (CIP Vol. 1, C-1.4.5).
constexpr std::size_t kMaxSymbolLength = 255;
// Most indices in one array reference of a Logix tag (three dimensions).
constexpr std::size_t kMaxArrayDimensions = 3;

// One hop of a route: a port of the module and the link beyond it, a slot number or a
// text address (for example an IP address on an Ethernet port).
struct RouteHop {
    int port = 1;
    bool link_is_address = false;
    std::uint32_t slot = 0;
    std::string address;

    static RouteHop to_slot(int port, std::uint32_t slot) { return {port, false, slot, {}}; }
    static RouteHop to_address(int port, std::string address) {
        return {port, true, 0, std::move(address)};
    }
    bool operator==(const RouteHop& o) const {
        return port == o.port && link_is_address == o.link_is_address && slot == o.slot &&
               address == o.address;
    }
};

// Raise InvalidValueError for a port outside 1..65535 or a link that does not fit.
std::string encode_port_segment(const RouteHop& hop);
std::string encode_route_path(const std::vector<RouteHop>& hops);

// Class / instance / attribute path, smallest segment form for each number.
std::string logical_path(std::uint16_t class_id, std::uint32_t instance,
                         std::optional<std::uint8_t> attribute = std::nullopt);

// The symbolic path of a tag name; InvalidValueError "Nombre de TAG inválido: '<name>'".
std::string encode_tag_path(std::string_view tag_name);

}  // namespace orva::cip
