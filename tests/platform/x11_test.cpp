/*
 * Checks that a window property is accepted only when its stored type fits the one asked for, by
 * writing title and process id properties as STRING on one window and reading them back.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/x11.h"

namespace veltrane {
namespace {

void set_property(Display* d, Window w, const char* name, Atom type, const std::string& bytes) {
    // Format 8 makes the element count a byte count, so the string's size fits and no terminator
    // is stored.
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
    set_property(d, w, "WM_NAME", XA_STRING, "caf\xe9");
    set_property(d, w, "_NET_WM_PID", XA_STRING, "1234");
    XSync(d, False);
    EXPECT_FALSE(read_property(d, w, XInternAtom(d, "_NET_WM_NAME", False), XA_CARDINAL));
    // With no type given, the same property is found, and its ten bytes show that only the type
    // made the read before fail.
    auto any = read_property(d, w, XInternAtom(d, "_NET_WM_NAME", False));
    ASSERT_TRUE(any);
    EXPECT_EQ(any->type, XA_STRING);
    EXPECT_EQ(any->data.size(), 10u);
    // STRING is Latin-1, so the single byte e9 comes back as the UTF-8 pair c3 a9.
    EXPECT_EQ(window_name(d, w), "caf\xc3\xa9");
    EXPECT_EQ(window_pid(d, w), std::nullopt);
    XDestroyWindow(d, w);
    EXPECT_EQ(conn->sync_and_take_error(), 0);
}

}  // namespace
}  // namespace veltrane
