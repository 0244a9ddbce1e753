// Writes the state cache after a change of the tag table, at most once per
// max(1000, interval_ms) ms on the process clock; nothing is written while idle.
#pragma once
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "core/base/json.h"

namespace orva {

class TagStore;

class StateCacheWriter : public QObject {
    Q_OBJECT
public:
    StateCacheWriter(TagStore& tags, std::string project, int interval_ms = 1000, QObject* parent = nullptr);

    // Marks the state as changed (device states have no signal of their own).
    void mark_dirty() { dirty_ = true; }
    bool dirty() const { return dirty_; }
    // Called from the owner's tick: writes when changed and the interval has passed.
    // Returns true when it wrote; a failed write is logged and retried on a later tick.
    bool tick(const Json& devices = Json());
    std::chrono::milliseconds interval() const { return interval_; }

private:
    TagStore& tags_;
    std::string project_;
    std::chrono::milliseconds interval_;
    bool dirty_ = false;
    std::optional<std::chrono::steady_clock::time_point> last_write_;
    std::string buffer_;  // the last text; its memory is reused by the next write
};

}  // namespace orva
