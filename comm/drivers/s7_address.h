// S7 tag addresses (V100.3, DB1.DBD20:REAL, MW20, AIW0, DB1:20:STRING[30]) and the byte
// codec between S7 memory and tag values. Pure functions: no state, no I/O, no logging.
// Every refusal is an InvalidValueError carrying the Spanish text the engineer sees.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace orva {

using S7Bytes = std::vector<std::uint8_t>;

// One parsed address. `data_type` is canonical ("INT", "STRING[30]", ...).
struct S7Address {
    std::string original;      // as given, trimmed, case kept
    std::string area;          // "DB", "M", "I" or "Q"
    int byte_offset = 0;
    std::string data_type;
    int db_number = 0;         // 0 outside "DB"; 1 for V memory
    std::optional<int> bit_offset;
    bool writable = true;      // false for the input area
    bool s7_200_v_memory = false;

    // Byte size of data_type.
    int size() const;
    // The canonical text, always ending in ":" and the type (MW20:INT, V100.3:BOOL).
    std::string canonical() const;
    // Same record, `original` not compared.
    bool same_place(const S7Address& other) const;
};

// Trimmed, upper-cased, aliases applied, STRING checked ("STRING" -> "STRING[254]");
// "" for an empty argument. An unknown type comes back unchanged.
std::string normalize_s7_type(std::string_view data_type);
// Size in bytes; refuses types outside the S7 table.
int s7_type_size(std::string_view data_type);
// n of "STRING[n]", or 0 for any other canonical type.
int s7_string_length(std::string_view canonical_type);

// Parses `address`; `data_type` is the tag's type, used when the address has no
// explicit ":TYPE" and its width allows it.
S7Address parse_s7_address(std::string_view address, std::string_view data_type = "");
std::string normalize_s7_address(std::string_view address, std::string_view data_type = "");

// Text encodings of STRING values: "latin-1" (ISO 8859-1), "utf-8", "ascii", "cp1252"
// and their usual spellings. Others fail every STRING read and write.
Json decode_s7_value(const std::uint8_t* data, std::size_t size, std::string_view data_type,
                     std::optional<int> bit_offset = std::nullopt,
                     std::string_view encoding = "latin-1");
Json decode_s7_value(const S7Bytes& data, std::string_view data_type,
                     std::optional<int> bit_offset = std::nullopt,
                     std::string_view encoding = "latin-1");

// The bytes to write. `current` (may be null) is the memory now at the address: the
// byte of a bit, or the header of a string.
S7Bytes encode_s7_value(const Json& value, std::string_view data_type,
                        const S7Bytes* current = nullptr,
                        std::optional<int> bit_offset = std::nullopt,
                        std::string_view encoding = "latin-1");

// Whether a read-back matches what was written (reals with a relative tolerance of 1e-6).
// Never throws.
bool s7_values_equal(const Json& expected, const Json& actual, std::string_view data_type);

// The value a write asks for, as the read-back will show it: BOOL a Boolean, REAL/LREAL a
// real, STRING its text, other types a whole number. Throws like encode_s7_value.
Json s7_expected_value(const Json& value, std::string_view data_type);

// The truth value of a value written to a bit: text by the BOOL words ("0", "false",
// "off" ... are false), everything else by its truthiness.
bool s7_bit_value(const Json& value);


}  // namespace orva
