// Templates with one named replacement field, "{value}" or "{value:format}", as the dynamic
// texts of screen objects write them ("Nivel {value:.1f} %").
//
// Template: text outside braces is copied; "{{" and "}}" stand for single braces; a field
// is "{" name ["!" conversion] [":" format] "}", where the name must be `value` and the
// conversion one of s, r, a. The format is the usual mini-language
//   [[fill]align][sign][#][0][width][grouping][.precision][type]
// align < > ^ =, sign + - blank, grouping "," or "_", and type
//   integers and Booleans: b c d o x X n, or any real type (the value is then taken as a real);
//   reals:                 e E f F g G n %, or none (shortest text, or general form with
//                          at least one decimal when a precision is given);
//   text:                  s, or none.
// Without a format a value is written as its plain text (to_text: 12, 12.0, True, text).
// A width or precision above MAX_FIELD_SIZE is refused like any other bad format.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"

namespace orva {

inline constexpr std::size_t MAX_FIELD_SIZE = 1000;

// The value formatted by one format text; nullopt when it is malformed or does not suit the
// value (".1f" for text, "d" for a real, a sign for text, ...).
std::optional<std::string> format_value_spec(const Json& value, std::string_view spec);

// The template filled with the value; nullopt when filling fails (a field other than
// `value`, a bad format, an unbalanced brace).
std::optional<std::string> fill_value_template(std::string_view templ, const Json& value);

}  // namespace orva
