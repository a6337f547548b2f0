// The editor's operations: tool x drag -> mark, the hit test, labels, steps, undo and redo.
#include <cmath>
#include <gtest/gtest.h>

#include "overlay/editor.h"

namespace veltrane {
namespace {

// A 2000 x 1000 image shown in a 1000 x 500 window at (0, 0): s = 2, unit u = 5.
const ImageMap kMap{Rect{{0, 0}, {1000, 500}}, 2000, 1000};
const std::optional<Rect> kSel = Rect{{100, 100}, {600, 400}};

void drag(EditorState& ed, Tool tool, std::vector<Pt> path) {
    ed.tools.tool = tool;
    begin_draw(ed, path.front());
    for (std::size_t i = 1; i < path.size(); ++i) update_draw(ed, kMap, kSel, path[i]);
    finish_draw(ed, kMap);
}

TEST(Marks, EachToolTurnsADragIntoItsMark) {
    const Area area{300, 400, 200, 100};  // (150,200)-(250,250) in points, times 2
    struct Case {
        Tool tool;
        std::size_t colour, size;
        Annotation expected;
    } cases[] = {
        {Tool::Rectangle, 0, 1, Box{area, {}, {}, {}}},  // auto + Normal store neither
        {Tool::Rectangle, 1, 2, Box{area, {}, "red", 1.8f}},
        {Tool::Arrow, 4, 0, Arrow{{300, 400}, {500, 500}, {}, "blue", 0.65f}},
        {Tool::Ellipse, 3, 1, Ellipse{area, "green", {}}},
        {Tool::Highlighter, 2, 2, Highlight{area, "yellow"}},
        {Tool::Pixelate, 2, 2, Redact{area}},
        {Tool::Spotlight, 5, 0, Spotlight{area}},
    };
    for (const auto& c : cases) {
        EditorState ed;
        ed.tools.colour_index = c.colour;
        ed.tools.size_index = c.size;
        drag(ed, c.tool, {{150, 200}, {200, 220}, {250, 250}});
        ASSERT_EQ(ed.document.marks().size(), 1u) << int(c.tool);
        EXPECT_EQ(ed.document.marks()[0], c.expected) << int(c.tool);
        EXPECT_TRUE(ed.in_progress.stroke_points.empty());
        EXPECT_TRUE(ed.texture.marks_changed);
        EXPECT_EQ(ed.document.undo_steps(), 1u);
    }
}

TEST(Marks, ShapesNeedThreePointsButAPenStrokeDoesNot) {
    EditorState ed;
    drag(ed, Tool::Arrow, {{200, 200}, {202.9f, 200}});
    EXPECT_TRUE(ed.document.marks().empty());
    EXPECT_FALSE(ed.document.can_undo());
    drag(ed, Tool::Arrow, {{200, 200}, {203, 200}});
    EXPECT_EQ(ed.document.marks().size(), 1u);

    EditorState pen;
    drag(pen, Tool::Pen, {{200, 200}, {201, 200}, {201.4f, 200}});  // never 1.5 from the first
    ASSERT_EQ(pen.document.marks().size(), 1u);
    EXPECT_EQ(std::get<Pen>(pen.document.marks()[0]).points, (std::vector<Point>{{400, 400}}));
    drag(pen, Tool::Pen, {{200, 200}, {201, 200}, {202, 200}, {202.5f, 200}, {204, 200}});
    EXPECT_EQ(std::get<Pen>(pen.document.marks()[1]).points, (std::vector<Point>{{400, 400}, {404, 400}, {408, 400}}));
}

TEST(Marks, ThePointerIsHeldInsideTheSelection) {
    EditorState ed;
    drag(ed, Tool::Rectangle, {{500, 300}, {900, 480}});
    EXPECT_EQ(std::get<Box>(ed.document.marks()[0]).rect, (Area{1000, 600, 200, 200}));
}

TEST(Marks, TextLabelsAndSteps) {
    EditorState ed;
    ed.tools.size_index = 2;
    open_text_entry(ed, {150, 120});
    *ed.in_progress.text_entry.text = "  hello  ";
    commit_text_mark(ed, kMap);
    EXPECT_FALSE(ed.typing());
    ASSERT_EQ(ed.document.marks().size(), 1u);
    const auto& t = std::get<Text>(ed.document.marks()[0]);
    EXPECT_EQ(t.text, "hello");
    EXPECT_EQ(t.x, 300);
    EXPECT_FLOAT_EQ(*t.size, std::sqrt(1.8f));

    open_text_entry(ed, {150, 120});
    *ed.in_progress.text_entry.text = " \t ";
    commit_text_mark(ed, kMap);  // blank: no mark, no undo step
    EXPECT_EQ(ed.document.marks().size(), 1u);
    EXPECT_EQ(ed.document.undo_steps(), 1u);

    ed.tools.size_index = 1;
    for (int i = 0; i < 3; ++i) add_step_mark(ed, kMap, {200.0f + 20 * i, 200});
    auto number = [&](std::size_t i) { return *std::get<Step>(ed.document.marks()[i]).number; };
    EXPECT_EQ(number(1), 1u);
    EXPECT_EQ(number(3), 3u);
    EXPECT_FALSE(std::get<Step>(ed.document.marks()[3]).size.has_value());
    undo_marks(ed);
    add_step_mark(ed, kMap, {300, 300});
    EXPECT_EQ(number(3), 3u);  // counts the steps present
}

// The sequences themselves are the document's (document_test.cpp); here the editor's side.
TEST(Marks, UndoAndRedoRedrawTheTextureOnlyWhenAStepIsTaken) {
    EditorState ed;
    undo_marks(ed);  // empty: nothing
    redo_marks(ed);
    EXPECT_FALSE(ed.texture.marks_changed);
    drag(ed, Tool::Rectangle, {{150, 150}, {200, 200}});
    drag(ed, Tool::Ellipse, {{150, 150}, {200, 200}});
    ed.texture.marks_changed = false;
    undo_marks(ed);
    EXPECT_TRUE(ed.texture.marks_changed);
    EXPECT_EQ(ed.document.marks().size(), 1u);
    ed.texture.marks_changed = false;
    redo_marks(ed);
    EXPECT_TRUE(ed.texture.marks_changed);
    EXPECT_EQ(ed.document.marks().size(), 2u);
    ed.texture.marks_changed = false;
    ed.in_progress.stroke_points = {{1, 1}};
    discard_marks(ed);
    EXPECT_TRUE(ed.document.empty() && !ed.document.can_undo() && !ed.document.can_redo());
    EXPECT_TRUE(ed.in_progress.stroke_points.empty());
    EXPECT_TRUE(ed.texture.marks_changed);
}

TEST(Marks, MovesAreDerivedFromTheCopyAndANullMoveLeavesNoUndoStep) {
    EditorState ed;
    drag(ed, Tool::Rectangle, {{150, 150}, {200, 200}});
    const auto undo_before = ed.document.undo_steps();
    begin_move(ed, 0, {150, 160});
    update_move(ed, kMap, kSel, {170, 160});
    update_move(ed, kMap, kSel, {190, 165});
    EXPECT_EQ(std::get<Box>(ed.document.marks()[0]).rect, (Area{380, 310, 100, 100}));
    update_move(ed, kMap, kSel, {150, 160});  // back where it was
    finish_move(ed);
    EXPECT_EQ(ed.document.undo_steps(), undo_before);
    EXPECT_FALSE(ed.in_progress.mark_before_move);

    begin_move(ed, 0, {150, 160});
    update_move(ed, kMap, kSel, {160, 160});
    finish_move(ed);
    EXPECT_EQ(ed.document.undo_steps(), undo_before + 1);
    undo_marks(ed);
    EXPECT_EQ(std::get<Box>(ed.document.marks()[0]).rect, (Area{300, 300, 100, 100}));
}

TEST(Marks, HitTest) {
    // Reach h = 7 points = 14 pixels; unit 5.
    EditorState ed;
    ed.document = MarkDocument({
        Box{{200, 200, 400, 400}},                 // 0: large: border band only
        Box{{700, 200, 20, 20}},                   // 1: small: inside counts
        Highlight{{200, 650, 100, 50}},            // 2: grown by 7 px
        Arrow{{800, 600}, {1000, 600}},            // 3
        Ellipse{{200, 720, 200, 60}},              // 4
        Pen{{{1100, 300}}},                        // 5: one point
        Step{1100, 700, 1},                        // 6: radius 15 + 7
        Text{250, 250, "label"},                   // 7: over the large box's inside
        Box{{1100, 200, 50, 50}},                  // 8
        Ellipse{{1100, 200, 50, 50}},              // 9: on top of 8
    });
    struct Case {
        Pt pixel;
        std::optional<std::size_t> hit;
    } cases[] = {
        {{200, 400}, 0},   {{400, 400}, std::nullopt}, {{186, 400}, 0},   {{185, 400}, std::nullopt},
        {{710, 210}, 1},   {{195, 660}, 2},            {{192, 660}, std::nullopt},
        {{900, 613}, 3},   {{900, 615}, std::nullopt}, {{1014, 600}, 3},
        {{300, 720}, 4},   {{300, 750}, std::nullopt}, {{1110, 300}, 5},  {{1100, 721}, 6},
        {{1100, 723}, std::nullopt}, {{260, 260}, 7},  {{1125, 200}, 9},
    };
    for (const auto& c : cases) {
        const Pt p{c.pixel.x / 2, c.pixel.y / 2};
        EXPECT_EQ(mark_at_pointer(ed, kMap, Rect{{0, 0}, {1000, 500}}, p), c.hit) << c.pixel.x << "," << c.pixel.y;
    }
    EXPECT_EQ(mark_at_pointer(ed, kMap, std::nullopt, {100, 200}), std::nullopt);
    EXPECT_EQ(mark_at_pointer(ed, kMap, Rect{{0, 0}, {50, 50}}, {100, 200}), std::nullopt);  // outside
}

TEST(Marks, ColourPickerComesBackToTheToolBefore) {
    EditorState ed;
    ed.tools.tool = Tool::Pen;
    enter_colour_picker(ed.tools);
    enter_colour_picker(ed.tools);  // a second entry keeps the first tool
    EXPECT_EQ(ed.tools.previous_tool, Tool::Pen);
    leave_colour_picker(ed.tools, true);
    EXPECT_EQ(ed.tools.tool, Tool::Pen);
    enter_colour_picker(ed.tools);
    leave_colour_picker(ed.tools, false);
    EXPECT_EQ(ed.tools.tool, Tool::Select);
    ed.tools.tool = Tool::ColourPicker;
    ed.tools.previous_tool = Tool::ColourPicker;
    leave_colour_picker(ed.tools, true);
    EXPECT_EQ(ed.tools.tool, Tool::Arrow);
}

TEST(Marks, BackgroundCycleAndTextureRect) {
    std::optional<std::size_t> b;
    for (int i = 0; i < 5; ++i) b = next_background(b);
    EXPECT_FALSE(b);
    // s = 2: the selection (100.3, 50.2)-(300.3, 150.2) becomes pixels (201, 100) size 400 x 200.
    auto r = marks_texture_rect(kMap, Rect{{100.3f, 50.2f}, {300.3f, 150.2f}});
    ASSERT_TRUE(r);
    EXPECT_FLOAT_EQ(r->min.x, 100.5f);
    EXPECT_FLOAT_EQ(r->width(), 200);
    EXPECT_FALSE(marks_texture_rect(kMap, Rect{{10, 10}, {10.2f, 50}}));
}

TEST(MarksRenderer, NewestJobWinsAndClearDropsStaleResults) {
    MarksRenderer r;
    std::mutex gate;
    gate.lock();
    r.submit([&]() -> std::optional<Image> {
        std::lock_guard l(gate);
        return Image(1, 1);
    });
    // Queued while the first runs; replaced before it starts.
    r.submit([] { return std::optional<Image>(Image(2, 2)); });
    r.submit([] { return std::optional<Image>(Image(3, 3)); });
    gate.unlock();
    r.wait_idle();
    auto d = r.take();
    ASSERT_TRUE(d && d->image);
    EXPECT_EQ(d->image->width, 3u);
    EXPECT_EQ(d->generation, 3u);
    EXPECT_FALSE(r.take());

    gate.lock();
    r.submit([&]() -> std::optional<Image> {
        std::lock_guard l(gate);
        return Image(4, 4);
    });
    r.clear();
    gate.unlock();
    r.wait_idle();
    EXPECT_FALSE(r.take());
}

}  // namespace
}  // namespace veltrane

#include "overlay/toolbar_layout.h"

namespace veltrane {
namespace {

TEST(ToolbarLayout, BarsBesideTheSelectionOrInside) {
    const Rect scr{{0, 0}, {1920, 1080}};
    struct Case {
        Rect sel;
        Pt tools, bar;
    } cases[] = {
        {{{100, 100}, {600, 400}}, {610, 100}, {166, 410}},
        // Touching the right edge: the column goes left of it.
        {{{1000, 300}, {1920, 600}}, {944, 300}, {1482, 610}},
        // The full width: inside its right edge; the bottom: the bar inside, 10 above it.
        {{{0, 0}, {1920, 1030}}, {1866, 4}, {1482, 974}},
        // Low on the screen: the column is held 496 above the bottom; 60 below is room enough.
        {{{100, 900}, {300, 1000}}, {310, 584}, {4, 1010}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tools_column_position(c.sel, scr), c.tools) << c.sel.min.x << "," << c.sel.min.y;
        EXPECT_EQ(action_bar_position(c.sel, scr), c.bar) << c.sel.min.x << "," << c.sel.min.y;
    }
}

// Every selection leaves both bars on the screen and apart, with the sizes the bars are drawn at
// and with the sizes the placement falls back to.
TEST(ToolbarLayout, BarsNeverOverlapAndStayOnTheScreen) {
    const Rect scr{{0, 0}, {1920, 1080}};
    auto on_screen = [&](const Rect& r) {
        return r.min.x >= 4 && r.min.y >= 4 && r.max.x <= 1916 && r.max.y <= 1076;
    };
    auto apart = [](const Rect& a, const Rect& b) {
        return a.max.x <= b.min.x || b.max.x <= a.min.x || a.max.y <= b.min.y || b.max.y <= a.min.y;
    };
    const Rect selections[] = {
        {{1500, 100}, {1919, 500}},  // touching the right edge
        {{0, 560}, {1919, 1079}},    // the full width at the bottom
        {{0, 0}, {1920, 1080}},      // the full screen
        {{0, 0}, {300, 200}},        // top-left corner
        {{1620, 0}, {1920, 200}},    // top-right corner
        {{0, 880}, {300, 1080}},     // bottom-left corner
        {{1620, 880}, {1920, 1080}}, // bottom-right corner
        {{0, 300}, {200, 700}},      // left edge
        {{700, 0}, {1100, 300}},     // top edge
        {{700, 800}, {1100, 1080}},  // bottom edge
        {{1900, 300}, {1920, 700}},  // a sliver at the right edge
        {{0, 1076}, {1920, 1080}},   // a strip along the bottom
        {{960, 540}, {963, 543}},    // tiny
        {{1917, 1077}, {1920, 1080}},  // tiny in the corner
        {{0, 0}, {3, 3}},
    };
    const std::pair<Pt, Pt> sizes[] = {{{46, 489}, {405, 44}}, {TOOLS_COLUMN_SIZE, ACTION_BAR_SIZE}};
    for (const auto& [column, bar] : sizes)
        for (const Rect& sel : selections) {
            const BarsPlacement p = place_bars(sel, scr, column, bar);
            SCOPED_TRACE(::testing::Message() << "selection " << sel.min.x << "," << sel.min.y << " - " << sel.max.x
                                              << "," << sel.max.y << ", bar " << bar.x);
            EXPECT_TRUE(on_screen(p.column)) << p.column.min.x << "," << p.column.min.y;
            EXPECT_TRUE(on_screen(p.bar)) << p.bar.min.x << "," << p.bar.min.y;
            EXPECT_TRUE(apart(p.column, p.bar));
            EXPECT_FLOAT_EQ(p.column.width(), column.x);
            EXPECT_FLOAT_EQ(p.bar.width(), bar.x);
        }
}

// Where the bars do not collide the placement is the plain one; the bar's right edge is the
// selection's whatever its width. Where they collide the column moves the least it can.
TEST(ToolbarLayout, CollisionsMoveOnlyTheColumnAndOnlyAsFarAsNeeded) {
    const Rect scr{{0, 0}, {1920, 1080}};
    const Pt column{46, 489}, bar{405, 44};
    const Rect sel{{100, 100}, {600, 400}};
    BarsPlacement p = place_bars(sel, scr, column, bar);
    EXPECT_EQ(p.column.min, tools_column_position(sel, scr, column));
    EXPECT_EQ(p.bar.min, (Pt{195, 410}));
    EXPECT_EQ(p.bar.max.x, sel.max.x);

    // The full width at the bottom: both inside the right edge; the column ends 6 above the bar.
    p = place_bars({{0, 560}, {1919, 1079}}, scr, column, bar);
    EXPECT_EQ(p.bar.min, (Pt{1511, 1025}));
    EXPECT_EQ(p.column.min.x, 1919 - 54);
    EXPECT_FLOAT_EQ(p.column.max.y, 1025 - 6);
}

TEST(ToolbarLayout, PopupsHangAboveTheBarUnlessNearTheTop) {
    const Rect scr{{0, 0}, {1920, 1080}};
    const Rect bar{{500, 700}, {934, 746}};
    const Rect colour{{506, 707}, {550, 739}}, more{{850, 707}, {882, 739}};
    auto p = popup_placement(ToolbarMenu::ColourAndSize, colour, bar, scr);
    EXPECT_EQ(p.at, (Pt{500, 694}));
    EXPECT_EQ(p.pivot, (Pt{0, 1}));
    p = popup_placement(ToolbarMenu::More, more, bar, scr);
    EXPECT_EQ(p.at, (Pt{888, 694}));
    EXPECT_EQ(p.pivot, (Pt{1, 1}));
    const Rect high_bar{{500, 150}, {934, 196}}, high{{506, 157}, {550, 189}};
    p = popup_placement(ToolbarMenu::ColourAndSize, high, high_bar, scr);
    EXPECT_EQ(p.at, (Pt{500, 202}));
    EXPECT_EQ(p.pivot.y, 0);
}

TEST(ToolbarLayout, BarsOnlyWithAKeptSelectionAndNoDrag) {
    EditorState ed;
    EXPECT_FALSE(bars_visible(ed, Rect{{0, 0}, {2, 50}}, false));
    EXPECT_TRUE(bars_visible(ed, Rect{{0, 0}, {3, 3}}, false));
    EXPECT_FALSE(bars_visible(ed, Rect{{0, 0}, {30, 30}}, true));
    ed.in_progress.stroke_points = {{1, 1}};
    EXPECT_FALSE(bars_visible(ed, Rect{{0, 0}, {30, 30}}, false));
    ed.in_progress.stroke_points.clear();
    ed.shown.panel = panel::QuickLinkNote{};
    EXPECT_FALSE(bars_visible(ed, Rect{{0, 0}, {30, 30}}, false));
}

}  // namespace
}  // namespace veltrane
