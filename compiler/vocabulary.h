// The vocabulary sets that the compile passes share, and the two text shapes they test
// (colour text, strict Base64). Values are compared exactly, with case.
#pragma once
#include <algorithm>
#include <array>
#include <string_view>

#include "core/action_specs.h"

namespace orva::vocabulary {

template <std::size_t N>
constexpr bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// The 22 action types of ACTION_SPECS, in the same order.
inline constexpr std::array<std::string_view, ACTION_SPECS.size()> KNOWN_ACTIONS = [] {
    std::array<std::string_view, ACTION_SPECS.size()> out{};
    for (std::size_t i = 0; i < ACTION_SPECS.size(); ++i) out[i] = ACTION_SPECS[i].type;
    return out;
}();

// The action types that write a target tag.
inline constexpr std::array<std::string_view, 7> TAG_ACTIONS{
    "SET_BIT", "RESET_BIT", "TOGGLE_BIT", "MOMENTARY_BIT", "WRITE_VALUE", "INCREMENT", "DECREMENT"};

// The drivers the compiler knows; the Siemens family Ethernet drivers and the S7-200 PPI
// driver of the registry are deliberately not here (they get a warning).
inline constexpr std::array<std::string_view, 9> KNOWN_DRIVERS{
    "SIM", "OPC_UA", "KEPWARE_OPC_UA", "KEPWARE_NATIVE", "MODBUS_TCP", "MODBUS_RTU",
    "SIEMENS_S7", "ALLEN_BRADLEY", "ARDUINO_NATIVE"};

inline constexpr std::array<std::string_view, 26> KNOWN_TAG_TYPES{
    "BOOL", "BYTE", "SBYTE", "SINT", "USINT", "INT", "UINT", "DINT", "UDINT", "LINT",
    "ULINT", "WORD", "DWORD", "INT16", "UINT16", "INT32", "UINT32", "INT64", "UINT64",
    "REAL", "LREAL", "FLOAT", "DOUBLE", "FLOAT32", "FLOAT64", "STRING"};

inline constexpr std::array<std::string_view, 9> ALARM_CONDITIONS{
    "BIT_ON", "BIT_OFF", "HIGH", "HIGH_HIGH", "LOW", "LOW_LOW", "EQUAL", "NOT_EQUAL", "QUALITY_BAD"};
inline constexpr std::array<std::string_view, 4> ALARM_PRIORITIES{"CRITICAL", "HIGH", "MEDIUM", "LOW"};

inline constexpr std::array<std::string_view, 8> EXPORT_SOURCES{
    "CURRENT_TAGS", "TAG_SAMPLES", "TAG_CHANGES", "HISTORIAN", "ALARM_EVENTS", "ALARM_HISTORY",
    "AUDIT_EVENTS", "AUDIT_TRAIL_LOCAL"};
inline constexpr auto CONNECTOR_SOURCES = EXPORT_SOURCES;
inline constexpr std::array<std::string_view, 2> EXPORT_FORMATS{"CSV", "XLSX"};
inline constexpr std::array<std::string_view, 5> EXPORT_TRIGGERS{
    "ACTION", "INTERVAL", "TAG_CHANGE", "ALARM_EVENT", "SOURCE_EVENT"};
inline constexpr auto CONNECTOR_TRIGGERS = EXPORT_TRIGGERS;
inline constexpr std::array<std::string_view, 4> EXPORT_DESTINATIONS{
    "PROJECT_EXPORTS", "FIXED_DIRECTORY", "FIXED_FILE", "ASK_RUNTIME"};
inline constexpr std::array<std::string_view, 2> CONNECTOR_KINDS{"HTTP", "MYSQL"};

constexpr bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// COLOR_RE: "#" and exactly 6 or 8 hex digits in either case, nothing before or after
// ("#ffffff\n" fails).
constexpr bool is_color(std::string_view text) {
    if ((text.size() != 7 && text.size() != 9) || text.front() != '#') return false;
    return std::all_of(text.begin() + 1, text.end(), is_hex_digit);
}

constexpr bool is_base64_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Strict standard Base64 (RFC 4648 §4): alphabet letters only, length a multiple of 4, at
// most two "=" and only at the end. "QQ==" passes; "QQ=", "QQ", "QQ ==", "QQ==QQ==" fail.
constexpr bool is_strict_base64(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    std::size_t body = text.size();
    while (body > 0 && text[body - 1] == '=' && text.size() - body < 2) --body;
    return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(body), is_base64_letter);
}

}  // namespace orva::vocabulary
