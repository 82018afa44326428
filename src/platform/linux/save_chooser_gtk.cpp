/*
 * Shows GTK's native save dialog without blocking. choose() sets up the dialog, shows it and
 * returns; the answer comes later through the "response" signal, where on_response() turns it into
 * an optional path. A heap-allocated Pending carries the dialog and the callback from one to the
 * other.
 */
#include "save_chooser_gtk.h"

#include <gtk/gtk.h>

namespace app {

namespace {

// The program's visible window, the dialog's parent.
GtkWindow* program_window()
{
    GList* windows = gtk_window_list_toplevels();
    // Stays null when no window qualifies, leaving the dialog without a parent; with several, the
    // last one listed wins.
    GtkWindow* found = nullptr;
    for (GList* it = windows; it; it = it->next)
        if (gtk_widget_get_visible(GTK_WIDGET(it->data))
            && gtk_window_get_window_type(GTK_WINDOW(it->data)) == GTK_WINDOW_TOPLEVEL)
            found = GTK_WINDOW(it->data);
    // Frees the list alone: the windows in it still belong to GTK.
    g_list_free(windows);
    return found;
}

// Holds the only reference choose() got for the dialog, which no widget tree keeps alive;
// on_response() releases both.
struct Pending {
    GtkFileChooserNative* dialog;
    std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    // Stays empty on cancel, and also when the chosen file has no local path.
    std::optional<std::string> path;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            path = chosen;
            g_free(chosen);
        }
    }
    // Moved out because the delete below destroys the original; it runs last, once the dialog and
    // Pending are released.
    auto done = std::move(pending->done);
    g_object_unref(pending->dialog);
    delete pending;
    done(std::move(path));
}

class GtkSaveChooser final : public SaveChooser {
public:
    void choose(SaveRequest const& request, std::function<void(std::optional<std::string>)> done) override
    {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            request.title.c_str(), program_window(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        // The user's documents (else home), not wherever the program started.
        char const* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        gtk_file_chooser_set_current_folder(chooser, documents ? documents : g_get_home_dir());
        gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
        if (!request.filter_pattern.empty()) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, request.filter_name.c_str());
            gtk_file_filter_add_pattern(filter, request.filter_pattern.c_str());
            // The chooser takes over the filter's floating reference, so no unref follows.
            gtk_file_chooser_add_filter(chooser, filter);
        }
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        auto* pending = new Pending { dialog, std::move(done) };
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }
};

}

std::shared_ptr<SaveChooser> make_gtk_save_chooser() { return std::make_shared<GtkSaveChooser>(); }

}
