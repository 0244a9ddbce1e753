/*
 * Turns numeric protocol statuses into one line of English text. For CIP replies, status_text
 * joins the general status with the first extended word, using two lookup functions that return
 * static text, or null for a code they do not know. A null makes it fall back on hexadecimal, so
 * an unfamiliar code still reaches the reader. Encapsulation statuses are handled separately,
 * since they come from the frame header and not from the CIP reply.
 */
#include "platform/cip/cip_status.h"

#include "platform/cip/byte_io.h"

namespace orva::cip {

namespace {

const char* general_text(std::uint8_t code) {
    switch (code) {
        case 0x00: return "Success";
        case 0x01: return "Connection failure";
        case 0x02: return "Resource unavailable";
        case 0x03: return "Invalid parameter value";
        case 0x04: return "Path segment error";
        case 0x05: return "Path destination unknown";
        case 0x06: return "Partial transfer";
        case 0x07: return "Connection lost";
        case 0x08: return "Service not supported";
        case 0x09: return "Invalid attribute value";
        case 0x0A: return "Attribute list error";
        case 0x0B: return "Already in requested mode/state";
        case 0x0C: return "Object state conflict";
        case 0x0D: return "Object already exists";
        case 0x0E: return "Attribute not settable";
        case 0x0F: return "Privilege violation";
        case 0x10: return "Device state conflict";
        case 0x11: return "Reply data too large";
        case 0x12: return "Fragmentation of a primitive value";
        case 0x13: return "Not enough data";
        case 0x14: return "Attribute not supported";
        case 0x15: return "Too much data";
        case 0x16: return "Object does not exist";
        case 0x1E: return "Embedded service error";
        case 0x20: return "Invalid parameter";
        case 0x26: return "Path size invalid";
        case 0xFF: return "General error";
        default: return nullptr;
    }
}

const char* extended_text(std::uint8_t general, std::uint16_t ext) {
    // An extended word has meaning only together with its general status, so that is tested first:
    // 0x0204 is named under 0x01 but gives null under 0xFF.
    if (general == 0x01) {
        switch (ext) {
            case 0x0100: return "Connection in use";
            case 0x0106: return "Ownership conflict";
            case 0x0107: return "Target connection not found";
            case 0x0204: return "Unconnected request timed out";
            case 0x0205: return "Parameter error in unconnected request";
            case 0x0206: return "Message too large for unconnected send";
            case 0x0311: return "Invalid port in route";
            case 0x0312: return "Invalid link address in route";
            case 0x0315: return "Invalid segment in route";
            default: return nullptr;
        }
    }
    if (general == 0xFF) {
        // Logix extended statuses (1756-PM020).
        switch (ext) {
            case 0x2104: return "Offset beyond the end of the template";
            case 0x2105: return "Access beyond the end of the data object";
            case 0x2107: return "Data type does not match the tag";
            default: return nullptr;
        }
    }
    return nullptr;
}

}  // namespace

std::string status_text(std::uint8_t general, const std::vector<std::uint16_t>& extended) {
    const char* base = general_text(general);
    // For example, general status 0x2A, absent from the table, gives "Unknown CIP status 0x2A".
    std::string out = base ? base : "Unknown CIP status " + hex_text(general, 2);
    // Only the first extended word is shown. General 0xFF with 0x2107 gives "General error
    // (0x2107: Data type does not match the tag)"; an unlisted word appears as its number alone in
    // the parentheses.
    if (!extended.empty()) {
        out += " (" + hex_text(extended.front(), 4);
        if (const char* ext = extended_text(general, extended.front())) {
            out += ": ";
            out += ext;
        }
        out += ")";
    }
    return out;
}

std::string encapsulation_status_text(std::uint32_t status) {
    // These codes are numbered independently of the CIP general ones: 1 is an unsupported command
    // here but a connection failure there, so the two must not share a table. The fallback prints
    // all 32 bits as eight digits.
    switch (status) {
        case 0x0000: return "Success";
        case 0x0001: return "Encapsulation: invalid or unsupported command";
        case 0x0002: return "Encapsulation: insufficient memory in the target";
        case 0x0003: return "Encapsulation: incorrect data";
        case 0x0064: return "Encapsulation: invalid session handle";
        case 0x0065: return "Encapsulation: invalid length";
        case 0x0069: return "Encapsulation: unsupported protocol revision";
        default: return "Encapsulation: status " + hex_text(status, 8);
    }
}

}  // namespace orva::cip
