// UTF-8 checks and cuts by code point (never by byte or UTF-16 unit).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orva {

bool is_valid_utf8(std::string_view text);
// Appends the UTF-8 form of a code point (at most U+10FFFF; callers pass valid ones).
void append_utf8(std::string& out, std::uint32_t cp);
// The text with every malformed sequence (bad lead or continuation byte, overlong form,
// surrogate, beyond U+10FFFF, cut-off tail) replaced by U+FFFD, one per maximal bad part.
std::string to_valid_utf8(std::string_view text);
// Number of code points of valid UTF-8 text (a malformed byte counts as one).
std::size_t utf8_length(std::string_view text);
// The first `count` code points.
std::string utf8_prefix(std::string_view text, std::size_t count);
// Length in UTF-16 units (what spreadsheet cell limits count).
std::size_t utf16_length(std::string_view text);
// The longest prefix whose UTF-16 length is at most `units`.
std::string utf16_prefix(std::string_view text, std::size_t units);

}  // namespace orva
