#include "core/undo_stack.h"

namespace orva {

namespace {
// Sets the flag for the lifetime of the object, also when an exception leaves.
struct RestoringGuard {
    bool& flag;
    explicit RestoringGuard(bool& f) : flag(f) { flag = true; }
    ~RestoringGuard() { flag = false; }
};
}  // namespace

UndoStack::UndoStack(int max_steps) : max_steps_(max_steps < 1 ? 1 : max_steps) {}

void UndoStack::clear() {
    undo_.clear();
    redo_.clear();
}

void UndoStack::checkpoint(const Json& snapshot) {
    if (restoring_) return;
    if (!undo_.empty() && json_equal_unordered(undo_.back(), snapshot)) return;
    undo_.push_back(snapshot);
    while (undo_.size() > static_cast<std::size_t>(max_steps_)) undo_.erase(undo_.begin());
    redo_.clear();
}

Json UndoStack::undo(const Json& current) {
    if (undo_.size() < 2) return nullptr;
    RestoringGuard guard(restoring_);
    redo_.push_back(current);
    undo_.pop_back();
    return undo_.back();
}

Json UndoStack::redo(const Json& current) {
    (void)current;  // the current state is not kept: redo replaces it
    if (redo_.empty()) return nullptr;
    RestoringGuard guard(restoring_);
    Json next = std::move(redo_.back());
    redo_.pop_back();
    undo_.push_back(next);
    return next;
}

}  // namespace orva
