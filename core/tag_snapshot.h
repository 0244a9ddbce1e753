// An immutable copy of the tag table for other threads (device workers, service clients).
// Built and published by TagStore on the main thread; once published it never changes,
// so any thread may read it without a lock. Rows unchanged between two publications are
// shared, and so is the name/device index while the table's structure is unchanged.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/json.h"

namespace orva {

// Names in table order with their lookups; shared between snapshots of one structure.
struct TagSnapshotIndex {
    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> by_name;
    std::unordered_map<std::string, std::vector<std::size_t>> by_device;  // device_id -> rows

    // Builds the lookups from the names and, for the device index, the rows' `device_id`.
    static std::shared_ptr<const TagSnapshotIndex> build(
        std::vector<std::string> names, const std::vector<std::shared_ptr<const Json>>& rows);
};

class TagSnapshot {
public:
    using Row = std::shared_ptr<const Json>;

    TagSnapshot() = default;
    TagSnapshot(std::shared_ptr<const TagSnapshotIndex> index, std::vector<Row> rows,
                std::uint64_t generation);

    // The empty snapshot (generation 0).
    static std::shared_ptr<const TagSnapshot> empty();

    std::size_t size() const { return rows_.size(); }
    bool empty_table() const { return rows_.empty(); }
    // Counts publications: a newer snapshot has a larger number.
    std::uint64_t generation() const { return generation_; }

    // Rows by position, in table (insertion) order.
    const std::string& name_at(std::size_t i) const { return index_->names.at(i); }
    const Json& row_at(std::size_t i) const { return *rows_.at(i); }
    const Row& row_ptr_at(std::size_t i) const { return rows_.at(i); }

    // The row of a name, or nullptr.
    const Json* find(const std::string& name) const;
    // Positions of the rows whose `device_id` is the given one, in table order.
    const std::vector<std::size_t>& device_positions(const std::string& device_id) const;

    const std::shared_ptr<const TagSnapshotIndex>& index() const { return index_; }
    const std::vector<Row>& rows() const { return rows_; }

private:
    friend class TagStore;  // moves the rows of a snapshot nobody holds on to the next one

    std::shared_ptr<const TagSnapshotIndex> index_ = std::make_shared<TagSnapshotIndex>();
    std::vector<Row> rows_;
    std::uint64_t generation_ = 0;
};

using TagSnapshotPtr = std::shared_ptr<const TagSnapshot>;

}  // namespace orva
