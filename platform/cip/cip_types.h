// Logix data types on the wire and the value codec of Read Tag / Write Tag data.
//
// A value is preceded by its type: a UINT atomic code (0xC1..0xD4), or the structure marker
// UINT 0x02A0 followed by the UINT structure handle. Atomic data is little-endian; BOOL is
// one byte (nonzero = true). STRING is the structure with handle 0x0FCE: DINT LEN, then 82
// SINT of text, then 2 pad bytes (88 bytes in all); LEN must lie within 0..82.
// Writes are range-checked for the target type: a value that does not fit is refused,
// never truncated or wrapped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace orva::cip {

namespace type_code {
constexpr std::uint16_t BOOL = 0xC1;
constexpr std::uint16_t SINT = 0xC2;
constexpr std::uint16_t INT = 0xC3;
constexpr std::uint16_t DINT = 0xC4;
constexpr std::uint16_t LINT = 0xC5;
constexpr std::uint16_t USINT = 0xC6;
constexpr std::uint16_t UINT = 0xC7;
constexpr std::uint16_t UDINT = 0xC8;
constexpr std::uint16_t ULINT = 0xC9;
constexpr std::uint16_t REAL = 0xCA;
constexpr std::uint16_t LREAL = 0xCB;
constexpr std::uint16_t BYTE = 0xD1;
constexpr std::uint16_t WORD = 0xD2;
constexpr std::uint16_t DWORD = 0xD3;
constexpr std::uint16_t LWORD = 0xD4;
// Structure marker in Read Tag replies and Write Tag requests (Logix Data Access, 1756-PM020).
constexpr std::uint16_t STRUCT = 0x02A0;
}  // namespace type_code

// Handle of the built-in STRING structure and its text capacity (1756-PM020, STRING type).
constexpr std::uint16_t kStringHandle = 0x0FCE;
constexpr std::size_t kStringCapacity = 82;
constexpr std::size_t kStringDataSize = 4 + kStringCapacity + 2;

struct CipType {
    std::uint16_t code = 0;
    std::uint16_t handle = 0;  // structures only

    bool is_struct() const { return code == type_code::STRUCT; }
    bool is_string() const { return is_struct() && handle == kStringHandle; }
    bool operator==(const CipType& o) const { return code == o.code && handle == o.handle; }
    bool operator!=(const CipType& o) const { return !(*this == o); }

    static CipType atomic(std::uint16_t code) { return {code, 0}; }
    static CipType string() { return {type_code::STRUCT, kStringHandle}; }
};

// "DINT", "STRING", "STRUCT" for other structures, "" for an unknown code.
std::string type_name(const CipType& type);
// The type of a name ("DINT", "string"; case-insensitive); code 0 when unknown.
CipType type_from_name(std::string_view name);
// Size in bytes of one value of a supported type, 0 when unsupported.
std::size_t data_size(const CipType& type);
bool is_supported(const CipType& type);

// "Tipo de dato CIP no soportado: 0x00DA" / "... : estructura 0x1234".
std::string unsupported_type_text(const CipType& type);

// The bytes of one value after the type in a reply. Raises ProtocolError when the data is
// short or a STRING length is outside its capacity, InvalidValueError for an unsupported
// type.
Json decode_value(const CipType& type, std::string_view data);

// The bytes of one value of `type`. Accepts bool and numbers for numeric types (a real
// for an integer type only when it is whole) and text for STRING; raises InvalidValueError
// naming the value and the type when it does not fit.
std::string encode_value(const CipType& type, const Json& value);

}  // namespace orva::cip
