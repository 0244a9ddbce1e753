/*
 * Turns JSON records into the link's line-framed text and back. encode_message writes a record,
 * decode_line reads one, and field_text takes a single field of a decoded record as text.
 */
#include "runtime/link/link_protocol.h"

#include "core/base/errors.h"

namespace orva::link {

std::string encode_message(const Json& record) {
    JsonWriteOptions options;
    // The record must stay on one line, because the receiver cuts the stream at each line feed.
    options.indent = -1;
    options.replace_invalid_utf8 = true;
    options.non_finite = NonFinite::Null;
    options.trailing_newline = false;
    std::string line = write_json(record, options);
    line.push_back('\n');
    return line;
}

Json decode_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    Json value = parse_json(line, JsonSyntax::Strict);
    if (!value.is_object()) throw ValueError("IPC message must be a JSON object");
    return value;
}

std::string field_text(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_boolean()) return it->get<bool>() ? "true" : "false";
    JsonWriteOptions options;
    options.indent = -1;
    options.non_finite = NonFinite::Null;
    return write_json(*it, options);
}

}  // namespace orva::link
