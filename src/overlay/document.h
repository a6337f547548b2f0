#pragma once
// The marks of a capture and their history: the document the editor's tools change. Every
// change that the user can take back goes through here, one undo step each; the tools, the
// pointer and the window stay in the editor (overlay/editor.h).
//
// Marks are pixels of the frozen image, oldest first (drawn in that order).
#include <cstddef>
#include <vector>

#include "annotate/annotation.h"

namespace veltrane {

class MarkDocument {
public:
    MarkDocument() = default;
    // These marks with no history.
    explicit MarkDocument(std::vector<Annotation> marks) : marks_(std::move(marks)) {}

    const std::vector<Annotation>& marks() const { return marks_; }
    bool empty() const { return marks_.empty(); }
    std::size_t size() const { return marks_.size(); }

    std::size_t undo_steps() const { return undo_.size(); }
    std::size_t redo_steps() const { return redo_.size(); }
    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }

    // Adds a mark on top, as one undo step.
    void add(Annotation mark);

    // An edit in place (a mark moved while the pointer is down) is one step: `begin_edit` keeps
    // the marks to come back to, `replace` changes a mark without a step of its own (nothing
    // when `index` is out of range), `end_edit` forgets the step again when the marks ended as
    // they were.
    void begin_edit();
    void replace(std::size_t index, Annotation mark);
    void end_edit();

    // Nothing (false) when there is no step; otherwise swaps the marks for the newest step and
    // keeps them for the other direction. Any new step empties the redo stack.
    bool undo();
    bool redo();

    // Drops the marks and both stacks, without an undo step.
    void clear();

private:
    void push_undo_step();

    std::vector<Annotation> marks_;
    std::vector<std::vector<Annotation>> undo_;  // newest last
    std::vector<std::vector<Annotation>> redo_;  // newest last
};

}  // namespace veltrane
