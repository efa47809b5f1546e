// Menu bars and popup menus built from the menu model. Items report their activation through
// the plug-in's callback; check items keep the model's checked state; predefined items act on
// their window (editing commands on its web view, minimise, close, quit). Predefined items that
// only another platform has (Hide, Services, ...) are left out.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core.hpp"
#include "gtk/accelerator.hpp"
#include "gtk/glib_ptr.hpp"
#include "gtk/state.hpp"

namespace casement::gtk {
namespace {

using detail::MenuEntry;
using detail::MenuKind;
using Activated = detail::backend::MenuActivated;

// Object-data key that show_menu_bar sets to 1 on each bar it builds.
constexpr const char* kBarKey = "casement-menu-bar";
// Object-data key under which a bar holds its accelerator group, so remove_menu_bar can detach
// that group from the window before destroying the bar.
constexpr const char* kAccelKey = "casement-menu-accel";

// Shared by the ItemData of every item of one bar or popup, so the window label and callback last
// as long as any of those items.
struct Build {
    std::string window_label;
    Activated on_activate;
    // Null for popups, so popup items get no accelerators.
    GtkAccelGroup* accel = nullptr;  // not owned
};

// Data of one item's signal handler; `id` is copied, so the callback still gets the id after the
// model entry behind `entry` is gone.
struct ItemData {
    std::shared_ptr<Build> build;
    std::weak_ptr<MenuEntry> entry;
    std::string id;
};

// Quit is handled before the window is needed, so it works even when the window no longer exists;
// every other name needs the window, and an unknown name does nothing.
void run_predefined(const std::string& name, const std::string& window_label) {
    const WebViewRecord* record = window_record(window_label);
    if (name == "Quit") {
        detail::request_exit(state().core->self.lock(), 0, false);
        return;
    }
    if (!record) return;
    GtkWindow* window = GTK_WINDOW(record->window);
    const std::pair<const char*, const char*> editing[] = {
        {"Copy", WEBKIT_EDITING_COMMAND_COPY},   {"Cut", WEBKIT_EDITING_COMMAND_CUT},
        {"Paste", WEBKIT_EDITING_COMMAND_PASTE}, {"SelectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL},
        {"Undo", WEBKIT_EDITING_COMMAND_UNDO},   {"Redo", WEBKIT_EDITING_COMMAND_REDO},
    };
    for (const auto& [known, command] : editing)
        if (name == known) return webkit_web_view_execute_editing_command(record->view, command);
    GdkWindow* gdk = gtk_widget_get_window(record->window);
    // A window that is not realized has no GdkWindow and counts as having no state bits, so
    // Fullscreen then makes it fullscreen.
    const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    if (name == "Minimize") {
        gtk_window_iconify(window);
    } else if (name == "Maximize") {
        // Maximize toggles; a window that is not resizable can be unmaximized but is never
        // maximized here.
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else if (gtk_window_get_resizable(window))
            gtk_window_maximize(window);
    } else if (name == "Fullscreen") {
        if (state & GDK_WINDOW_STATE_FULLSCREEN)
            gtk_window_unfullscreen(window);
        else
            gtk_window_fullscreen(window);
    } else if (name == "CloseWindow") {
        gtk_window_close(window);
    }
}

// Destroy notify of the signal connection: the ItemData, and with it this item's share of Build,
// is freed when the handler is disconnected.
void free_item_data(gpointer data, GClosure*) {
    delete static_cast<ItemData*>(data);
}

// A predefined entry runs its own action; any other entry, or one whose model entry has expired,
// reports its id to the callback if one was given.
void on_activate(GtkMenuItem*, gpointer user_data) {
    auto* data = static_cast<ItemData*>(user_data);
    const auto entry = data->entry.lock();
    if (entry && entry->kind == MenuKind::Predefined) {
        // The action may close the window and so this item: keep what it needs first.
        const std::string name = entry->predefined, label = data->build->window_label;
        run_predefined(name, label);
        return;
    }
    if (data->build->on_activate) data->build->on_activate(data->id);
}

// Writes the new state back into the model before reporting, so the callback sees the updated
// `checked`.
void on_toggled(GtkCheckMenuItem* item, gpointer user_data) {
    auto* data = static_cast<ItemData*>(user_data);
    if (auto entry = data->entry.lock()) entry->checked = gtk_check_menu_item_get_active(item);
    if (data->build->on_activate) data->build->on_activate(data->id);
}

// Check entries become check items and Icon entries with an image get an image and label; every
// other entry, including an Icon entry without an image, becomes a plain labelled item.
GtkWidget* labelled_item(const MenuEntry& entry) {
    if (entry.kind == MenuKind::Check)
        return gtk_check_menu_item_new_with_label(entry.text.c_str());
    if (entry.kind != MenuKind::Icon || !entry.icon)
        return gtk_menu_item_new_with_label(entry.text.c_str());
    // An item with an icon: the image, then the label (which shows the accelerator).
    GtkWidget* item = gtk_menu_item_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    const Image& icon = *entry.icon;
    // The pixels are read as 8-bit RGBA rows with no padding: a 32×32 icon needs 4096 bytes and a
    // row stride of 32 × 4 = 128.
    const GBytesPtr bytes(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
    const GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width) * 4));
    if (pixbuf) {
        const GObjectPtr<GdkPixbuf> small(
            gdk_pixbuf_scale_simple(pixbuf.get(), 16, 16, GDK_INTERP_BILINEAR));
        if (small)
            gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(small.get()), FALSE, FALSE,
                               0);
    }
    GtkWidget* label = gtk_accel_label_new(entry.text.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    // Lets the label show the accelerator that build_item adds to `item`.
    gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
    gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item), box);
    return item;
}

bool other_platform_only(const std::string& name) {
    return name == "Hide" || name == "HideOthers" || name == "ShowAll" || name == "Services" ||
           name == "BringAllToFront" || name == "About";
}

void append_items(GtkMenuShell* shell, const MenuEntry& container,
                  const std::shared_ptr<Build>& build);

// Returns nullptr for a predefined entry that is left out, so append_items skips it; a submenu
// shares the accelerator group and Build of its bar, and only leaf items get handlers.
GtkWidget* build_item(const std::shared_ptr<MenuEntry>& entry,
                      const std::shared_ptr<Build>& build) {
    if (entry->kind == MenuKind::Predefined) {
        // Separators come before the label and sensitivity handling, so they never take the
        // entry's text or enabled state.
        if (entry->predefined == "Separator") return gtk_separator_menu_item_new();
        if (other_platform_only(entry->predefined)) return nullptr;
    }
    GtkWidget* item = labelled_item(*entry);
    gtk_widget_set_sensitive(item, entry->enabled);
    if (entry->kind == MenuKind::Submenu) {
        GtkWidget* submenu = gtk_menu_new();
        if (build->accel) gtk_menu_set_accel_group(GTK_MENU(submenu), build->accel);
        append_items(GTK_MENU_SHELL(submenu), *entry, build);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
        return item;
    }
    if (entry->accelerator && build->accel) {
        // A shortcut that does not convert is left off without an error.
        if (auto text = detail::gtk_accelerator(*entry->accelerator)) {
            guint key = 0;
            GdkModifierType mods{};
            gtk_accelerator_parse(text->c_str(), &key, &mods);
            // A key of 0 means gtk_accelerator_parse could not read the text, so no accelerator is
            // added.
            if (key)
                gtk_widget_add_accelerator(item, "activate", build->accel, key, mods,
                                           GTK_ACCEL_VISIBLE);
        }
    }
    // Owned by the signal connection made below and freed by free_item_data.
    auto* data = new ItemData{build, entry, entry->id};
    if (entry->kind == MenuKind::Check) {
        // Set before connecting, so that building the bar reports no toggle.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry->checked);
        g_signal_connect_data(item, "toggled", G_CALLBACK(on_toggled), data, free_item_data,
                              GConnectFlags(0));
    } else {
        g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), data, free_item_data,
                              GConnectFlags(0));
    }
    return item;
}

// Entries left out by build_item leave no gap and add no widget.
void append_items(GtkMenuShell* shell, const MenuEntry& container,
                  const std::shared_ptr<Build>& build) {
    for (const auto& entry : container.items)
        if (GtkWidget* item = build_item(entry, build)) gtk_menu_shell_append(shell, item);
}

// The box that create_window puts the menu bar and the web view into.
GtkBox* content_box(GtkWidget* window) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    return child && GTK_IS_BOX(child) ? GTK_BOX(child) : nullptr;
}

// Removes the menu bar at the top of `box`, the default one or one of ours.
void remove_menu_bar(GtkWindow* window, GtkBox* box) {
    // GListPtr frees the list; the widgets in it are not freed with it.
    const GListPtr children(gtk_container_get_children(GTK_CONTAINER(box)));
    GtkWidget* first = children ? GTK_WIDGET(children->data) : nullptr;
    // Only the first child of the box is checked, as that is where a bar is packed.
    if (!first || !GTK_IS_MENU_BAR(first)) return;
    if (auto* accel = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(first), kAccelKey)))
        gtk_window_remove_accel_group(window, accel);
    // Destroying the bar also drops the group reference set with g_object_set_data_full.
    gtk_widget_destroy(first);
}

}  // namespace
}  // namespace casement::gtk

namespace casement::detail::backend {

// Turns a shortcut that gtk_accelerator cannot convert into an Error of kind Other, carrying that
// conversion's message.
std::expected<void, Error> check_accelerator(std::string_view accelerator) {
    if (auto ok = gtk_accelerator(accelerator); !ok)
        return std::unexpected(Error{Error::Kind::Other, std::move(ok.error()), {}});
    return {};
}

std::expected<void, Error> show_menu_bar(const std::string& label,
                                         const std::shared_ptr<MenuEntry>& menu,
                                         MenuActivated on_activate) {
    using namespace gtk;
    const WebViewRecord* record = window_record(label);
    if (!record) return std::unexpected(no_window(label));
    GtkWindow* window = GTK_WINDOW(record->window);
    GtkBox* box = content_box(record->window);
    if (!box)
        return std::unexpected(
            Error{Error::Kind::Window, "window `" + label + "` has no place for a menu bar", {}});
    // The old bar goes before the new one is built, so a window never has two.
    remove_menu_bar(window, box);

    // One new group per bar, so removing a bar removes only that bar's shortcuts.
    GtkAccelGroup* accel = gtk_accel_group_new();
    auto build = std::make_shared<Build>(Build{label, std::move(on_activate), accel});
    GtkWidget* bar = gtk_menu_bar_new();
    append_items(GTK_MENU_SHELL(bar), *menu, build);
    gtk_window_add_accel_group(window, accel);
    // The bar keeps the group (GObject data frees it with the bar); the window holds its own
    // reference until the bar goes.
    g_object_set_data_full(G_OBJECT(bar), kAccelKey, accel, g_object_unref);
    g_object_set_data(G_OBJECT(bar), kBarKey, GINT_TO_POINTER(1));
    gtk_box_pack_start(box, bar, FALSE, FALSE, 0);
    // Packed at position 0, above the web view, where remove_menu_bar looks for it the next time.
    gtk_box_reorder_child(box, bar, 0);
    gtk_widget_show_all(bar);
    return {};
}

std::expected<void, Error> popup_menu(const std::string& label,
                                      const std::shared_ptr<MenuEntry>& menu,
                                      std::optional<Point> at, MenuActivated on_activate) {
    using namespace gtk;
    const WebViewRecord* record = window_record(label);
    if (!record) return std::unexpected(no_window(label));
    GdkWindow* gdk = gtk_widget_get_window(record->window);
    if (!gdk)
        return std::unexpected(
            Error{Error::Kind::Window, "window `" + label + "` is not shown", {}});
    // With no accelerator group, no popup item gets a keyboard shortcut.
    auto build = std::make_shared<Build>(Build{label, std::move(on_activate), nullptr});
    GtkWidget* widget = gtk_menu_new();
    append_items(GTK_MENU_SHELL(widget), *menu, build);
    gtk_widget_show_all(widget);
    // Attaching ties the menu to the window that it pops up over.
    gtk_menu_attach_to_widget(GTK_MENU(widget), record->window, nullptr);
    // Destroyed once closed, after an activated item has run (hence from an idle callback).
    g_signal_connect(widget, "deactivate", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                         // The flag makes repeated deactivations schedule only one destroy.
                         if (g_object_get_data(G_OBJECT(w), "casement-closing")) return;
                         g_object_set_data(G_OBJECT(w), "casement-closing", GINT_TO_POINTER(1));
                         g_idle_add(
                             [](gpointer p) -> gboolean {
                                 gtk_widget_destroy(GTK_WIDGET(p));
                                 return G_SOURCE_REMOVE;
                             },
                             w);
                     }),
                     nullptr);
    // A 1×1 rectangle at the window's origin; it stays there when neither `at` nor a pointer
    // position is available.
    GdkRectangle rect{0, 0, 1, 1};
    if (at) {
        const int scale = gtk_widget_get_scale_factor(record->window);
        // Physical pixels to GTK's logical units: at (300, 150) on a window with scale factor 2
        // gives (150, 75).
        rect.x = static_cast<int>(at->x / scale);
        rect.y = static_cast<int>(at->y / scale);
    } else {
        GdkDisplay* display = gdk_window_get_display(gdk);
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        // The pointer position comes relative to the window, in the same units as `rect`.
        if (pointer) gdk_window_get_device_position(gdk, pointer, &rect.x, &rect.y, nullptr);
    }
    // Both gravities are north-west, so the menu's top-left corner sits at the chosen point.
    gtk_menu_popup_at_rect(GTK_MENU(widget), gdk, &rect, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
    return {};
}

}  // namespace casement::detail::backend
