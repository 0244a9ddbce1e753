/*
 * Builds the lookups of a published tag table and answers queries by name and by device. Both
 * lookups hold positions, not rows, so one index serves several snapshots as long as each keeps
 * its rows in the same order.
 */
#include "core/tag_snapshot.h"

#include "core/base/coerce.h"

namespace orva {

std::shared_ptr<const TagSnapshotIndex> TagSnapshotIndex::build(
    std::vector<std::string> names, const std::vector<std::shared_ptr<const Json>>& rows) {
    auto index = std::make_shared<TagSnapshotIndex>();
    index->by_name.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Position i means the same in names and rows, so rows needs an entry for each name; at()
        // raises when it is shorter.
        index->by_name.emplace(names[i], i);
        const Json& row = *rows.at(i);
        const auto it = row.find("device_id");
        const std::string device = it == row.end() ? std::string() : to_text(*it);
        // Rows without a device_id are grouped under the empty text.
        index->by_device[device].push_back(i);
    }
    index->names = std::move(names);
    return index;
}

TagSnapshot::TagSnapshot(std::shared_ptr<const TagSnapshotIndex> index, std::vector<Row> rows,
                         std::uint64_t generation)
    : index_(std::move(index)), rows_(std::move(rows)), generation_(generation) {}

std::shared_ptr<const TagSnapshot> TagSnapshot::empty() {
    static const auto none = std::make_shared<const TagSnapshot>();
    return none;
}

const Json* TagSnapshot::find(const std::string& name) const {
    const auto it = index_->by_name.find(name);
    return it == index_->by_name.end() ? nullptr : rows_[it->second].get();
}

const std::vector<std::size_t>& TagSnapshot::device_positions(const std::string& device_id) const {
    static const std::vector<std::size_t> none;
    const auto it = index_->by_device.find(device_id);
    return it == index_->by_device.end() ? none : it->second;
}

}  // namespace orva
