/*
 * Plans block reads in two passes. The first sorts the request's indexes into groups by area and
 * data block; the second orders each group by offset and grows a batch until the next entry lies
 * too far off or would exceed the window.
 */
#include "comm/drivers/s7_read_plan.h"

#include <algorithm>

#include "core/base/coerce.h"

namespace orva {

int s7_batch_window(const Json* setting) {
    std::int64_t w = setting ? safe_int(*setting, 0) : 0;
    if (w == 0) w = S7_BATCH_WINDOW_DEFAULT;
    // Narrowed only after clamping, so a huge 64-bit value gives 220 instead of wrapping; a
    // negative one gives 32, not the default.
    return static_cast<int>(clamp_int(w, S7_BATCH_WINDOW_MIN, S7_BATCH_WINDOW_MAX));
}

std::vector<S7ReadBatch> plan_s7_reads(const std::vector<std::optional<S7Address>>& entries,
                                       int window) {
    struct Group {
        std::string area;
        int db = 0;
        std::vector<std::size_t> members;
    };
    std::vector<Group> groups;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i]) continue;
        const S7Address& a = *entries[i];
        const int db = a.area == "DB" ? a.db_number : 0;
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return g.area == a.area && g.db == db; });
        if (it == groups.end()) {
            groups.push_back({a.area, db, {}});
            it = groups.end() - 1;
        }
        it->members.push_back(i);
    }

    std::vector<S7ReadBatch> out;
    for (Group& g : groups) {
        std::stable_sort(g.members.begin(), g.members.end(), [&](std::size_t x, std::size_t y) {
            return entries[x]->byte_offset < entries[y]->byte_offset;
        });
        S7ReadBatch* batch = nullptr;
        int end = 0;
        for (std::size_t index : g.members) {
            const S7Address& a = *entries[index];
            const int off = a.byte_offset;
            const int entry_end = off + a.size();
            // The larger end counts because an entry may lie inside the previous one: 4 bytes at
            // 0, then 1 byte at 1, keep end at 4. From there an entry at 12 joins (gap 8) and one
            // at 13 starts a new batch.
            if (batch && off <= end + S7_BATCH_MAX_GAP &&
                std::max(end, entry_end) - batch->start <= window) {
                end = std::max(end, entry_end);
                batch->size = end - batch->start;
                batch->entries.push_back(index);
                continue;
            }
            out.push_back({g.area, g.db, off, entry_end - off, {index}});
            // Taken anew after each push_back, which may move the vector's elements.
            batch = &out.back();
            end = entry_end;
        }
    }
    return out;
}

}  // namespace orva
