/*
 * Shows a GTK folder dialog without GTK's own main loop: pump() works through a little of GTK's
 * queue, and the response callback runs from there. The callback stores the answer and drops the
 * dialog, and pump() hands the answer over. GTK holds a raw pointer to the picker, so the picker
 * must stay at one address while the dialog is open.
 */
#include "settings/ui/folder_picker.h"

#include "gtk_loader/gtk.h"

namespace veltrane::settings {

namespace {

bool gtk_started = false;

// GTK starts with the first dialog, never before (most windows never show one).
bool gtk_ready() {
    // Tried once per process; a failure is remembered too, so later calls don't try again.
    static const bool ready = [] {
        gtk_started = gtk_init_check(nullptr, nullptr);
        return gtk_started;
    }();
    return ready;
}

}  // namespace

FolderPicker::~FolderPicker() {
    if (!gtk_started) return;
    if (dialog_) gtk_widget_destroy(GTK_WIDGET(dialog_));
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

bool FolderPicker::open(const std::filesystem::path& start) {
    // A second call keeps the open dialog and ignores its `start`.
    if (dialog_) return true;
    if (!gtk_ready()) return false;
    GtkWidget* d = gtk_file_chooser_dialog_new("Choose a folder for your screenshots", nullptr,
                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
                                               "_Choose", GTK_RESPONSE_ACCEPT, nullptr);
    std::error_code ec;
    if (std::filesystem::is_directory(start, ec))
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), start.c_str());
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer self) {
                         FolderPicker::on_response(dialog, response, self);
                     }),
                     this);
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
    gtk_widget_show(d);
    dialog_ = d;
    outcome_.reset();
    return true;
}

void FolderPicker::on_response(void* dialog, int response, void* self_ptr) {
    auto* self = static_cast<FolderPicker*>(self_ptr);
    // Any response but the accepting one leaves this as "not picked".
    Outcome out;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            out.picked = true;
            out.path = name;
            g_free(name);
        }
    }
    self->outcome_ = std::move(out);
    gtk_widget_destroy(GTK_WIDGET(dialog));
    self->dialog_ = nullptr;
}

std::optional<FolderPicker::Outcome> FolderPicker::pump() {
    if (!gtk_started) return std::nullopt;
    // The cap of 50 keeps a busy GTK queue from holding up the frame.
    for (int i = 0; i < 50 && gtk_events_pending(); ++i) gtk_main_iteration_do(FALSE);
    auto out = std::move(outcome_);
    // A moved-from optional still holds a value, so without this the same answer would be reported
    // again.
    outcome_.reset();
    return out;
}

}  // namespace veltrane::settings
