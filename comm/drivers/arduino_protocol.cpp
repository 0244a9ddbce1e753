// Arduino line protocol "ORVA-ARDUINO-1".
//
// Text lines in UTF-8 over a serial port (the board's USB serial, 8N1 at the configured
// baud rate). Every line is a set of fields separated by "|"; there is no escaping, so a
// field cannot hold "|" or a line break.
//
//   HMI -> board (each line ended by one LF):
//     ORVA|HELLO                  handshake
//     ORVA|LIST                   list the exposed variables
//     ORVA|GETALL                 values of all exposed variables
//     ORVA|GET|<name>             value of one variable
//     ORVA|SET|<name>|<value>     set one variable, answer its new value
//
//   board -> HMI (second field = kind; fields after those listed are ignored):
//     ORVA|HELLO|<version>[|<board name>]    version "1" or "ORVA-ARDUINO-1"
//     ORVA|VAR|<name>|<type>|<access>|<value> one per variable for LIST; access "RW" = writable
//     ORVA|VAL|<name>|<type>|<value>          answer to GET, one per variable for GETALL
//     ORVA|ACK|<name>|<type>|<value>          answer to SET (the value now held)
//     ORVA|END                                end of the LIST / GETALL answer
//     ORVA|ERR[|<message>...]                 the request failed
//
// A received line ends at LF (or where the port's read time-out cut it), is decoded with
// bad bytes replaced and trimmed at both ends (a CR before the LF does no harm); empty
// lines, lines with fewer than two fields and lines whose first field is not "ORVA" are
// other output of the sketch and are skipped.
//
// Names: [A-Za-z_][A-Za-z0-9_.-]{0,63}. Types: the board types BOOL, BYTE, SINT, INT,
// WORD, DINT, DWORD, REAL, LREAL, STRING and their aliases (table below). Values on the
// wire: BOOL "1"/"0"; REAL/LREAL "%.10g" (22.5, 100, 1e-05, 1.23456789e+10); whole
// numbers in decimal; STRING as is.
#include "comm/drivers/arduino_protocol.h"

#include <QString>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/base/coerce.h"
#include "core/base/errors.h"
#include "core/base/number_text.h"
#include "core/base/strings.h"

namespace orva {

namespace {

// Alias -> board type (23 names).
constexpr std::array<std::pair<const char*, const char*>, 23> kTypeAliases = {{
    {"BOOL", "BOOL"},     {"BOOLEAN", "BOOL"}, {"BYTE", "BYTE"},     {"UINT8", "BYTE"},
    {"INT8", "SINT"},     {"SINT", "SINT"},    {"INT", "INT"},       {"INT16", "INT"},
    {"UINT", "WORD"},     {"UINT16", "WORD"},  {"WORD", "WORD"},     {"LONG", "DINT"},
    {"DINT", "DINT"},     {"INT32", "DINT"},   {"ULONG", "DWORD"},   {"UDINT", "DWORD"},
    {"UINT32", "DWORD"},  {"DWORD", "DWORD"},  {"FLOAT", "REAL"},    {"REAL", "REAL"},
    {"DOUBLE", "LREAL"},  {"LREAL", "LREAL"},  {"STRING", "STRING"},
}};

struct WholeRange {
    const char* type;
    std::int64_t lo;
    std::int64_t hi;
};

// The board's integer types and the values each can hold.
constexpr std::array<WholeRange, 6> kWholeTypes = {{
    {"BYTE", 0, 255},
    {"SINT", -128, 127},
    {"INT", -32768, 32767},
    {"WORD", 0, 65535},
    {"DINT", -2147483648LL, 2147483647LL},
    {"DWORD", 0, 4294967295LL},
}};

const WholeRange* whole_type(const std::string& type) {
    for (const WholeRange& r : kWholeTypes) {
        if (type == r.type) return &r;
    }
    return nullptr;
}

bool is_real_type(const std::string& type) { return type == "REAL" || type == "LREAL"; }

[[noreturn]] void not_numeric(const std::string& type, const Json& value) {
    throw ValueError("Valor no numérico para " + type + ": " + literal_text(value));
}

[[noreturn]] void out_of_range(const std::string& type, const Json& value) {
    throw ValueError("Valor fuera de rango para " + type + ": " + literal_text(value));
}

// A real read from text the way the board's numbers are written, "nan" and "inf" included.
std::optional<double> real_from_text(const std::string& text) {
    if (auto d = parse_real_text(text)) return d;
    std::string word = to_lower(trimmed(text));
    double sign = 1.0;
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
        if (word[0] == '-') sign = -1.0;
        word.erase(0, 1);
    }
    if (word == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (word == "inf" || word == "infinity") return sign * std::numeric_limits<double>::infinity();
    return std::nullopt;
}

double real_of(const Json& value, const std::string& type) {
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        if (auto d = real_from_text(value.get<std::string>())) return *d;
    }
    not_numeric(type, value);
}

std::int64_t whole_of(const Json& value, const std::string& type) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_unsigned()) {
        const std::uint64_t u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            out_of_range(type, value);
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    const double d = std::trunc(real_of(value, type));
    // -2^63 and 2^63 are exact doubles; check before the cast, which is undefined outside.
    if (!std::isfinite(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        out_of_range(type, value);
    return static_cast<std::int64_t>(d);
}

}  // namespace

bool is_arduino_variable_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!letter(name[0]) && name[0] != '_') return false;
    for (std::size_t i = 1; i < name.size(); ++i) {
        const char c = name[i];
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '.' && c != '-') return false;
    }
    return true;
}

std::string normalize_arduino_type(const Json& data_type) {
    const std::string name = upper_text(data_type.is_null() ? Json("") : data_type);
    const std::string key = trimmed(name);
    if (key.empty()) return "REAL";
    for (const auto& [alias, type] : kTypeAliases) {
        if (key == alias) return type;
    }
    return key;
}

Json coerce_arduino_value(const Json& value, const Json& data_type) {
    const std::string type = normalize_arduino_type(data_type);
    if (type == "BOOL") {
        return listed_true_word(value, {"1", "true", "on", "yes", "si", "sí", "high"});
    }
    if (whole_type(type)) return whole_of(value, type);
    if (is_real_type(type)) return real_of(value, type);
    return to_text(value);
}

std::string arduino_wire_value(const Json& value, const Json& data_type) {
    const std::string type = normalize_arduino_type(data_type);
    const Json coerced = coerce_arduino_value(value, type);
    if (type == "BOOL") return coerced.get<bool>() ? "1" : "0";
    if (const WholeRange* range = whole_type(type)) {
        const std::int64_t n = coerced.get<std::int64_t>();
        // The board would wrap a value it cannot hold; refuse it instead.
        if (n < range->lo || n > range->hi) out_of_range(type, value);
        return to_text(coerced);
    }
    if (is_real_type(type)) return format_general(coerced.get<double>(), 10);
    return coerced.get<std::string>();
}

std::string arduino_frame_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    std::string out(line);
    out.push_back('\n');
    return out;
}

std::optional<std::vector<std::string>> parse_arduino_line(std::string_view raw) {
    if (raw.size() > ARDUINO_MAX_LINE_BYTES) raw = raw.substr(0, ARDUINO_MAX_LINE_BYTES);
    // fromUtf8 replaces bad bytes by U+FFFD; trimmed() removes blanks at both ends.
    const std::string line = u8(qs(raw).trimmed());
    if (line.empty()) return std::nullopt;
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = line.find('|', start);
        if (bar == std::string::npos) {
            fields.emplace_back(line, start);
            break;
        }
        fields.emplace_back(line, start, bar - start);
        start = bar + 1;
    }
    if (fields.size() < 2 || fields[0] != "ORVA") return std::nullopt;
    return fields;
}

std::string arduino_join_fields(const std::vector<std::string>& fields, std::size_t first) {
    std::string out;
    for (std::size_t i = first; i < fields.size(); ++i) {
        if (i > first) out += " | ";
        out += fields[i];
    }
    return out;
}

}  // namespace orva
