// Telling transport failures (a link that is down or broken) from other driver errors.
// The device worker reconnects after repeated transport failures; drivers use
// mark_transport so that errors they know to be transport are recognised as such.
#pragma once
#include <string>
#include <string_view>

namespace orva {

// True when the trimmed, lower-cased text contains one of the transport markers.
// An empty text is never a transport error.
bool is_transport_error(std::string_view error_text);

// The text itself when it already reads as a transport error, else the text followed by
// " (i/o error)".
std::string mark_transport(std::string_view error_text);

}  // namespace orva
