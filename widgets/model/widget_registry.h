// The studio's palette of object kinds: for each kind the library category and label and
// the size, colour, caption and skin a new object of that kind starts with. One registry
// per process holds the built-in kinds; widget plug-ins add or replace kinds in it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/hmi_object.h"

namespace orva {

struct WidgetSpec {
    std::string kind;
    std::string category;
    std::string label;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string color;
    std::string text;
    std::string description;
    std::string appearance = "default";

    // A new object of the kind with this size, colour, caption and skin, named after the
    // label; every other field at its default (a fresh id, at 100, 100).
    HmiObject make() const;
};

class WidgetRegistry {
public:
    // Stores `spec` under its kind, replacing an earlier entry of that kind in its place.
    void register_spec(WidgetSpec spec);
    // Every spec sorted by category, then label (character codes; stable).
    std::vector<WidgetSpec> specs() const;
    // The entry of a kind, or nullopt.
    std::optional<WidgetSpec> get(const std::string& kind) const;
    std::size_t size() const { return specs_.size(); }

private:
    std::vector<WidgetSpec> specs_;  // registration order
};

// The built-in kinds, in their registration order.
const std::vector<WidgetSpec>& builtin_widget_specs();

// The process-wide registry, filled with the built-in kinds on first use. Main thread only.
WidgetRegistry& registry();

}  // namespace orva
