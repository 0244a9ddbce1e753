/*
 * Turns JSON object rows into reusable templates and templates back into placed objects. One
 * direction finds known tag names as whole tokens in the rows and swaps them for "${NAME}"
 * references; the other collects such references and fills them with values while building fresh
 * objects at a base position. The steps feed each other: tag_candidates finds tags,
 * default_parameter_name suggests a name for one, parameterize_rows writes the references, and
 * instantiate_faceplate resolves them. The walks are recursive, leave object keys alone and return
 * new values instead of editing their input.
 */
#include "stage6/faceplates.h"

#include <QUuid>

#include <algorithm>
#include <set>

#include "core/base/coerce.h"
#include "core/hmi_object.h"
#include "stage6/model/automation_model.h"

namespace orva {

namespace {

// Reference names are ASCII only and checked by explicit ranges, so the locale plays no part.
// "${1A}" and "${A.B}" are therefore plain text, not references.
bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9'); }

// Calls `visit(begin, end, name)` for each reference in the text, left to right.
template <typename F>
void scan_references(const std::string& text, F&& visit) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = text.find("${", i);
        if (at == std::string::npos) return;
        std::size_t j = at + 2;
        if (j < text.size() && name_start(text[j])) {
            std::size_t k = j + 1;
            while (k < text.size() && name_char(text[k])) ++k;
            if (k < text.size() && text[k] == '}') {
                visit(at, k + 1, text.substr(j, k - j));
                i = k + 1;
                continue;
            }
        }
        // Not a valid reference: skip just the "${" and search again, so a good one nested in a
        // broken one is still found. In "${A${B}" the scan resumes at index 2 and reports B.
        i = at + 2;
    }
}

// Depth-first walk; `out` keeps the order of first sight while `seen` drops repeats. Opaque fields
// are searched here too, unlike in the tag search.
void collect(const Json& value, std::vector<std::string>& out, std::set<std::string>& seen) {
    if (value.is_string()) {
        scan_references(value.get<std::string>(), [&](std::size_t, std::size_t, const std::string& name) {
            if (seen.insert(name).second) out.push_back(name);
        });
    } else if (value.is_object() || value.is_array()) {
        for (const Json& item : value) collect(item, out, seen);
    }
}

// Id128 yields 32 hex digits without braces or dashes, so the result is the first `digits` of
// them. Shorter ids carry less randomness.
std::string hex_of_uuid(int digits) {
    const std::string hex = QUuid::createUuid().toString(QUuid::Id128).toUpper().toStdString();
    return hex.substr(0, static_cast<std::size_t>(digits));
}

// A tag name counts only as a whole token: no letter (any non-ASCII byte counts as one),
// digit, "_" or "." right before or after it.
bool token_char(char c) { return name_char(c) || c == '.' || static_cast<unsigned char>(c) >= 0x80; }

// `at` must not exceed text.size(), or compare throws. With the name "Tank1.Level", the text
// "Tank1.Level2" fails on the following "2", while "Tank1.Level+1" passes.
bool token_at(const std::string& text, std::size_t at, const std::string& name) {
    if (text.compare(at, name.size(), name) != 0) return false;
    if (at > 0 && token_char(text[at - 1])) return false;
    const std::size_t end = at + name.size();
    return end >= text.size() || !token_char(text[end]);
}

bool contains_token(const std::string& text, const std::string& name) {
    // Moves on by one byte rather than by the name's length, so a rejected hit cannot hide a valid
    // one that overlaps it.
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
        if (token_at(text, at, name)) return true;
    return false;
}

bool ends_with(const std::string& text, const char* suffix) {
    const std::size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// Fields never read for tag names: image data, ids and colours.
bool opaque_field(const std::string& key) {
    // The key decides for its whole subtree: nothing nested below a matching key is searched or
    // rewritten. tag_candidates and parameterize_rows both rely on this list, which keeps finding
    // and replacing in step.
    return ends_with(key, "_b64") || key == "object_id" || key == "group_id" || key == "screen_id" ||
           key == "color" || ends_with(key, "_color");
}

// Calls `visit(text)` for every text value outside the opaque fields.
template <typename F>
void visit_texts(const Json& value, F&& visit) {
    if (value.is_string()) {
        visit(value.get_ref<const std::string&>());
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            if (!opaque_field(it.key())) visit_texts(it.value(), visit);
    } else if (value.is_array()) {
        for (const Json& item : value) visit_texts(item, visit);
    }
}

// Single pass from left to right: at each position the first matching entry of `ordered` wins.
// Boundaries are tested against the original text and inserted references are not scanned again,
// so one replacement cannot trigger another. Tags must not be empty, since `i` would then stop
// advancing.
std::string replace_text(const std::string& text, const std::vector<std::pair<std::string, std::string>>& ordered) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        for (const auto& [tag, param] : ordered) {
            if (token_at(text, i, tag)) {
                out += "${" + param + "}";
                i += tag.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

Json parameterize_value(const Json& value, const std::vector<std::pair<std::string, std::string>>& ordered) {
    if (value.is_string()) return replace_text(value.get<std::string>(), ordered);
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = opaque_field(it.key()) ? it.value() : parameterize_value(it.value(), ordered);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(parameterize_value(item, ordered));
        return out;
    }
    return value;
}

}  // namespace

std::vector<std::string> find_parameters_in_value(const Json& value) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    collect(value, out, seen);
    return out;
}

std::vector<std::string> faceplate_parameters(const Json& rows) { return find_parameters_in_value(rows); }

// Substitution always yields text: a string that is just "${N}" stays a string even when N holds a
// number. Inserted values are not scanned for further references.
Json replace_parameters(const Json& value, const Json& parameters) {
    if (value.is_string()) {
        const std::string text = value.get<std::string>();
        if (!parameters.is_object()) return value;
        std::string out;
        std::size_t last = 0;
        scan_references(text, [&](std::size_t begin, std::size_t end, const std::string& name) {
            const auto it = parameters.find(name);
            // An unknown name leaves `last` where it is, so the reference is copied literally with
            // the next piece. For "Tank ${N} ${X}" with only N given, `last` becomes 9 and the
            // tail " ${X}" is kept.
            if (it == parameters.end()) return;
            out += text.substr(last, begin - last);
            out += to_text(*it);
            last = end;
        });
        out += text.substr(last);
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) out[it.key()] = replace_parameters(it.value(), parameters);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value) out.push_back(replace_parameters(item, parameters));
        return out;
    }
    return value;
}

std::tuple<std::string, std::string, std::vector<Json>> instantiate_faceplate(const Json& faceplate,
                                                                              const Json& parameters, double base_x,
                                                                              double base_y) {
    const Json fp = normalize_faceplate(faceplate);
    const std::string instance_id = "FPI_" + hex_of_uuid(10);
    const std::string group_id = "GRP_" + hex_of_uuid(8);
    const Json values = parameters.is_object() ? parameters : Json::object();
    std::vector<Json> objects;
    // The contains test must come first, because indexing a const Json with an absent key is not
    // allowed. Without an array of objects the result has ids but no objects.
    const Json rows = fp.contains("objects") && fp["objects"].is_array() ? fp["objects"] : Json::array();
    for (const Json& row : rows) {
        HmiObject object = HmiObject::from_dict(replace_parameters(row, values));
        // Each object gets its own new id after substitution, so placing the same faceplate twice
        // does not reuse the ids stored in the rows.
        object.set("object_id", new_id(object.kind()));
        const auto coordinate = [&](const char* key) {
            // Offsets are read from the row before substitution, and an absent key counts as 0. A
            // row at x 20 placed at base_x 100 lands at 120.
            return row.is_object() && row.contains(key) ? safe_float(row[key], 0.0) : 0.0;
        };
        object.set("x", base_x + coordinate("x"));
        object.set("y", base_y + coordinate("y"));
        object.set("group_id", group_id);
        Json& bindings = object.ref("bindings");
        // Indexing a string or number by key would throw, so anything but an object is replaced.
        // Existing bindings stay, apart from "faceplate", which is overwritten.
        if (!bindings.is_object()) bindings = Json::object();
        bindings["faceplate"] = Json{{"faceplate_id", fp.value("faceplate_id", Json(""))},
                                     {"revision", fp.value("revision", Json(1))},
                                     {"instance_id", instance_id},
                                     {"parameters", values}};
        objects.push_back(object.to_dict());
    }
    return {instance_id, group_id, std::move(objects)};
}

std::vector<std::string> tag_candidates(const Json& rows, const std::vector<std::string>& known_tags) {
    std::vector<std::string> ordered = known_tags;
    // Longer names come first in the result too; names of equal length keep their order from
    // known_tags.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string& name : ordered) {
        if (name.empty() || seen.count(name)) continue;
        bool found = false;
        // The walk cannot stop early, but after the first hit the short circuit spares the
        // remaining text searches.
        visit_texts(rows, [&](const std::string& text) { found = found || contains_token(text, name); });
        if (found) {
            seen.insert(name);
            out.push_back(name);
        }
    }
    return out;
}

std::string default_parameter_name(const std::string& tag_name) {
    std::string name = trimmed(tag_name);
    const auto dot = name.find_last_of('.');
    // Keeps what follows the last dot: "Area1.Pump-2" leaves "Pump-2" and ends as "PUMP_2". Tags
    // differing only before that dot get the same name, so uniqueness is up to the caller.
    if (dot != std::string::npos) name = name.substr(dot + 1);
    // Non-ASCII code points become one "_" each.
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        std::size_t len = 1;
        // The UTF-8 lead byte gives the sequence length. If the text ends in mid-sequence, `i`
        // passes the end and the loop stops without reading further.
        if (c >= 0xF0) len = 4;
        else if (c >= 0xE0) len = 3;
        else if (c >= 0xC0) len = 2;
        out += len == 1 && name_char(static_cast<char>(c)) ? static_cast<char>(c) : '_';
        i += len;
    }
    std::transform(out.begin(), out.end(), out.begin(), [](char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch; });
    // These two cases keep the result a valid reference name, which needs a leading letter or "_".
    // "Tank." leaves nothing and gives "TAG"; "Line.2nd" gives "TAG_2ND".
    if (out.empty()) return "TAG";
    if (out[0] >= '0' && out[0] <= '9') return "TAG_" + out;
    return out;
}

Json parameterize_rows(const Json& rows, const std::map<std::string, std::string>& mapping) {
    std::vector<std::pair<std::string, std::string>> ordered;
    for (const auto& [tag, param] : mapping)
        if (!tag.empty() && !param.empty()) ordered.emplace_back(tag, param);
    // Longest first matters for tags containing characters that end a token. With "Pump" and
    // "Pump-1" both mapped, trying "Pump" first would turn "Pump-1" into a reference followed by
    // "-1".
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    return parameterize_value(rows, ordered);
}

}  // namespace orva
