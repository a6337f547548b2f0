/*
 * Feeds hand-made event batches to take_frame_slice and compares how many events each frame gets.
 * The queue is drained slice by slice, so the counts in a row add up to its batch. Code that looks
 * at a key or button once a frame thus sees it down before it sees it up.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "ui_kit/event_builders.h"
#include "ui_kit/host.h"

namespace veltrane::ui {
namespace {

using namespace events;

// The frames a batch of events is split into, as the number of events in each.
std::vector<std::size_t> frames_of(std::vector<Event> batch) {
    // Each call takes its slice off the front of this queue, which is what ends the loop.
    std::deque<Event> q(batch.begin(), batch.end());
    std::vector<std::size_t> sizes;
    while (!q.empty()) sizes.push_back(take_frame_slice(q).size());
    return sizes;
}

TEST(FrameEvents, APressAndItsReleaseLandInConsecutiveFrames) {
    const int A = 65, B = 66;
    struct Case {
        const char* name;
        std::vector<Event> batch;
        std::vector<std::size_t> frames;
    };
    // In "two keys typed", A's press and character fill the first frame, A's release with B's
    // press and character the second, and B's release the third: 2, 3, 1.
    const Case cases[] = {
        {"key tap", {key(A, Event::Press), character('a'), key(A, Event::Release)}, {2, 1}},
        {"two keys typed", {key(A, Event::Press), character('a'), key(A, Event::Release), key(B, Event::Press),
                            character('b'), key(B, Event::Release)},
         {2, 3, 1}},
        {"held key repeats, each a press", {key(A, Event::Press), key(A, Event::Repeat), key(A, Event::Repeat)},
         {1, 1, 1}},
        {"chord", {key(341, Event::Press), key(A, Event::Press), key(A, Event::Release), key(341, Event::Release)},
         {2, 2}},
        {"click", {motion(5), button(Event::Press, 5), button(Event::Release, 5)}, {2, 1}},
        {"double click", {button(Event::Press, 5), button(Event::Release, 5), button(Event::Press, 5),
                          button(Event::Release, 5)},
         {1, 1, 1, 1}},
        {"drag", {button(Event::Press, 5), motion(9), motion(12), button(Event::Release, 12)}, {1, 3}},
        {"moves only", {motion(1), motion(2), motion(3)}, {3}},
    };
    for (const Case& c : cases) EXPECT_EQ(frames_of(c.batch), c.frames) << c.name;
}

}  // namespace
}  // namespace veltrane::ui
