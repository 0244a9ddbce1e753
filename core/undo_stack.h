// Undo and redo of screen edits by whole snapshots ({screen, objects} records).
// The stack never looks inside a snapshot; equality ignores key order.
#pragma once
#include <vector>

#include "core/base/json.h"

namespace orva {

class UndoStack {
public:
    explicit UndoStack(int max_steps = 100);

    int max_steps() const { return max_steps_; }
    bool restoring() const { return restoring_; }
    void clear();
    // Ignored while restoring; an equal repeat of the last snapshot is dropped and keeps redo.
    void checkpoint(const Json& snapshot);
    bool can_undo() const { return undo_.size() >= 2; }
    bool can_redo() const { return !redo_.empty(); }
    // The snapshot to restore, or null when there is nothing to undo/redo.
    Json undo(const Json& current);
    Json redo(const Json& current);

    std::size_t undo_size() const { return undo_.size(); }
    std::size_t redo_size() const { return redo_.size(); }

private:
    int max_steps_;
    bool restoring_ = false;
    std::vector<Json> undo_;
    std::vector<Json> redo_;
};

}  // namespace orva
