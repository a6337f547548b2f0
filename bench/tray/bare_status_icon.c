/* The floor for the tray's memory: a bare GTK status icon in C (a 64 x 64 pixbuf, GDK_GL=disable
 * at init as the tray does), nothing else. Writes its process id to the file named by its argument
 * once the icon is embedded; runs until it is killed. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

static void on_embedded(GObject* icon, GParamSpec* spec, gpointer path) {
    (void)spec;
    if (!gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon))) return;
    FILE* f = fopen((const char*)path, "w");
    if (!f) return;
    fprintf(f, "%d\n", (int)getpid());
    fclose(f);
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    setenv("GDK_GL", "disable", 1);
    if (!gtk_init_check(NULL, NULL)) return 1;
    unsetenv("GDK_GL");
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 64, 64);
    gdk_pixbuf_fill(pixbuf, 0x3080c0ff);
    GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(pixbuf);
    g_object_unref(pixbuf);
    gtk_status_icon_set_tooltip_text(icon, "bare status icon");
    g_signal_connect(icon, "notify::embedded", G_CALLBACK(on_embedded), argv[1]);
    gtk_main();
    return 0;
}
