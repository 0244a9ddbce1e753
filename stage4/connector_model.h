// The data connector record: one entry of the project's "data_connectors" list, sending the
// rows of one data source as JSON over HTTP(S) or as rows of a MySQL table. Its 53 fields,
// their defaults, the normaliser, the MySQL identifier sanitiser and the validator. The
// sources are those of the export profiles (DIRECT_EVENT_SOURCES in export_profile.h).
#pragma once
#include <string>
#include <vector>

#include "core/base/json.h"

namespace orva {

// A new record of every default with a fresh "CONN_" id.
Json default_connector(const std::string& name = "Nuevo conector");

// A complete record from the defaults and the stored one (null or {} give the defaults);
// keys the record does not name survive unchanged. Never fails.
Json normalize_connector(const Json& row);

// Letters, digits (of any script) and "_" of the value's text; "orva_hmi_data" when nothing
// remains.
std::string _safe_identifier(const Json& value);

// The Spanish configuration errors of the normalised record, in a fixed order; an empty
// list means the record may be saved. An empty `known_tags` skips the tag check.
std::vector<std::string> connector_config_errors(const Json& connector,
                                                 const std::vector<std::string>& known_tags = {});

// Whether the record's `verify_https` asks for certificate checks: missing, null or any
// value but an explicit false or 0 means on.
bool connector_verify_https(const Json& connector);

// The credentials of a record: `api_key`, `bearer_token`, `password` and the value of the
// variable named by `password_env` when it is defined (empty ones left out).
std::vector<std::string> connector_secrets(const Json& connector);

// `text` with the connector's credentials replaced by "***" and URL userinfo removed.
// Every message a connector stores, emits or logs passes through it.
std::string redact_connector_text(const std::string& text, const Json& connector);

}  // namespace orva
