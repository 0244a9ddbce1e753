/*
 * Notes tag table changes from its signals and, on tick, writes the state cache once something has
 * changed and the interval has passed. A change in devices alone does not set dirty_.
 */
#include "runtime/cache/state_cache_writer.h"

#include <algorithm>

#include "core/base/clock.h"
#include "core/tag_store.h"
#include "runtime/cache/state_cache.h"
#include "runtime/model/data_folders.h"

namespace orva {

// An interval_ms below 1000 is raised to it, so 200 becomes 1000.
StateCacheWriter::StateCacheWriter(TagStore& tags, std::string project, int interval_ms, QObject* parent)
    : QObject(parent),
      tags_(tags),
      project_(std::move(project)),
      interval_(std::max(1000, interval_ms)) {
    connect(&tags_, &TagStore::changed, this, [this](const QString&, const Json&) { dirty_ = true; });
    connect(&tags_, &TagStore::meta_changed, this, [this](const QString&) { dirty_ = true; });
    connect(&tags_, &TagStore::structure_changed, this, [this]() { dirty_ = true; });
}

bool StateCacheWriter::tick(const Json& devices) {
    if (!dirty_) return false;
    const auto now = clock().monotonic();
    if (last_write_ && now - *last_write_ < interval_) return false;
    try {
        store_cache(tags_, devices, project_, &buffer_);
    } catch (const std::exception& e) {
        get_logger("Runtime").warning(std::string("No se pudo escribir state cache: ") + e.what());
        // dirty_ and last_write_ stay as they were, so the next tick tries again without waiting
        // out a new interval.
        return false;
    }
    last_write_ = now;
    dirty_ = false;
    return true;
}

}  // namespace orva
