#pragma once
// GTK, loaded the first time a process needs it: the tray, and a window when it shows a dialog.
// A window process that shows none never maps GTK and the forty libraries under it, which cost
// every start about 13 ms and 8 MB.
//
// Include this instead of <gtk/gtk.h>. The GTK, GDK and GLib functions that Veltrane calls are
// then names for the entries of a table filled from the library on first use; the type casts
// (GTK_WINDOW() and the like) are plain casts. Where GTK cannot be loaded, gtk_init_check answers
// FALSE and gdk_display_get_default nullptr, and nothing else is called (every caller starts with
// one of them).
#ifndef G_DISABLE_CAST_CHECKS
#define G_DISABLE_CAST_CHECKS
#endif
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <string>

// Every function used through the table; a new one is added here and below.
#define VELTRANE_GTK_FUNCTIONS(X) \
    X(gtk_init_check) \
    X(gtk_events_pending) \
    X(gtk_main_iteration) \
    X(gtk_main_iteration_do) \
    X(gtk_main) \
    X(gtk_main_quit) \
    X(gtk_widget_destroy) \
    X(gtk_widget_show) \
    X(gtk_window_set_keep_above) \
    X(gtk_window_set_title) \
    X(gtk_window_set_position) \
    X(gtk_message_dialog_new) \
    X(gtk_dialog_run) \
    X(gtk_file_chooser_dialog_new) \
    X(gtk_file_chooser_set_current_folder) \
    X(gtk_file_chooser_get_filename) \
    X(gtk_container_remove) \
    X(gtk_menu_new) \
    X(gtk_menu_item_new_with_label) \
    X(gtk_separator_menu_item_new) \
    X(gtk_menu_shell_insert) \
    X(gtk_menu_shell_append) \
    X(gtk_menu_popup) \
    X(gtk_menu_item_set_submenu) \
    X(gtk_status_icon_new_from_pixbuf) \
    X(gtk_status_icon_set_tooltip_text) \
    X(gtk_status_icon_set_title) \
    X(gtk_status_icon_position_menu) \
    X(gtk_status_icon_is_embedded) \
    X(gtk_status_icon_get_geometry) \
    X(gdk_display_get_default) \
    X(gdk_set_program_class) \
    X(gdk_display_sync) \
    X(gdk_pixbuf_new_from_bytes) \
    X(g_signal_connect_data) \
    X(g_object_unref) \
    X(g_object_ref_sink) \
    X(g_object_set_data) \
    X(g_object_get_data) \
    X(g_set_prgname) \
    X(g_usleep) \
    X(g_unix_fd_add) \
    X(g_timeout_add) \
    X(g_idle_add_full) \
    X(g_source_remove) \
    X(g_free) \
    X(g_bytes_new) \
    X(g_bytes_unref)

namespace veltrane::gtk {

// The status icon is deprecated in GTK 3 but is what XEmbed trays show.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct Api {
#define VELTRANE_GTK_ENTRY(name) decltype(&::name) name = nullptr;
    VELTRANE_GTK_FUNCTIONS(VELTRANE_GTK_ENTRY)
#undef VELTRANE_GTK_ENTRY
};
#pragma GCC diagnostic pop

// The table, GTK loaded on the first call (thread-safe).
const Api& api();

// Why GTK could not be loaded; empty when it was (or has not been tried).
std::string load_error();

}  // namespace veltrane::gtk

#ifndef VELTRANE_GTK_NO_RENAMING
#define gtk_init_check (::veltrane::gtk::api().gtk_init_check)
#define gtk_events_pending (::veltrane::gtk::api().gtk_events_pending)
#define gtk_main_iteration (::veltrane::gtk::api().gtk_main_iteration)
#define gtk_main_iteration_do (::veltrane::gtk::api().gtk_main_iteration_do)
#define gtk_main (::veltrane::gtk::api().gtk_main)
#define gtk_main_quit (::veltrane::gtk::api().gtk_main_quit)
#define gtk_widget_destroy (::veltrane::gtk::api().gtk_widget_destroy)
#define gtk_widget_show (::veltrane::gtk::api().gtk_widget_show)
#define gtk_window_set_keep_above (::veltrane::gtk::api().gtk_window_set_keep_above)
#define gtk_window_set_title (::veltrane::gtk::api().gtk_window_set_title)
#define gtk_window_set_position (::veltrane::gtk::api().gtk_window_set_position)
#define gtk_message_dialog_new (::veltrane::gtk::api().gtk_message_dialog_new)
#define gtk_dialog_run (::veltrane::gtk::api().gtk_dialog_run)
#define gtk_file_chooser_dialog_new (::veltrane::gtk::api().gtk_file_chooser_dialog_new)
#define gtk_file_chooser_set_current_folder (::veltrane::gtk::api().gtk_file_chooser_set_current_folder)
#define gtk_file_chooser_get_filename (::veltrane::gtk::api().gtk_file_chooser_get_filename)
#define gtk_container_remove (::veltrane::gtk::api().gtk_container_remove)
#define gtk_menu_new (::veltrane::gtk::api().gtk_menu_new)
#define gtk_menu_item_new_with_label (::veltrane::gtk::api().gtk_menu_item_new_with_label)
#define gtk_separator_menu_item_new (::veltrane::gtk::api().gtk_separator_menu_item_new)
#define gtk_menu_shell_insert (::veltrane::gtk::api().gtk_menu_shell_insert)
#define gtk_menu_shell_append (::veltrane::gtk::api().gtk_menu_shell_append)
#define gtk_menu_popup (::veltrane::gtk::api().gtk_menu_popup)
#define gtk_menu_item_set_submenu (::veltrane::gtk::api().gtk_menu_item_set_submenu)
#define gtk_status_icon_new_from_pixbuf (::veltrane::gtk::api().gtk_status_icon_new_from_pixbuf)
#define gtk_status_icon_set_tooltip_text (::veltrane::gtk::api().gtk_status_icon_set_tooltip_text)
#define gtk_status_icon_set_title (::veltrane::gtk::api().gtk_status_icon_set_title)
#define gtk_status_icon_position_menu (::veltrane::gtk::api().gtk_status_icon_position_menu)
#define gtk_status_icon_is_embedded (::veltrane::gtk::api().gtk_status_icon_is_embedded)
#define gtk_status_icon_get_geometry (::veltrane::gtk::api().gtk_status_icon_get_geometry)
#define gdk_display_get_default (::veltrane::gtk::api().gdk_display_get_default)
#define gdk_set_program_class (::veltrane::gtk::api().gdk_set_program_class)
#define gdk_display_sync (::veltrane::gtk::api().gdk_display_sync)
#define gdk_pixbuf_new_from_bytes (::veltrane::gtk::api().gdk_pixbuf_new_from_bytes)
#define g_signal_connect_data (::veltrane::gtk::api().g_signal_connect_data)
#define g_object_unref (::veltrane::gtk::api().g_object_unref)
#undef g_object_ref_sink  // GLib's own wrapper keeps the argument's type; ours hands back a gpointer
#define g_object_ref_sink (::veltrane::gtk::api().g_object_ref_sink)
#define g_object_set_data (::veltrane::gtk::api().g_object_set_data)
#define g_object_get_data (::veltrane::gtk::api().g_object_get_data)
#define g_set_prgname (::veltrane::gtk::api().g_set_prgname)
#define g_usleep (::veltrane::gtk::api().g_usleep)
#define g_unix_fd_add (::veltrane::gtk::api().g_unix_fd_add)
#define g_timeout_add (::veltrane::gtk::api().g_timeout_add)
#define g_idle_add_full (::veltrane::gtk::api().g_idle_add_full)
#define g_source_remove (::veltrane::gtk::api().g_source_remove)
#define g_free (::veltrane::gtk::api().g_free)
#define g_bytes_new (::veltrane::gtk::api().g_bytes_new)
#define g_bytes_unref (::veltrane::gtk::api().g_bytes_unref)
#endif
