// Codec of the Arduino line protocol "ORVA-ARDUINO-1" (the format is described at the top
// of arduino_protocol.cpp): variable names, board types, value coercion, the wire form of
// written values and the parsing of received lines. Pure functions, no port access.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace orva {

inline constexpr const char* ARDUINO_PROTOCOL = "ORVA-ARDUINO-1";
// Longest line kept; a longer run of bytes without a line feed is cut into lines of this size.
inline constexpr std::size_t ARDUINO_MAX_LINE_BYTES = 65536;

// A letter or "_", then up to 63 of [A-Za-z0-9_.-]; the whole text must match.
bool is_arduino_variable_name(std::string_view name);

// The board type of a type name (trimmed, upper case, through the alias table); a name
// outside the table stays in upper case; empty or null gives "REAL".
std::string normalize_arduino_type(const Json& data_type);

// The value in the form of the (normalised) type: "BOOL" a bool, the integer types a whole
// number truncated toward zero from the real reading, "REAL"/"LREAL" a real, any other
// type the value's text. Raises ValueError when the value cannot be read that way.
Json coerce_arduino_value(const Json& value, const Json& data_type);

// The text sent for a written value: "1"/"0", reals as "%.10g", whole numbers in decimal,
// other types the text. Raises ValueError for a value that cannot be coerced or a whole
// number outside the board type's range.
std::string arduino_wire_value(const Json& value, const Json& data_type);

// The bytes of one sent line: trailing CR/LF removed, one LF added.
std::string arduino_frame_line(std::string_view line);

// The fields of a received line (UTF-8 decoded with bad bytes replaced, trimmed, split at
// "|"); nullopt for an empty line, one with fewer than two fields or a first field other
// than "ORVA".
std::optional<std::vector<std::string>> parse_arduino_line(std::string_view raw);

// The fields from `first` on joined by " | " (the message of an "ERR" line).
std::string arduino_join_fields(const std::vector<std::string>& fields, std::size_t first);


}  // namespace orva
