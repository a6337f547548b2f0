#include <gtest/gtest.h>

#include "capture/fake_screen.h"
#include "overlay/window_list.h"

namespace veltrane {
namespace {

WindowInfo W(WindowId id, std::optional<std::string> name, std::uint32_t pid, ScreenRect r, bool viewable = true) {
    WindowInfo w;
    w.id = id;
    w.name = std::move(name);
    w.class_name = "Test";
    w.pid = pid;
    w.bounds = r;
    w.viewable = viewable;
    return w;
}

TEST(WindowList, KeepsPickableWindowsOfOtherProcessesRelativeToTheDisplay) {
    testing::FakeScreen screen;
    screen.monitor_list = {Monitor{"screen", {100, 50, 1920, 1080}, true}};
    screen.window_list = {
        W(1, "own overlay", 42, {100, 50, 1920, 1080}),
        W(2, "editor", 7, {300, 250, 400, 300}),
        W(3, std::nullopt, 7, {300, 250, 400, 300}),   // no readable name
        W(4, "tiny", 7, {500, 500, 23, 500}),           // narrower than 24
        W(5, "hidden", 7, {600, 600, 200, 200}, false), // not on screen and smaller than the display
        W(6, "terminal", 8, {90, 40, 800, 600}),
    };
    auto rects = pickable_window_rects(screen, 42, {100, 50}, 1.0f);
    EXPECT_EQ(rects, (std::vector<Rect>{Rect{{200, 200}, {600, 500}}, Rect{{-10, -10}, {790, 590}}}));

    // The thread swaps the whole list in.
    auto list = std::make_shared<WindowList>();
    list->rects = {Rect{{0, 0}, {1, 1}}};
    list_windows_thread(WindowListJob{list, {100, 50}, 1.0f}, screen, 42);
    EXPECT_EQ(list->rects, rects);

    // With nothing listed the list ends up empty.
    testing::FakeScreen empty;
    list_windows_thread(WindowListJob{list, {0, 0}, 1.0f}, empty, 42);
    EXPECT_TRUE(list->rects.empty());
}

}  // namespace
}  // namespace veltrane
