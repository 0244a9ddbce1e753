// The HTTP receiver kit: a small PHP application (ingest endpoint, viewer, health check,
// one-time MySQL installer) written into a folder for one HTTP data connector. The page
// templates are Qt resources under ":/receiver_kit"; "config.php" is generated from the
// connector as a PHP file returning an array literal.
#pragma once
#include <string>

#include "core/base/json.h"

namespace orva {

// The fixed user name of a protected viewer.
inline constexpr const char* kReceiverViewerUser = "orva";

// 24 secure random bytes as URL-safe Base64 without "=" (32 characters).
std::string receiver_token();

// A PHP single-quoted literal: each "\" and "'" preceded by "\".
std::string php_literal(const std::string& text);

// Writes the kit into `folder` (a leading "~" is the home folder; created with its parents;
// kit files overwritten, events.jsonl kept) and returns its absolute path. Raises IoError.
std::string generate_php_receiver(const Json& connector, const std::string& folder, bool protect_viewer = true);

}  // namespace orva
