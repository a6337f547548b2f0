/*
 * Reads window properties and the desktop scale back and compares them with known values. The
 * property test writes raw bytes through one connection and reads them with read_property,
 * window_name and window_pid. The scale tests first call desktop_scale_from on plain strings, then
 * have xrdb store a resource that desktop_scale reads through a new connection.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/process.h"
#include "fixture/fixture_server.h"
#include "platform/x11.h"

namespace veltrane {
namespace {

void set_property(Display* d, Window w, const char* name, Atom type, const std::string& bytes) {
    // With format 8 the element count equals the byte count, so the string's size is passed
    // unchanged.
    XChangeProperty(d, w, XInternAtom(d, name, False), type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

TEST(X11Properties, APropertyOfAnotherTypeCountsAsMissing) {
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn) << conn.error().full();
    Display* d = conn->display();
    Window w = XCreateSimpleWindow(d, conn->root(), 0, 0, 10, 10, 0, 0, 0);
    // _NET_WM_NAME must be UTF8_STRING; written as STRING it is not the title, WM_NAME is.
    set_property(d, w, "_NET_WM_NAME", XA_STRING, "wrong type");
    // One Latin-1 byte, 0xE9, which window_name must return as the two UTF-8 bytes C3 A9.
    set_property(d, w, "WM_NAME", XA_STRING, "caf\xe9");
    set_property(d, w, "_NET_WM_PID", XA_STRING, "1234");
    XSync(d, False);
    EXPECT_FALSE(read_property(d, w, XInternAtom(d, "_NET_WM_NAME", False), XA_CARDINAL));
    auto any = read_property(d, w, XInternAtom(d, "_NET_WM_NAME", False));
    ASSERT_TRUE(any);
    EXPECT_EQ(any->type, XA_STRING);
    EXPECT_EQ(any->data.size(), 10u);
    EXPECT_EQ(window_name(d, w), "caf\xc3\xa9");
    // The digits alone are not enough: the property is typed STRING, so no pid is reported.
    EXPECT_EQ(window_pid(d, w), std::nullopt);
    XDestroyWindow(d, w);
    EXPECT_EQ(conn->sync_and_take_error(), 0);
}

}  // namespace
}  // namespace veltrane

namespace veltrane {
namespace {

// The desktop's scale: GDK_SCALE when set, else Xft.dpi / 96, else 1; fractions kept, 0.5 at least.
TEST(DesktopScale, GdkScaleThenXftDpiThenOne) {
    struct Case {
        const char* gdk_scale;
        const char* resources;
        float expected;
    } cases[] = {
        {nullptr, "", 1.0f},
        {nullptr, "Xft.dpi:\t192\n", 2.0f},
        {nullptr, "Xcursor.size:\t24\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5f},
        {nullptr, "Xft.dpi: 120", 1.25f},
        {nullptr, "Xft.dpi:\t24\n", 0.5f},
        {nullptr, "Xft.dpi:\tlots\n", 1.0f},
        {nullptr, "Xft.dpi:\t-96\n", 1.0f},
        {nullptr, "MyApp.Xft.dpi:\t192\n", 1.0f},
        {"2", "Xft.dpi:\t96\n", 2.0f},
        {"1", "Xft.dpi:\t192\n", 1.0f},
        {"1.75", "", 1.75f},
        {"0.1", "", 0.5f},
        {"", "Xft.dpi:\t192\n", 2.0f},
        {"two", "Xft.dpi:\t144\n", 1.5f},
    };
    // For example, 144 / 96 gives 1.5, while 24 / 96 = 0.25 is raised to 0.5. An empty or
    // non-numeric GDK_SCALE falls through to Xft.dpi.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(desktop_scale_from(c.gdk_scale, c.resources), c.expected)
            << (c.gdk_scale ? c.gdk_scale : "(unset)") << " / " << c.resources;
}

// What xrdb writes on the server is what a window process reads.
TEST(DesktopScale, ReadFromTheServersResources) {
    // GDK_SCALE would win over the resource, so it is unset first.
    veltrane::testing::ScopedEnv gdk("GDK_SCALE", std::nullopt);
    auto r = run_capture({"xrdb", "-merge"}, "Xft.dpi: 144\n");
    ASSERT_TRUE(r && r->status == 0);
    auto conn = X11Connection::open();
    ASSERT_TRUE(conn);
    EXPECT_FLOAT_EQ(desktop_scale(conn->display()), 1.5f);
    ASSERT_TRUE(run_capture({"xrdb", "-remove"}));
}

}  // namespace
}  // namespace veltrane
