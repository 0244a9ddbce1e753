// How read_many merges the due S7 tags of one device into few block reads: per area and
// data block, sorted by offset, gaps of up to 8 unused bytes inside one read, and no read
// larger than the window except a single value that alone is larger.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "comm/drivers/s7_address.h"
#include "core/base/json.h"

namespace orva {

// Largest unused gap inside one block read.
inline constexpr int S7_BATCH_MAX_GAP = 8;
inline constexpr int S7_BATCH_WINDOW_DEFAULT = 180;
// 220 bytes fit one 240-byte PDU (payload = PDU - 18); 32 keeps tiny windows useful.
inline constexpr int S7_BATCH_WINDOW_MIN = 32;
inline constexpr int S7_BATCH_WINDOW_MAX = 220;

// One block read: `size` bytes from `start` of an area (and block), serving `entries`
// (indexes into the request), which decode from offset - start.
struct S7ReadBatch {
    std::string area;
    int db_number = 0;
    int start = 0;
    int size = 0;
    std::vector<std::size_t> entries;
};

// The `batch_window_bytes` setting: missing, 0 or not a number gives 180; held in 32..220.
int s7_batch_window(const Json* setting);

// Batches for the parsed entries (nullopt entries are left out), groups in the order of
// their first entries, batches of a group by offset.
std::vector<S7ReadBatch> plan_s7_reads(const std::vector<std::optional<S7Address>>& entries,
                                       int window);

}  // namespace orva
