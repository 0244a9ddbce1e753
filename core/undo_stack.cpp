/*
 * Keeps undo history as two stacks of packed snapshots: the back of undo_ is the latest recorded
 * state and redo_ holds states undone from it. A checkpoint is packed against that back entry, so
 * equal rows are shared by pointer, and is then pushed unless it equals the entry. Undo and redo
 * move the history by one entry between the stacks and rebuild full JSON from the new back. A new
 * state empties redo_, so the two stacks together never hold more than max_steps_ entries.
 */
#include "core/undo_stack.h"

#include <unordered_set>

namespace orva {

namespace {
// Sets the flag for the lifetime of the object, also when an exception leaves.
struct RestoringGuard {
    bool& flag;
    explicit RestoringGuard(bool& f) : flag(f) { flag = true; }
    ~RestoringGuard() { flag = false; }
};

// Equal rows mostly read the same key for key: that walk comes first, the unordered
// comparison (which sorts the keys) only when it fails.
bool same_row(const Json& a, const Json& b) { return json_identical(a, b) || json_equal_unordered(a, b); }
}  // namespace

UndoStack::UndoStack(int max_steps) : max_steps_(max_steps < 1 ? 1 : max_steps) {}

void UndoStack::clear() {
    undo_.clear();
    redo_.clear();
}

// A snapshot that is not an object, or has no "objects" array, is kept whole in head with has_rows
// false. Otherwise a null stands in for the array until unpack fills it again.
UndoStack::Entry UndoStack::pack(const Json& snapshot, const Rows* previous) {
    Entry entry;
    const auto objects = snapshot.is_object() ? snapshot.find("objects") : snapshot.end();
    if (!snapshot.is_object() || objects == snapshot.end() || !objects->is_array()) {
        entry.head = snapshot;
        return entry;
    }
    entry.has_rows = true;
    entry.head = Json::object();
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it)
        entry.head[it.key()] = it.key() == "objects" ? Json(nullptr) : it.value();
    entry.rows = share_rows(objects->get_ref<const Json::array_t&>(), previous);
    return entry;
}

// Rows are matched by index alone: after [A, B, C] with three different rows, [A, X, C] shares A
// and C, while [X, A, B, C] shares none.
UndoStack::Rows UndoStack::share_rows(const std::vector<Json>& objects, const Rows* previous) {
    Rows rows;
    rows.reserve(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const Json& row = objects[i];
        if (previous && i < previous->size() && same_row(*(*previous)[i], row))
            rows.push_back((*previous)[i]);
        else
            rows.push_back(std::make_shared<const Json>(row));
    }
    return rows;
}

const UndoStack::Rows* UndoStack::newest_rows() const {
    return undo_.empty() || !undo_.back().has_rows ? nullptr : &undo_.back().rows;
}

UndoStack::Entry UndoStack::pack(const Json& snapshot) const { return pack(snapshot, newest_rows()); }

Json UndoStack::unpack(const Entry& entry) {
    if (!entry.has_rows) return entry.head;
    Json snapshot = entry.head;
    Json& objects = snapshot["objects"];
    objects = Json::array();
    for (const auto& row : entry.rows) objects.push_back(*row);
    return snapshot;
}

// has_rows must match because {"objects": null} and {"objects": []} both leave a null in head and
// no rows. Shared rows pass on pointer equality without a JSON walk.
bool UndoStack::same(const Entry& a, const Entry& b) {
    if (a.has_rows != b.has_rows || a.rows.size() != b.rows.size()) return false;
    if (!json_equal_unordered(a.head, b.head)) return false;
    for (std::size_t i = 0; i < a.rows.size(); ++i)
        if (a.rows[i] != b.rows[i] && !same_row(*a.rows[i], *b.rows[i])) return false;
    return true;
}

void UndoStack::checkpoint(const Json& snapshot) {
    if (restoring_) return;
    push(pack(snapshot));
}

void UndoStack::checkpoint(const Json& head, const std::vector<Json>& objects) {
    if (restoring_) return;
    Entry entry;
    entry.has_rows = true;
    entry.head = head.is_object() ? head : Json::object();
    entry.head["objects"] = nullptr;
    entry.rows = share_rows(objects, newest_rows());
    push(std::move(entry));
}

void UndoStack::push(Entry entry) {
    if (!undo_.empty() && same(undo_.back(), entry)) return;
    undo_.push_back(std::move(entry));
    while (undo_.size() > static_cast<std::size_t>(max_steps_)) undo_.erase(undo_.begin());
    redo_.clear();
}

void UndoStack::rewrite(const std::function<void(Json&)>& edit) {
    for (auto* list : {&undo_, &redo_}) {
        for (Entry& entry : *list) {
            Json snapshot = unpack(entry);
            edit(snapshot);
            entry = pack(snapshot, &entry.rows);  // unchanged rows keep their shared copy
        }
    }
}

Json UndoStack::undo(const Json& current) {
    // The back entry is the current state, so a step back needs another beneath it; a limit of 1
    // therefore never allows an undo.
    if (undo_.size() < 2) return nullptr;
    RestoringGuard guard(restoring_);
    // Packed before the pop, while newest_rows still points at the entry being left, so its
    // unchanged rows are shared.
    redo_.push_back(pack(current));
    undo_.pop_back();
    return unpack(undo_.back());
}

Json UndoStack::redo(const Json& current) {
    (void)current;  // the current state is not kept: redo replaces it
    if (redo_.empty()) return nullptr;
    RestoringGuard guard(restoring_);
    Entry next = std::move(redo_.back());
    redo_.pop_back();
    undo_.push_back(std::move(next));
    return unpack(undo_.back());
}

// Rows are told apart by address, so equal rows held as separate copies are counted separately.
std::size_t UndoStack::distinct_row_bytes() const {
    std::unordered_set<const Json*> seen;
    std::size_t bytes = 0;
    for (const auto* list : {&undo_, &redo_})
        for (const Entry& entry : *list)
            for (const auto& row : entry.rows)
                if (seen.insert(row.get()).second) bytes += write_json(*row, {-1}).size();
    return bytes;
}

}  // namespace orva
