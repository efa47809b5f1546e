// The default application menu: a small menu bar with quit, the editing commands and the
// window's own actions. No keyboard accelerators, so that every key still reaches the page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core.hpp"
#include "gtk/state.hpp"

namespace casement::gtk {
namespace {

// Adds a titled item to `bar` with an empty submenu and returns that submenu for add_item to fill;
// an underscore in the title marks the mnemonic letter.
GtkWidget* add_menu(GtkWidget* bar, const char* title) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(title);
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
}

void add_item(GtkWidget* menu, const char* title, GCallback callback, gpointer data) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(title);
    // Swapped connection: the handler gets `data` as its first argument instead of the item, which
    // is why the editing lambdas take the web view and gtk_window_iconify and gtk_window_close
    // receive the window directly.
    g_signal_connect_swapped(item, "activate", callback, data);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

void quit_app(gpointer) {
    // Asks the core to exit with status 0.
    detail::request_exit(state().core->self.lock(), 0, false);
}

void editing(WebKitWebView* view, const char* command) {
    webkit_web_view_execute_editing_command(view, command);
}

}  // namespace

// Each item is bound to this `window` and `view` when it is built, so the bar serves only that
// window; the caller packs the bar returned here.
GtkWidget* default_menu_bar(GtkWidget* window, WebKitWebView* view) {
    GtkWidget* bar = gtk_menu_bar_new();
    GtkWidget* file = add_menu(bar, "_File");
    add_item(file, "_Quit", G_CALLBACK(quit_app), nullptr);

    GtkWidget* edit = add_menu(bar, "_Edit");
    // The unary plus turns each captureless lambda into a plain function pointer, which G_CALLBACK
    // can cast.
    add_item(edit, "_Undo",
             G_CALLBACK(+[](WebKitWebView* v) { editing(v, WEBKIT_EDITING_COMMAND_UNDO); }), view);
    add_item(edit, "_Redo",
             G_CALLBACK(+[](WebKitWebView* v) { editing(v, WEBKIT_EDITING_COMMAND_REDO); }), view);
    add_item(edit, "Cu_t",
             G_CALLBACK(+[](WebKitWebView* v) { editing(v, WEBKIT_EDITING_COMMAND_CUT); }), view);
    add_item(edit, "_Copy",
             G_CALLBACK(+[](WebKitWebView* v) { editing(v, WEBKIT_EDITING_COMMAND_COPY); }), view);
    add_item(edit, "_Paste",
             G_CALLBACK(+[](WebKitWebView* v) { editing(v, WEBKIT_EDITING_COMMAND_PASTE); }), view);
    add_item(edit, "Select _All",
             G_CALLBACK(+[](WebKitWebView* v) { editing(v, WEBKIT_EDITING_COMMAND_SELECT_ALL); }),
             view);

    GtkWidget* win = add_menu(bar, "_Window");
    add_item(win, "Mi_nimize", G_CALLBACK(gtk_window_iconify), window);
    add_item(win, "_Close", G_CALLBACK(gtk_window_close), window);
    return bar;
}

}  // namespace casement::gtk
