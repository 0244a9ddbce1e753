// The fixed list of skins the studio offers for single screen objects: for each appearance
// id the kind it draws, its gallery category, its Spanish label and the colours an object
// takes when the skin is applied. Filled once, on first use; read-only afterwards.
//
// Ids are dotted lower-case words: the family (the kind, "bit" for bit_switch, "word" for
// word_indicator), then the variant. Painters test ids for words such as ".lcd" or ".heavy",
// so those words are part of the contract. "default" and "user.image" are not skins.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orva {

struct AppearanceSpec {
    std::string appearance_id;
    std::string kind;
    std::string category;
    std::string label;
    std::string description;
    std::string default_color = "#2d84c6";
    std::string default_off_color = "#4a535c";
};

// Appearance ids mapped to specs. Texts sort by code point (UTF-8 bytes), never by locale.
class AppearanceGallery {
public:
    // Stores the appearance under its id; a later one with the same id replaces it.
    void register_spec(AppearanceSpec spec);
    // The appearance of an id, or nullopt ("default", "user.image" and "" included).
    std::optional<AppearanceSpec> get(const std::string& appearance_id) const;
    // The specs of one kind sorted by (category, label).
    std::vector<AppearanceSpec> for_kind(const std::string& kind) const;
    // Every spec sorted by (category, kind, label).
    std::vector<AppearanceSpec> all() const;
    std::size_t count() const { return specs_.size(); }

private:
    std::map<std::string, AppearanceSpec> specs_;
};

// The process-wide catalogue with the 96 built-in skins. GUI thread only.
AppearanceGallery& gallery();

// Builds a spec and registers it in gallery().
void add(const std::string& kind, const std::string& category, const std::string& label, const std::string& aid,
         const std::string& color = "#2d84c6", const std::string& off = "#4a535c", const std::string& desc = "");

}  // namespace orva
