/*
 * Drives the overlay's selection code with pointer events, arrow-key steps and plain queries, and
 * compares the outcome with rectangles worked out by hand. Most tests are tables: a row sets its
 * state straight on an app from make_app, makes one call and checks the result, and rows that need
 * an app get a new one, so no drag or selection leaks into the next. A press, its moves and the
 * release act together through app.selection, app.drag and the current tool. The expected values
 * rely on the default app having a screen of 200 by 100 points.
 */
#include <gtest/gtest.h>

#include "overlay/fixture.h"
#include "overlay/selection.h"

namespace veltrane {
namespace {

using test::make_app;

std::vector<PointerEvent> events(std::initializer_list<PointerEvent> list) { return list; }

// One gesture: the selection and tool before it, the events, and both again after it. The tool is
// checked because a newly made selection switches Select to Arrow, while moving or resizing an
// existing one leaves the tool as it was.
struct DragCase {
    const char* name;
    std::optional<Rect> selection;  // before
    Tool tool;
    std::vector<PointerEvent> events;
    std::optional<Rect> expected;
    Tool expected_tool;
};

// Takes two corners, not a corner and a size: R(50, 20, 150, 80) is 100 wide and 60 high.
Rect R(float x0, float y0, float x1, float y1) { return Rect{{x0, y0}, {x1, y1}}; }

TEST(DragMachine, PressesDragsAndReleasesShapeTheSelection) {
    // Presses in the table are placed against these edges, so changing this rectangle changes what
    // many rows test.
    const Rect sel = R(50, 20, 150, 80);
    // A resize shifts the edge by the distance dragged and does not snap it to the pointer: a
    // press at x 43 takes the left edge at 50, and dragging 13 left to 30 puts it at 37. A move
    // keeps the size when it is stopped: 100 to the right would give 150 to 250, so the result is
    // 100 to 200. The move from (30, 30) to (34, 33) covers 5 points and still counts as a click.
    const DragCase cases[] = {
        {"new drag", std::nullopt, Tool::Select, test::drag_events({10, 10}, {50, 40}), R(10, 10, 50, 40), Tool::Arrow},
        {"drag up-left is normalised", std::nullopt, Tool::Select, test::drag_events({50, 40}, {10, 10}),
         R(10, 10, 50, 40), Tool::Arrow},
        {"a drag off the window is clipped to it", std::nullopt, Tool::Select,
         test::drag_events({150, 80}, {300, 300}), R(150, 80, 200, 100), Tool::Arrow},
        {"too thin a drag keeps nothing", std::nullopt, Tool::Select, test::drag_events({10, 10}, {30, 12}),
         std::nullopt, Tool::Select},
        {"press 7 outside the left edge resizes", sel, Tool::Arrow, test::drag_events({43, 50}, {30, 50}),
         R(37, 20, 150, 80), Tool::Arrow},
        {"press 8 outside with Select starts anew", sel, Tool::Select, test::drag_events({42, 50}, {12, 90}),
         R(12, 50, 42, 90), Tool::Arrow},
        {"a corner dragged past the opposite one flips", sel, Tool::Select,
         test::drag_events({150, 80}, {30, 10}), R(30, 10, 50, 20), Tool::Select},
        {"moving against the window edge stops there", sel, Tool::Select,
         test::drag_events({100, 50}, {200, 60}), R(100, 30, 200, 90), Tool::Select},
        {"moving the other way stops at the top", sel, Tool::Select, test::drag_events({100, 50}, {90, -40}),
         R(40, 0, 140, 60), Tool::Select},
        {"moving down past the bottom stops there", sel, Tool::Select, test::drag_events({100, 50}, {100, 200}),
         R(50, 40, 150, 100), Tool::Select},
        {"pen press outside the selection does nothing", sel, Tool::Pen, test::drag_events({10, 10}, {30, 30}), sel,
         Tool::Pen},
        {"a resize below 4 x 4 is ignored", R(50, 20, 60, 30), Tool::Arrow, test::drag_events({60, 30}, {50, 22}),
         R(50, 20, 60, 30), Tool::Arrow},
        {"a click without a selection takes the screen", std::nullopt, Tool::Select,
         events({test::press(30, 30), test::release(31, 31)}), R(0, 0, 200, 100), Tool::Arrow},
        {"a click with a selection changes nothing", sel, Tool::Arrow,
         events({test::press(10, 10), test::release(10, 10)}), sel, Tool::Arrow},
        {"a move within the drag threshold stays a click", std::nullopt, Tool::Select,
         events({test::press(30, 30), test::move(34, 33), test::release(34, 33)}), R(0, 0, 200, 100), Tool::Arrow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app_owner = make_app();
    auto& app = *app_owner;
        app.selection = c.selection;
        app.editor.tools.tool = c.tool;
        pointer_events(app, c.events);
        EXPECT_EQ(app.selection, c.expected);
        EXPECT_EQ(app.editor.tools.tool, c.expected_tool);
        // Whatever became of the selection, the release must end the drag, even where the gesture
        // was ignored.
        EXPECT_TRUE(std::holds_alternative<drag::None>(app.drag));
    }
}

TEST(DragMachine, MarksAreDroppedOnlyWhenTheNewSelectionIsKept) {
    auto app_owner = make_app();
    auto& app = *app_owner;
    app.selection = R(50, 20, 150, 80);
    app.editor.document.add(Box{});  // one mark, one undo step
    app.editor.tools.tool = Tool::Select;

    // A stray press outside: a drag too thin to keep. The old selection and its marks stay.
    pointer_events(app, test::drag_events({10, 10}, {30, 11}));
    EXPECT_EQ(app.selection, R(50, 20, 150, 80));
    EXPECT_EQ(app.editor.document.size(), 1u);
    EXPECT_EQ(app.editor.document.undo_steps(), 1u);

    // While a new selection is dragged the marks are still there; once it is kept they go.
    pointer_events(app, {test::press(10, 10), test::move(40, 40)});
    // The selection follows the drag before the release, so at this point the new rectangle is
    // showing while the old marks still exist.
    EXPECT_EQ(app.selection, R(10, 10, 40, 40));
    EXPECT_EQ(app.editor.document.size(), 1u);
    // The release is sent on its own so that the state in the middle of the drag can be checked
    // first. It is the step that decides whether the 30 by 30 selection is kept.
    pointer_event(app, test::release(40, 40));
    EXPECT_TRUE(app.editor.document.empty());
    // The undo history goes along with the marks, so undo cannot bring back marks that belonged to
    // the old selection.
    EXPECT_FALSE(app.editor.document.can_undo());
    EXPECT_TRUE(app.editor.texture.marks_changed);
}

TEST(DragMachine, NothingHappensWhileTheEditorIsNotLive) {
    // Two separate states block the drag: the colour picker being the current tool, and a text
    // entry that holds text.
    for (int which = 0; which < 2; ++which) {
        auto app_owner = make_app();
    auto& app = *app_owner;
        if (which == 0) app.editor.tools.tool = Tool::ColourPicker;
        else app.editor.in_progress.text_entry.text = "label";
        pointer_events(app, test::drag_events({10, 10}, {50, 40}));
        EXPECT_FALSE(app.selection);
    }
}

// The list runs from front to back, and the first window that contains the pointer and shows
// enough of itself on the screen wins. The screen itself is the answer when none qualifies.
TEST(WindowPick, TakesTheFrontMostWindowShowingEnoughOfItself) {
    struct Case {
        const char* name;
        std::vector<Rect> windows;
        Pt at;
        Rect expected;
    };
    // Windows are cut to the screen before their size is judged. R(194, 10, 260, 60) keeps only x
    // 194 to 200, which is 6 points, so the pointer at (196, 20) picks the window behind although
    // it lies inside the front one.
    const Case cases[] = {
        {"no windows: the whole screen", {}, {20, 20}, R(0, 0, 200, 100)},
        {"the front window wins", {R(10, 10, 60, 60), R(0, 0, 100, 100)}, {20, 20}, R(10, 10, 60, 60)},
        {"outside the front window: the next one", {R(10, 10, 60, 60), R(0, 0, 100, 100)}, {80, 20},
         R(0, 0, 100, 100)},
        {"edges count as inside", {R(10, 10, 60, 60)}, {60, 60}, R(10, 10, 60, 60)},
        {"cut to the screen", {R(150, 50, 400, 300)}, {180, 90}, R(150, 50, 200, 100)},
        {"under 8 points on screen: the window behind", {R(194, 10, 260, 60), R(100, 0, 200, 100)}, {196, 20},
         R(100, 0, 200, 100)},
        {"off the screen entirely: the screen", {R(-300, -300, -100, -100)}, {5, 5}, R(0, 0, 200, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app_owner = make_app();
    auto& app = *app_owner;
        app.window_list->rects = c.windows;
        EXPECT_EQ(window_at_pointer(app, c.at), c.expected);
    }
    // Rectangles are relative to the screen's top-left corner.
    auto app_owner = make_app();
    auto& app = *app_owner;
    app.screen_rect = R(1000, 500, 1200, 600);
    app.window_list->rects = {R(10, 10, 60, 60)};
    // The pointer and the result are both in the coordinates of screen_rect, unlike the list:
    // (1020, 520) less the origin is (20, 20), inside the window, and the origin is added back to
    // give 1010 to 1060.
    EXPECT_EQ(window_at_pointer(app, {1020, 520}), R(1010, 510, 1060, 560));
}

// Steps are counted in pixels but the selection is held in points, so a step is divided by the
// scale factor: one pixel at scale 2 is 0.5 points. Without resize the whole rectangle shifts and
// stops at the window edge with its size kept. With resize only the bottom-right corner moves, and
// a step that would leave less than 4 points is dropped, as 10 to 14 would become 10 to 13.
TEST(Nudge, ArrowsMoveOrResizeByOnePixel) {
    struct Case {
        const char* name;
        Rect start;
        int dx, dy;
        bool resize;
        float scale;
        Rect expected;
    };
    const Case cases[] = {
        {"right", R(10, 10, 50, 50), 1, 0, false, 1, R(11, 10, 51, 50)},
        {"two ups in one frame", R(10, 10, 50, 50), 0, -2, false, 1, R(10, 8, 50, 48)},
        {"half a point on a double-density display", R(10, 10, 50, 50), 1, 0, false, 2, R(10.5f, 10, 50.5f, 50)},
        {"held at the window edge", R(160, 10, 200, 50), 1, 0, false, 1, R(160, 10, 200, 50)},
        {"held at the bottom edge", R(10, 60, 50, 100), 0, 1, false, 1, R(10, 60, 50, 100)},
        {"shift+right grows a 4-wide selection", R(10, 10, 14, 50), 1, 0, true, 1, R(10, 10, 15, 50)},
        {"shift+left on it does nothing", R(10, 10, 14, 50), -1, 0, true, 1, R(10, 10, 14, 50)},
        {"a grown corner is cut to the window", R(150, 10, 200, 50), 1, 0, true, 1, R(150, 10, 200, 50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app_owner = make_app();
    auto& app = *app_owner;
        app.scale_factor = c.scale;
        app.selection = c.start;
        nudge_selection(app, c.dx, c.dy, c.resize);
        EXPECT_EQ(app.selection, c.expected);
    }
    auto none_owner = make_app();
    auto& none = *none_owner;
    // Without a selection a nudge does nothing; it must not create one.
    nudge_selection(none, 1, 1, false);
    EXPECT_FALSE(none.selection);
}

// The top and bottom bands take the full outer width, and the side bands fill only the height of
// the inner rectangle, so no two bands overlap and no part is dimmed twice. Bands without area are
// left out.
TEST(DimBands, CoverExactlyTheOutside) {
    struct Case {
        const char* name;
        Rect inner;
        std::vector<Rect> expected;
    };
    const Rect outer = R(0, 0, 100, 50);
    const Case cases[] = {
        {"inside", R(10, 10, 60, 40),
         {R(0, 0, 100, 10), R(0, 40, 100, 50), R(0, 10, 10, 40), R(60, 10, 100, 40)}},
        {"touching the top-left", R(0, 0, 60, 40), {R(0, 40, 100, 50), R(60, 0, 100, 40)}},
        {"the whole outer", outer, {}},
        {"zero height: no side bands", R(10, 20, 60, 20), {R(0, 0, 100, 20), R(0, 20, 100, 50)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing vectors also fixes the order: top, bottom, left, right.
        EXPECT_EQ(dim_bands(outer, c.inner), c.expected);
    }
}

// Edges and corners are tested before the inside and take precedence over tools such as Pen, with
// a few points of reach: (100, 84) is 4 below the bottom edge and still resizes. The colour picker
// comes before even that, since (50, 50) lies exactly on the left edge and the pointer stays
// hidden.
TEST(PointerShapes, FollowToolEdgesAndSelection) {
    struct Case {
        const char* name;
        Tool tool;
        Pt at;
        PointerShape expected;
    };
    const Case cases[] = {
        {"top-left corner", Tool::Arrow, {48, 18}, PointerShape::ResizeNWSE},
        {"bottom-left corner", Tool::Arrow, {50, 80}, PointerShape::ResizeNESW},
        {"right edge", Tool::Pen, {153, 50}, PointerShape::ResizeEW},
        {"bottom edge", Tool::Pen, {100, 84}, PointerShape::ResizeNS},
        {"inside with Select", Tool::Select, {100, 50}, PointerShape::Move},
        {"inside with Arrow", Tool::Arrow, {100, 50}, PointerShape::Crosshair},
        {"text tool", Tool::Text, {100, 50}, PointerShape::IBeam},
        {"colour picker, even on an edge", Tool::ColourPicker, {50, 50}, PointerShape::Hidden},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app_owner = make_app();
    auto& app = *app_owner;
        app.selection = R(50, 20, 150, 80);
        app.editor.tools.tool = c.tool;
        EXPECT_EQ(pointer_shape(app, c.at), c.expected);
    }
}

// A window is due once both its sides are less than 2 points from the target, or once the deadline
// is reached. Being 1.5 short and 1.5 over passes, exactly 2 off does not, and a time equal to the
// deadline already counts as reached.
TEST(Placement, WaitsForTheDisplaySizeAtMostUntilTheDeadline) {
    const Rect target = R(0, 0, 1920, 1080);
    struct Case {
        const char* name;
        Rect window;
        double now;
        bool due;
    };
    const Case cases[] = {
        {"at the display's size", R(0, 0, 1920, 1080), 0.1, true},
        {"within 2 points", R(0, 0, 1918.5f, 1081.5f), 0.1, true},
        {"still small before the deadline", R(0, 0, 16, 16), 0.4, false},
        {"2 points off before the deadline", R(0, 0, 1922, 1080), 0.4, false},
        {"still small at the deadline: placed as it is", R(0, 0, 16, 16), 0.5, true},
    };
    for (const auto& c : cases) EXPECT_EQ(placement_due(c.window, target, c.now, 0.5), c.due) << c.name;
}

TEST(SizeLabel, ShowsPixelsAndStandsAboveWhenThereIsRoom) {
    // These are 400 by 200 pixels; the scale of two comes from pairing them with the smaller
    // screen_rect set below.
    auto app_owner = make_app(400, 200);
    auto& app = *app_owner;
    app.screen_rect = R(0, 0, 200, 100);  // two pixels a point
    // The width is 50.3 points, or 100.6 pixels, which is shown as 101; the height is 25 points,
    // or 50 pixels.
    EXPECT_EQ(size_label_text(app, R(10, 10, 60.3f, 35)), "101 \xC3\x97 50");
    // The label is 20 high and stands 10 above the selection: 50 - 10 - 20 gives y 20.
    EXPECT_EQ(size_label_position(app.screen_rect, R(10, 50, 60, 90), {40, 20}), (Pt{10, 20}));
    // With the top at 40 the same sum gives only y 10, which is not room enough, so the label goes
    // inside the selection, 8 points in from its top-left corner.
    EXPECT_EQ(size_label_position(app.screen_rect, R(10, 40, 60, 90), {40, 20}), (Pt{18, 48}));
}

}  // namespace
}  // namespace veltrane
