#include <gtest/gtest.h>

#include "platform/shm_segment.h"

#include <sys/shm.h>

#include <cstring>

#include "platform/x11.h"
#include "fixture/test_window.h"

namespace veltrane {
namespace {

// The segment the server writes a window's pixels into, and nothing of it left once detached
// (on both sides: the system removes a segment only when its last attachment goes).
TEST(ShmSegment, CarriesTheServersPixelsAndLeavesNothingBehind) {
    auto c = X11Connection::open();
    ASSERT_TRUE(c) << c.error().full();
    Display* d = c->display();
    testing::TestWindow w(d, 20, 30, 64, 16, 0x3366cc, "shm");

    for (auto pages : {ShmSegment::Pages::lazy, ShmSegment::Pages::populated}) {
        ShmSegment seg;
        EXPECT_FALSE(seg);
        ASSERT_TRUE(seg.attach(*c, 64 * 16 * 4, pages));
        ASSERT_TRUE(seg);
        EXPECT_EQ(seg.size(), 64u * 16 * 4);
        const int id = seg.info()->shmid;
        std::memset(seg.data(), 0xab, seg.size());
        XImage* img = XShmCreateImage(d, DefaultVisual(d, c->screen()), unsigned(DefaultDepth(d, c->screen())), ZPixmap,
                                      seg.data(), seg.info(), 64, 16);
        ASSERT_NE(img, nullptr);
        ASSERT_TRUE(XShmGetImage(d, w.id(), img, 0, 0, AllPlanes));
        EXPECT_EQ(c->sync_and_take_error(), 0);
        EXPECT_EQ(XGetPixel(img, 63, 15) & 0xffffff, 0x3366ccu);
        XDestroyImage(img);

        // A second attach replaces the first segment.
        ASSERT_TRUE(seg.attach(*c, 8192, pages));
        shmid_ds st{};
        EXPECT_EQ(shmctl(id, IPC_STAT, &st), -1) << "the first segment outlived its replacement";
        const int second = seg.info()->shmid;
        seg.detach();
        EXPECT_FALSE(seg);
        EXPECT_EQ(seg.size(), 0u);
        EXPECT_EQ(shmctl(second, IPC_STAT, &st), -1) << "the segment outlived detach()";
        seg.detach();  // nothing to do twice
    }
}

TEST(ShmSegment, ARefusedSegmentLeavesItEmpty) {
    auto c = X11Connection::open();
    ASSERT_TRUE(c) << c.error().full();
    ShmSegment seg;
    EXPECT_FALSE(seg.attach(*c, 0));  // the system makes no segment of no bytes
    EXPECT_FALSE(seg);
    EXPECT_EQ(seg.data(), nullptr);
    EXPECT_EQ(c->sync_and_take_error(), 0);
}

}  // namespace
}  // namespace veltrane
