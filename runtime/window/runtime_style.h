// The runtime style sheet, set on the whole application at start-up.
#pragma once

namespace orva {

extern const char* const RUNTIME_QSS;

}  // namespace orva
