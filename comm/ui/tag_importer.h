// Creates imported tags in the tag table one by one: first free name ("_2", "_3", ...),
// counts, and (for the tag browser) skips addresses the device already has as tags. Also
// the name forms of the three import dialogs.
#pragma once
#include <set>
#include <string>
#include <tuple>

#include "core/base/json.h"

namespace orva {

class TagStore;

// Browsed node: "/" -> ".", blank -> "_", then leading and trailing "." removed.
std::string browse_tag_name(const std::string& path_or_name);
// S7 candidate: as browse_tag_name, and ":" -> "_" too.
std::string s7_tag_name(const std::string& base);
// Kepware item id: blank -> "_".
std::string kepware_tag_name(const std::string& item_id);

class TagImporter {
public:
    // `dedupe`: an address already used by a tag of the same (driver, device) is skipped.
    explicit TagImporter(TagStore& store, bool dedupe = false);

    // `base`, or base + "_2", "_3", ... the first name the table does not hold.
    std::string unique_name(const std::string& base) const;

    struct Tag {
        std::string base_name;
        std::string address;
        std::string data_type;
        std::string driver;
        std::string description;
        std::string device_id;
        Json poll_ms = 500;
        bool writable = true;
    };
    // The created tag's name; empty when skipped (address known) or refused by the table.
    std::string add(const Tag& tag);

    int created() const { return created_; }
    int skipped() const { return skipped_; }

private:
    using Key = std::tuple<std::string, std::string, std::string>;
    static Key key_of(const std::string& driver, const std::string& device, const std::string& address);

    TagStore& store_;
    bool dedupe_;
    std::set<Key> known_;
    int created_ = 0;
    int skipped_ = 0;
};

}  // namespace orva
