/*
 * Turns dotted version text into a list of numbers and compares two lists position by position, so
 * "1.10" ranks above "1.9"; text without digits reads as version 0.
 */
#include "runtime/store/runtime_version.h"

#include <algorithm>
#include <limits>

namespace orva {

std::vector<std::uint64_t> version_components(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    const std::string trimmed = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    std::vector<std::uint64_t> out;
    std::size_t start = 0;
    // The "<=" gives empty text and the piece after a final dot one pass, which finds no digit and
    // ends the list.
    while (start <= trimmed.size()) {
        std::size_t dot = trimmed.find('.', start);
        if (dot == std::string::npos) dot = trimmed.size();
        bool any = false;
        std::uint64_t value = 0;
        // Up to this value, times ten plus a digit still fits in 64 bits; above it the number
        // sticks at the maximum instead of wrapping to a small one.
        constexpr std::uint64_t cap = std::numeric_limits<std::uint64_t>::max() / 10 - 9;
        for (std::size_t i = start; i < dot; ++i) {
            const char c = trimmed[i];
            if (c < '0' || c > '9') continue;
            any = true;
            value = value > cap ? std::numeric_limits<std::uint64_t>::max() : value * 10 + std::uint64_t(c - '0');
        }
        if (!any) break;
        out.push_back(value);
        start = dot + 1;
    }
    while (out.size() > 1 && out.back() == 0) out.pop_back();
    if (out.empty()) out.push_back(0);
    return out;
}

int compare_versions(const std::string& a, const std::string& b) {
    const auto va = version_components(a);
    const auto vb = version_components(b);
    const std::size_t n = std::max(va.size(), vb.size());
    for (std::size_t i = 0; i < n; ++i) {
        // A missing component counts as 0.
        const std::uint64_t x = i < va.size() ? va[i] : 0;
        const std::uint64_t y = i < vb.size() ? vb[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace orva
