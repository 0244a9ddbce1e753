/*
 * Turns browsed items into tags with clean, unused names. When deduplication is on, the
 * constructor indexes the store's tags by driver, device and address, and add() consults and
 * extends that index. The index is not refreshed from the store, so tags others add later go
 * unnoticed as addresses, though their names are still seen.
 */
#include "comm/ui/tag_importer.h"

#include <algorithm>
#include <cctype>

#include "core/tag_store.h"

namespace orva {
namespace {

std::string trim_dots(const std::string& text) {
    const auto first = text.find_first_not_of('.');
    // Text made only of dots gives an empty name; "..a.b." gives "a.b".
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of('.');
    return text.substr(first, last - first + 1);
}

// Missing and null both read as empty, and a number becomes its JSON text, so an address stored as
// 5 matches "5".
std::string text_of(const Json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

std::string browse_tag_name(const std::string& path_or_name) {
    std::string out = path_or_name;
    for (char& c : out) {
        if (c == '/') c = '.';
        else if (c == ' ') c = '_';
    }
    return trim_dots(out);
}

std::string s7_tag_name(const std::string& base) {
    std::string out = base;
    for (char& c : out) {
        if (c == '/') c = '.';
        else if (c == ':' || c == ' ') c = '_';
    }
    return trim_dots(out);
}

std::string kepware_tag_name(const std::string& item_id) {
    std::string out = item_id;
    std::replace(out.begin(), out.end(), ' ', '_');
    return out;
}

TagImporter::TagImporter(TagStore& store, bool dedupe) : store_(store), dedupe_(dedupe) {
    if (!dedupe_) return;
    store_.for_each_tag([this](const std::string&, const Json& row) {
        if (row.is_object())
            known_.insert(key_of(text_of(row, "driver"), text_of(row, "device_id"), text_of(row, "address")));
    });
}

TagImporter::Key TagImporter::key_of(const std::string& driver, const std::string& device,
                                     const std::string& address) {
    // Case is ignored for the driver only; device id and address must match exactly.
    return {upper(driver), device, address};
}

std::string TagImporter::unique_name(const std::string& base) const {
    if (!store_.contains(base)) return base;
    for (int n = 2;; ++n) {
        std::string name = base + "_" + std::to_string(n);
        if (!store_.contains(name)) return name;
    }
}

std::string TagImporter::add(const Tag& tag) {
    Key key = key_of(tag.driver, tag.device_id, tag.address);
    if (dedupe_ && known_.count(key)) {
        ++skipped_;
        return {};
    }
    const std::string name = unique_name(tag.base_name);
    // A refused tag is neither counted nor remembered, so its address may be tried again.
    if (!store_.add(name, tag.address, tag.data_type, tag.driver, 0, tag.description, tag.device_id,
                    tag.poll_ms, tag.writable))
        return {};
    ++created_;
    // Makes a second item with the same address in this import count as skipped.
    if (dedupe_) known_.insert(std::move(key));
    return name;
}

}  // namespace orva
