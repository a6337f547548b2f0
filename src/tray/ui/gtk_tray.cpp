// The tray process: a GTK status icon with its tooltip and menu, the X11 hot keys, and the GLib
// main loop that runs the tray's tick when a shortcut or a menu choice arrives, and otherwise at
// least every 250 ms.
#include "gtk_loader/gtk.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/windows.h"
#include "base/files.h"
#include "icon/icon.h"
#include "tray/launch.h"
#include "tray/tray.h"
#include "tray/x11/x11_hotkeys.h"
#include "update/update_thread.h"

// GtkStatusIcon is the piece of GTK 3 that embeds in XEmbed system trays; it is deprecated there.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace veltrane {

namespace {
// How long after start the icon may take to embed before the tray says there is no tray.
constexpr guint NO_TRAY_NOTICE_SECONDS = 4;
}  // namespace

namespace {

using namespace tray;

class GtkTrayMenu;

struct TrayLoop {
    TrayDeps deps;
    std::unique_ptr<X11HotkeyService> hotkeys;
    std::unique_ptr<GtkTrayMenu> menu;
    GtkStatusIcon* icon = nullptr;
    std::optional<TrayApp> app;
    guint timer = 0;
    guint idle = 0;
    int popups = 0;
    std::string state_path;  // VELTRANE_TEST_TRAY_STATE (test builds)
    std::size_t presses_written = 0;  // the shortcut presses the state file counts
};

void request_tick(TrayLoop& loop);

class GtkTrayMenu final : public TrayMenu {
public:
    GtkTrayMenu(TrayLoop& loop) : loop_(loop), menu_(gtk_menu_new()) { g_object_ref_sink(menu_); }
    ~GtkTrayMenu() override {
        for (auto& [id, e] : entries_) g_object_unref(e.widget);
        g_object_unref(menu_);
    }

    GtkWidget* widget() const { return menu_; }

    MenuItemId new_item(const std::string& text) override {
        GtkWidget* w = gtk_menu_item_new_with_label(text.c_str());
        const MenuItemId id = add(w, text, false);
        g_signal_connect(w, "activate", G_CALLBACK(on_activate), this);
        g_object_set_data(G_OBJECT(w), "veltrane-id", GINT_TO_POINTER(id));
        return id;
    }
    MenuItemId new_separator() override { return add(gtk_separator_menu_item_new(), "", true); }
    MenuItemId new_submenu(const std::string& text, const std::vector<MenuItemId>& children) override {
        GtkWidget* w = gtk_menu_item_new_with_label(text.c_str());
        GtkWidget* sub = gtk_menu_new();
        for (MenuItemId c : children) {
            auto it = entries_.find(c);
            if (it == entries_.end()) continue;
            gtk_menu_shell_append(GTK_MENU_SHELL(sub), it->second.widget);
            gtk_widget_show(it->second.widget);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
        const MenuItemId id = add(w, text, false);
        entries_[id].children = children;
        return id;
    }
    bool append(MenuItemId id) override { return insert(id, top_.size()); }
    bool insert(MenuItemId id, std::size_t position) override {
        auto it = entries_.find(id);
        if (it == entries_.end() || std::find(top_.begin(), top_.end(), id) != top_.end()) return false;
        position = std::min(position, top_.size());
        gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), it->second.widget, int(position));
        gtk_widget_show(it->second.widget);
        top_.insert(top_.begin() + std::ptrdiff_t(position), id);
        return true;
    }
    bool remove(MenuItemId id) override {
        auto at = std::find(top_.begin(), top_.end(), id);
        if (at == top_.end()) return false;
        gtk_container_remove(GTK_CONTAINER(menu_), entries_[id].widget);
        top_.erase(at);
        return true;
    }
    void forget(MenuItemId id) override {
        (void)remove(id);
        auto it = entries_.find(id);
        if (it == entries_.end()) return;
        g_object_unref(it->second.widget);
        entries_.erase(it);
    }
    std::vector<MenuItemId> items() const override { return top_; }
    std::vector<MenuItemId> take_events() override { return std::exchange(events_, {}); }
    void set_tooltip(const std::string& text) override {
        if (loop_.icon) gtk_status_icon_set_tooltip_text(loop_.icon, text.c_str());
    }

    // The menu as the test hook records it.
    nlohmann::json describe() const {
        nlohmann::json list = nlohmann::json::array();
        for (MenuItemId id : top_) list.push_back(describe(id));
        return list;
    }

private:
    struct Entry {
        GtkWidget* widget;
        std::string text;
        bool separator;
        std::vector<MenuItemId> children;
    };
    MenuItemId add(GtkWidget* w, const std::string& text, bool separator) {
        g_object_ref_sink(w);
        const MenuItemId id = next_++;
        entries_[id] = Entry{w, text, separator, {}};
        return id;
    }
    nlohmann::json describe(MenuItemId id) const {
        const auto it = entries_.find(id);
        if (it == entries_.end()) return nullptr;
        if (it->second.separator) return nlohmann::json{{"separator", true}};
        nlohmann::json j{{"text", it->second.text}};
        if (!it->second.children.empty()) {
            nlohmann::json sub = nlohmann::json::array();
            for (MenuItemId c : it->second.children) sub.push_back(describe(c));
            j["submenu"] = sub;
        }
        return j;
    }
    static void on_activate(GtkMenuItem* item, gpointer self) {
        auto* menu = static_cast<GtkTrayMenu*>(self);
        menu->events_.push_back(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "veltrane-id")));
        request_tick(menu->loop_);
    }

    TrayLoop& loop_;
    GtkWidget* menu_;
    std::map<MenuItemId, Entry> entries_;
    std::vector<MenuItemId> top_;
    std::vector<MenuItemId> events_;
    MenuItemId next_ = 1;
};

// Test builds: the tooltip, the menu and the icon's embedding, replaced whole on every change.
void write_state(TrayLoop& loop) {
    if (loop.state_path.empty() || !loop.menu) return;
    nlohmann::json j;
    j["tooltip"] = loop.app ? loop.app->shown_tooltip : "";
    j["menu"] = loop.menu->describe();
    j["popups"] = loop.popups;
    j["pid"] = ::getpid();
    // Presses the tick has handled (acted on or dropped), so that a test knows they were seen.
    loop.presses_written = loop.hotkeys ? loop.hotkeys->presses_taken() : 0;
    j["presses"] = loop.presses_written;
    j["embedded"] = loop.icon && gtk_status_icon_is_embedded(loop.icon);
    GdkRectangle area{};
    if (loop.icon && gtk_status_icon_get_geometry(loop.icon, nullptr, &area, nullptr))
        j["icon"] = {area.x, area.y, area.width, area.height};
    (void)replace_file(loop.state_path, j.dump());
}

void run_tick(TrayLoop& loop) {
    if (!loop.app) return;
    if (!tray_tick(*loop.app, loop.deps)) {
        loop.app.reset();
        gtk_main_quit();
        return;
    }
    if (!loop.state_path.empty() && loop.hotkeys && loop.hotkeys->presses_taken() != loop.presses_written)
        write_state(loop);
    if (loop.timer) g_source_remove(loop.timer);
    loop.timer = g_timeout_add(guint(TRAY_WAKE_INTERVAL.count()), [](gpointer p) -> gboolean {
        auto& l = *static_cast<TrayLoop*>(p);
        l.timer = 0;
        run_tick(l);
        return G_SOURCE_REMOVE;
    }, &loop);
    // Key events Xlib has already read from the socket do not make it readable again.
    if (loop.hotkeys && loop.hotkeys->has_queued_events()) request_tick(loop);
}

void request_tick(TrayLoop& loop) {
    if (loop.idle) return;
    loop.idle = g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer p) -> gboolean {
        auto& l = *static_cast<TrayLoop*>(p);
        l.idle = 0;
        run_tick(l);
        return G_SOURCE_REMOVE;
    }, &loop, nullptr);
}

void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer p) {
    auto& loop = *static_cast<TrayLoop*>(p);
    ++loop.popups;
    gtk_menu_popup(GTK_MENU(loop.menu->widget()), nullptr, nullptr, gtk_status_icon_position_menu, icon, button,
                   time);
    write_state(loop);
}

// A left click with Control held opens the menu as a right click does (one-button pointers).
gboolean on_button_press(GtkStatusIcon* icon, GdkEventButton* e, gpointer p) {
    if (e->type != GDK_BUTTON_PRESS || e->button != 1 || (e->state & GDK_CONTROL_MASK) == 0) return FALSE;
    on_popup_menu(icon, e->button, e->time, p);
    return TRUE;  // no "activate" for it
}

void on_icon_changed(GObject*, GParamSpec*, gpointer p) { write_state(*static_cast<TrayLoop*>(p)); }

// The icon's pixels end up in the pixbuf alone: the image they are copied from is gone before the
// main loop runs (it would otherwise stay for the process's life in run_tray_app's frame).
Result<GdkPixbuf*> icon_pixbuf() {
    const auto rgba = app_icon_rgba(WINDOW_ICON_SIZE);
    if (!rgba) return fail(rgba.error().context("couldn't draw the tray icon"));
    GBytes* bytes = g_bytes_new(rgba->rgba.data(), rgba->rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(rgba->width),
                                                  int(rgba->height), int(rgba->width) * 4);
    g_bytes_unref(bytes);
    if (!pixbuf) return fail("couldn't make the tray icon's image");
    return pixbuf;
}

}  // namespace

Status run_tray_app() {
    // One malloc arena for every thread: the tray's threads (GTK's, the hot keys', the refresh and
    // update workers) do little at a time, and an arena each kept 0.4 MB resident for nothing.
    mallopt(M_ARENA_MAX, 1);
    X11HotkeyService::init_threads();
    // The tray lives for the whole session: the HTTP client's libraries (a third of its memory
    // once loaded) stay in the short-lived processes that send its requests.
    send_requests_through_helpers();
    // The tray draws nothing with OpenGL; without this GDK would load the GL driver to pick its
    // visuals, which is most of the process's memory under a software renderer. The windows it
    // starts do not inherit the setting.
    const bool gl_was_set = std::getenv("GDK_GL") != nullptr;
    if (!gl_was_set) ::setenv("GDK_GL", "disable", 1);
    const bool opened = gtk_init_check(nullptr, nullptr);
    if (!gl_was_set) ::unsetenv("GDK_GL");
    if (!opened) {
        const std::string why = gtk::load_error();
        return fail(why.empty() ? std::string("couldn't open the display") : "couldn't load GTK: " + why);
    }
    // The status icon's window is "veltrane" in both parts of its WM_CLASS. Named before it is
    // made: gtk_status_icon_set_name on a shown icon makes GTK unrealize its window and map a new
    // one, which builds the window twice and logs a GDK critical warning.
    g_set_prgname("veltrane");
    gdk_set_program_class("veltrane");

    static TrayLoop loop;  // lives until the process ends; GTK callbacks point at it
#ifdef VELTRANE_TEST_BUILD
    if (const char* p = std::getenv("VELTRANE_TEST_TRAY_STATE"); p && *p) loop.state_path = p;
#endif
    // Screen-recording permission: always granted here.
    auto service = X11HotkeyService::open();
    if (!service) return fail(service.error().context("couldn't install the hot-key handler"));
    loop.hotkeys = std::move(*service);
    // After GTK has set up its own handler: ours sees the hot-key connection's errors (BadAccess
    // means "taken") and hands every other connection's to GDK's.
    X11HotkeyService::install_error_trap();

    loop.menu = std::make_unique<GtkTrayMenu>(loop);
    auto pixbuf_made = icon_pixbuf();
    if (!pixbuf_made) return fail(pixbuf_made.error());
    GdkPixbuf* pixbuf = *pixbuf_made;
    loop.icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    if (!loop.icon) return fail("couldn't create the status icon");
    gtk_status_icon_set_title(loop.icon, "Veltrane");
    // A plain left click ("activate") opens nothing; the menu opens on a right click or a
    // Control-click.
    g_signal_connect(loop.icon, "popup-menu", G_CALLBACK(on_popup_menu), &loop);
    g_signal_connect(loop.icon, "button-press-event", G_CALLBACK(on_button_press), &loop);
    g_signal_connect(loop.icon, "notify::embedded", G_CALLBACK(on_icon_changed), &loop);
    g_signal_connect(loop.icon, "size-changed", G_CALLBACK(+[](GtkStatusIcon*, gint, gpointer p) -> gboolean {
                         write_state(*static_cast<TrayLoop*>(p));
                         return FALSE;
                     }), &loop);

    loop.deps = default_tray_deps();
    loop.deps.hotkeys = loop.hotkeys.get();
    loop.deps.menu = loop.menu.get();
    loop.deps.changed = [] { write_state(loop); };
    // The pause after "Take screenshot" lets the menu leave the screen before the overlay freezes
    // it: the menu's unmapping is sent and done by the server first.
    loop.deps.sleep = [](std::chrono::milliseconds ms) {
        gdk_display_sync(gdk_display_get_default());
        g_usleep(gulong(ms.count()) * 1000);
    };

    g_unix_fd_add(loop.hotkeys->fd(), G_IO_IN, [](int, GIOCondition, gpointer p) -> gboolean {
        request_tick(*static_cast<TrayLoop*>(p));
        return G_SOURCE_CONTINUE;
    }, &loop);

    loop.deps.bring_to_front = [](pid_t pid) { bring_process_window_to_front(pid); };

    loop.app = tray_start(loop.deps, start_update_thread());
    write_state(loop);
    // No system tray to embed in (a desktop without one): said once, a few seconds after start;
    // the icon still embeds when a tray comes.
    g_timeout_add(NO_TRAY_NOTICE_SECONDS * 1000, [](gpointer p) -> gboolean {
        auto& l = *static_cast<TrayLoop*>(p);
        if (l.app && l.icon && !gtk_status_icon_is_embedded(l.icon)) {
            const std::string message = no_tray_message(*l.app);
            std::fprintf(stderr, "veltrane: %s\n", message.c_str());
            append_tray_log(message);
        }
        return G_SOURCE_REMOVE;
    }, &loop);
    request_tick(loop);
    gtk_main();
    return {};
}

}  // namespace veltrane
