// Native GTK dialogs: file choosers and message boxes.
#include <gtk/gtk.h>

#include <memory>

#include "backend.hpp"
#include "gtk/glib_ptr.hpp"

namespace casement::gtk {
namespace {

// A local file gives its path; a file without one gives its URI, or an empty URL when even that is
// missing. A null file gives nothing.
std::optional<Picked> location_of(GFile* file) {
    if (!file) return std::nullopt;
    if (GCharPtr path{g_file_get_path(file)}) return PickedPath{path.get()};
    GCharPtr uri{g_file_get_uri(file)};
    return PickedUrl{uri ? uri.get() : ""};
}

struct FileDialogState {
    std::function<void(std::optional<std::vector<Picked>>)> done;
};

void on_file_response(GtkDialog* dialog, int response, gpointer data) {
    // Taking the state into a unique_ptr frees it exactly here, after `done` has run.
    std::unique_ptr<FileDialogState> state(static_cast<FileDialogState*>(data));
    std::optional<std::vector<Picked>> result;
    if (response == GTK_RESPONSE_ACCEPT) {
        std::vector<Picked> picked;
        const GObjectSListPtr files(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog)));
        for (GSList* it = files.get(); it; it = it->next) {
            if (auto location = location_of(G_FILE(it->data))) picked.push_back(*location);
        }
        // An accepted dialog that yields no files reports nothing, just as a cancel does.
        if (!picked.empty()) result = std::move(picked);
    }
    // The dialog is destroyed before `done` runs, so it is already gone when `done` sees the
    // result.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    state->done(std::move(result));
}

struct MessageDialogState {
    std::vector<std::string> buttons;
    std::function<void(std::optional<std::string>)> done;
};

void on_message_response(GtkDialog* dialog, int response, gpointer data) {
    std::unique_ptr<MessageDialogState> state(static_cast<MessageDialogState*>(data));
    std::optional<std::string> pressed;
    // Response ids are button indices; a negative response, such as closing the box from its
    // window, gives nothing.
    if (response >= 0 && static_cast<std::size_t>(response) < state->buttons.size())
        pressed = state->buttons[static_cast<std::size_t>(response)];
    gtk_widget_destroy(GTK_WIDGET(dialog));
    state->done(std::move(pressed));
}

}  // namespace

}  // namespace casement::gtk

namespace casement::detail::backend {

void show_file_dialog(const FileDialogOptions& options, FileDialogMode mode,
                      std::function<void(std::optional<std::vector<Picked>>)> done) {
    using namespace gtk;
    const bool save = mode == FileDialogMode::Save;
    // Save wins over `directory`: a save dialog always names a file, and only open mode can select
    // folders.
    const GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* default_title = save                ? "Save File"
                                : options.directory ? "Select Folder"
                                                    : "Open File";
    // No parent window is given, so the chooser is not tied to any application window.
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        options.title ? options.title->c_str() : default_title, nullptr, action, "_Cancel",
        GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Several files can be picked only when opening; saving always names one location.
    gtk_file_chooser_set_select_multiple(chooser, options.multiple && !save);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.default_path) {
        // Without a start folder the chooser would open on its recent-files view, which holds
        // nothing useful when picking a folder: start at home instead.
        gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    } else {
        const GObjectPtr<GFile> start(g_file_new_for_path(options.default_path->c_str()));
        // An existing folder becomes the start folder; any other path, a file or one that does not
        // exist, is passed as the file to select.
        if (g_file_query_file_type(start.get(), G_FILE_QUERY_INFO_NONE, nullptr) ==
            G_FILE_TYPE_DIRECTORY)
            gtk_file_chooser_set_current_folder_file(chooser, start.get(), nullptr);
        else
            gtk_file_chooser_set_file(chooser, start.get(), nullptr);
    }
    // Applied after the start path, so in a save dialog `file_name` replaces the name that path
    // set.
    if (options.file_name && save)
        gtk_file_chooser_set_current_name(chooser, options.file_name->c_str());
    for (const auto& filter : options.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& ext : filter.extensions) {
            // Extensions are given without a dot: "png" becomes "*.png", and "*" matches every
            // file.
            const std::string pattern = ext == "*" ? "*" : "*." + ext;
            gtk_file_filter_add_pattern(f, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, f);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response),
                     new FileDialogState{std::move(done)});
    gtk_window_present(GTK_WINDOW(dialog));
}

void show_message_dialog(const MessageOptions& options,
                         std::function<void(std::optional<std::string>)> done) {
    using namespace gtk;
    const GtkMessageType type = options.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                                : options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                       : GTK_MESSAGE_INFO;
    // The text goes in through "%s", never as a format of its own.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                               "%s", options.message.c_str());
    if (options.title) gtk_window_set_title(GTK_WINDOW(dialog), options.title->c_str());
    // With no buttons given, a single "Ok" button is shown.
    auto buttons = options.buttons.empty() ? std::vector<std::string>{"Ok"} : options.buttons;
    // Added last-first so that the first (accepting) label ends up at the end of the row.
    for (std::size_t i = buttons.size(); i-- > 0;)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
    // Enter activates the first given label, response 0.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    auto* state = new MessageDialogState{std::move(buttons), std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), state);
    gtk_window_present(GTK_WINDOW(dialog));
}

}  // namespace casement::detail::backend
