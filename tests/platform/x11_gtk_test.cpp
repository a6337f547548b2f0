// Our X error trap in a process that runs GTK: GDK keeps its own errors, we keep ours.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "platform/x11.h"

namespace veltrane {
namespace {

constexpr unsigned kGrabbedMods = ShiftMask | Mod4Mask;

TEST(X11ErrorTrap, WithGtkABadAccessOnOurConnectionIsSeenAndGdkKeepsItsOwnErrors) {
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    XInitThreads();
    auto early = X11Connection::open();  // our handler first, as when a connection comes before GTK
    ASSERT_TRUE(early) << early.error().full();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    X11Connection::trap_errors_after_toolkit();

    // Another client holds the key.
    auto other = X11Connection::open();
    ASSERT_TRUE(other);
    const KeyCode key = XKeysymToKeycode(other->display(), XK_F7);
    XGrabKey(other->display(), key, kGrabbedMods, other->root(), True, GrabModeAsync, GrabModeAsync);
    ASSERT_EQ(other->sync_and_take_error(), 0);

    XGrabKey(early->display(), key, kGrabbedMods, early->root(), True, GrabModeAsync, GrabModeAsync);
    EXPECT_EQ(early->sync_and_take_error(), BadAccess);
    auto later = X11Connection::open();  // a connection opened after GTK
    ASSERT_TRUE(later);
    XGrabKey(later->display(), key, kGrabbedMods, later->root(), True, GrabModeAsync, GrabModeAsync);
    EXPECT_EQ(later->sync_and_take_error(), BadAccess);

    // An error on GDK's own display reaches GDK's trap, not our record.
    GdkDisplay* gdk = gdk_display_get_default();
    ASSERT_TRUE(gdk);
    gdk_x11_display_error_trap_push(gdk);
    XWindowAttributes attrs;
    XGetWindowAttributes(gdk_x11_display_get_xdisplay(gdk), 0x7fffffff, &attrs);  // no such window
    EXPECT_EQ(gdk_x11_display_error_trap_pop(gdk), BadWindow);
    EXPECT_EQ(early->sync_and_take_error(), 0);
}

}  // namespace
}  // namespace veltrane
