// The marks document: adding, editing in place, undo and redo.
#include <gtest/gtest.h>

#include "overlay/document.h"

namespace veltrane {
namespace {

TEST(MarkDocument, UndoRedoSequences) {
    MarkDocument doc;
    EXPECT_FALSE(doc.undo());  // empty: nothing
    EXPECT_FALSE(doc.redo());
    doc.add(Box{{10, 10, 20, 20}});
    doc.add(Ellipse{{10, 10, 20, 20}});
    EXPECT_EQ(doc.undo_steps(), 2u);
    EXPECT_TRUE(doc.undo());
    EXPECT_TRUE(doc.undo());
    EXPECT_TRUE(doc.empty());
    EXPECT_FALSE(doc.can_undo());
    EXPECT_EQ(doc.redo_steps(), 2u);
    EXPECT_TRUE(doc.redo());
    ASSERT_EQ(doc.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Box>(doc.marks()[0]));
    doc.add(Arrow{{0, 0}, {5, 5}});  // a new mark empties redo
    EXPECT_FALSE(doc.can_redo());
    EXPECT_FALSE(doc.redo());
    EXPECT_EQ(doc.size(), 2u);
    doc.clear();
    EXPECT_TRUE(doc.empty() && !doc.can_undo() && !doc.can_redo());
}

TEST(MarkDocument, AnEditIsOneStepAndNoneWhenItEndsWhereItBegan) {
    MarkDocument doc({Box{{0, 0, 10, 10}}, Step{50, 50, 1}});
    EXPECT_FALSE(doc.can_undo());  // given marks have no history

    doc.begin_edit();
    doc.replace(0, Box{{5, 0, 10, 10}});
    doc.replace(0, Box{{0, 0, 10, 10}});  // back where it was
    doc.end_edit();
    EXPECT_FALSE(doc.can_undo());

    doc.add(Text{1, 1, "a"});
    doc.undo();
    ASSERT_TRUE(doc.can_redo());
    doc.begin_edit();  // an edit empties redo, even one that changes nothing
    doc.replace(5, Box{});  // out of range: nothing
    doc.end_edit();
    EXPECT_FALSE(doc.can_redo());
    EXPECT_EQ(doc.size(), 2u);

    doc.begin_edit();
    doc.replace(1, Step{60, 50, 1});
    doc.replace(1, Step{70, 50, 1});
    doc.end_edit();
    EXPECT_EQ(doc.undo_steps(), 1u);
    EXPECT_EQ(doc.marks()[1], Annotation(Step{70, 50, 1}));
    doc.undo();
    EXPECT_EQ(doc.marks()[1], Annotation(Step{50, 50, 1}));
    doc.redo();
    EXPECT_EQ(doc.marks()[1], Annotation(Step{70, 50, 1}));
}

}  // namespace
}  // namespace veltrane
