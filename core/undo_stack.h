// Undo and redo of screen edits by whole snapshots ({screen, objects} records).
// Equality ignores key order. Kept snapshots share their unchanged object rows: a row equal
// to the row at the same place in the newest kept snapshot is held once (so 120 snapshots of
// a screen with large embedded images hold each unchanged image once).
#pragma once
#include <functional>
#include <memory>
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
    // The same as checkpoint of `head` (the other keys, an object) with `objects` as its
    // "objects", without copying the rows that the newest snapshot already holds.
    void checkpoint(const Json& head, const std::vector<Json>& objects);
    bool can_undo() const { return undo_.size() >= 2; }
    bool can_redo() const { return !redo_.empty(); }
    // The snapshot to restore, or null when there is nothing to undo/redo.
    Json undo(const Json& current);
    Json redo(const Json& current);
    // Applies `edit` to every kept snapshot (a screen rename carries its history along).
    void rewrite(const std::function<void(Json&)>& edit);

    std::size_t undo_size() const { return undo_.size(); }
    std::size_t redo_size() const { return redo_.size(); }
    // Bytes of distinct object rows held (each shared row counted once), for benchmarks.
    std::size_t distinct_row_bytes() const;

private:
    // A snapshot with its "objects" rows held apart and shared; `head` holds every other key
    // and a null placeholder where "objects" stood.
    using Rows = std::vector<std::shared_ptr<const Json>>;
    struct Entry {
        Json head;
        bool has_rows = false;
        Rows rows;
    };
    // Rows equal to the row at the same place in `previous` share it.
    static Entry pack(const Json& snapshot, const Rows* previous);
    static Rows share_rows(const std::vector<Json>& objects, const Rows* previous);
    const Rows* newest_rows() const;
    void push(Entry entry);
    Entry pack(const Json& snapshot) const;
    static Json unpack(const Entry& entry);
    static bool same(const Entry& a, const Entry& b);

    int max_steps_;
    bool restoring_ = false;
    std::vector<Entry> undo_;
    std::vector<Entry> redo_;
};

}  // namespace orva
