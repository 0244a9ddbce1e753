// Texts of CIP general and extended statuses and of EtherNet/IP encapsulation statuses.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace orva::cip {

// General status codes that the client acts upon (CIP Vol. 1, appendix B).
namespace general_status {
constexpr std::uint8_t SUCCESS = 0x00;
constexpr std::uint8_t CONNECTION_FAILURE = 0x01;
constexpr std::uint8_t PATH_SEGMENT_ERROR = 0x04;
constexpr std::uint8_t PATH_DESTINATION_UNKNOWN = 0x05;
constexpr std::uint8_t PARTIAL_TRANSFER = 0x06;
constexpr std::uint8_t SERVICE_NOT_SUPPORTED = 0x08;
constexpr std::uint8_t REPLY_DATA_TOO_LARGE = 0x11;
constexpr std::uint8_t NOT_ENOUGH_DATA = 0x13;
constexpr std::uint8_t TOO_MUCH_DATA = 0x15;
constexpr std::uint8_t EMBEDDED_SERVICE_ERROR = 0x1E;
constexpr std::uint8_t GENERAL_ERROR = 0xFF;
}  // namespace general_status

// The text every successful answer carries.
constexpr const char* kSuccessText = "Success";

// "Success", "Path segment error", "Connection failure (0x0204: Unconnected request timed
// out)", "Unknown CIP status 0x2A".
std::string status_text(std::uint8_t general, const std::vector<std::uint16_t>& extended = {});

// Text of a nonzero encapsulation header status (EtherNet/IP, CIP Vol. 2, 2-3.3).
std::string encapsulation_status_text(std::uint32_t status);

}  // namespace orva::cip
