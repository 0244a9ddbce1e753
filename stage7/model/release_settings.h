// Release settings: how a published runtime package is labelled (version, publisher, notes).
// Stored as the entry "release" of the project's "stage7" block.
#pragma once

#include "core/base/json.h"

namespace orva {

// {package_version "1.0.0", publisher "ORVA Soluciones Tecnológicas", release_notes "",
//  runtime_product_code "ORVA_HMI_RUNTIME"}
Json default_release_settings();

// The four keys normalised, then the further stored keys unchanged. An empty value (empty
// text, null, false, 0) takes its default before trimming, so blanks alone give "". Any
// value that is not a record gives the defaults; never raises.
Json normalize_release_settings(const Json& value);

}  // namespace orva
