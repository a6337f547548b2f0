// The table behind gtk_loader/gtk.h: the real declarations first, then the names resolved from the
// library. This file must not see the header's renaming macros.
#ifndef G_DISABLE_CAST_CHECKS
#define G_DISABLE_CAST_CHECKS
#endif
#include <dlfcn.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <mutex>
#include <string>

#define VELTRANE_GTK_NO_RENAMING
#include "gtk_loader/gtk.h"

namespace veltrane::gtk {

namespace {

std::once_flag g_once;
Api g_api;
std::string g_error;

gboolean no_init(int*, char***) { return FALSE; }
GdkDisplay* no_display() { return nullptr; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void load() {
    // GTK's own modules (input methods, image loaders) expect its symbols to be global, as when
    // the program is linked with it.
    void* lib = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
    Api api;
    bool complete = lib != nullptr;
    if (!lib) g_error = dlerror();
#define VELTRANE_GTK_ENTRY(name)                                                              \
    if (complete) {                                                                           \
        api.name = reinterpret_cast<decltype(&::name)>(dlsym(lib, #name));                    \
        if (!api.name) complete = false, g_error = "libgtk-3.so.0 has no " #name;            \
    }
    VELTRANE_GTK_FUNCTIONS(VELTRANE_GTK_ENTRY)
#undef VELTRANE_GTK_ENTRY
    if (complete) {
        g_api = api;
        return;
    }
    g_api = Api{};
    g_api.gtk_init_check = no_init;
    g_api.gdk_display_get_default = no_display;
}
#pragma GCC diagnostic pop

}  // namespace

const Api& api() {
    std::call_once(g_once, load);
    return g_api;
}

std::string load_error() {
    api();
    return g_error;
}

}  // namespace veltrane::gtk
