// The marks and their undo and redo stacks.
#include "overlay/document.h"

#include <algorithm>

namespace veltrane {

// Copies the whole mark list, so it has to run before the change it covers. The redo states must
// go too, or a later redo would replace the new marks with those of an abandoned branch.
void MarkDocument::push_undo_step() {
    undo_.push_back(marks_);
    redo_.clear();
}

void MarkDocument::add(Annotation mark) {
    push_undo_step();
    marks_.push_back(std::move(mark));
}

void MarkDocument::begin_edit() { push_undo_step(); }

void MarkDocument::replace(std::size_t index, Annotation mark) {
    if (index < marks_.size()) marks_[index] = std::move(mark);
}

void MarkDocument::end_edit() {
    // Compares mark by mark with the list that begin_edit kept; equal lists would leave an undo
    // step that changes nothing.
    if (!undo_.empty() && std::ranges::equal(undo_.back(), marks_)) undo_.pop_back();
}

bool MarkDocument::undo() {
    if (undo_.empty()) return false;
    redo_.push_back(std::move(marks_));
    marks_ = std::move(undo_.back());
    undo_.pop_back();
    return true;
}

bool MarkDocument::redo() {
    if (redo_.empty()) return false;
    undo_.push_back(std::move(marks_));
    marks_ = std::move(redo_.back());
    redo_.pop_back();
    return true;
}

void MarkDocument::clear() {
    marks_.clear();
    undo_.clear();
    redo_.clear();
}

}  // namespace veltrane
