// Window queries on GTK: geometry in physical pixels (GDK's logical pixels times the scale
// factor), window state, monitors, the pointer and the theme.
#include <gtk/gtk.h>

#include <array>

#include "backend.hpp"
#include "queries.hpp"

namespace casement::detail::gtk_queries {
namespace {

using nlohmann::json;

json point(double x, double y) {
    return json{{"x", x}, {"y", y}};
}
json size(double width, double height) {
    return json{{"width", width}, {"height", height}};
}

json monitor_json(GdkMonitor* monitor) {
    if (!monitor) return json();
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    const auto physical = [scale](int v) { return static_cast<double>(v) * scale; };
    return json{
        {"name", model ? json(model) : json()},
        {"size", size(physical(geometry.width), physical(geometry.height))},
        {"position", point(physical(geometry.x), physical(geometry.y))},
        {"scaleFactor", static_cast<double>(scale)},
        {"workArea",
         {{"position", point(physical(work.x), physical(work.y))},
          {"size", size(physical(work.width), physical(work.height))}}},
    };
}

GdkMonitor* primary_monitor(GdkDisplay* display) {
    if (!display) return nullptr;
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
    // A display that names no primary monitor: its first.
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

GdkWindowState state_of(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

bool has_state(GtkWidget* window, GdkWindowState bit) {
    return (state_of(window) & bit) != 0;
}

CommandResult monitor_from_point(const Args& args) {
    CASEMENT_TRY(x, args.required<double>("x"));
    CASEMENT_TRY(y, args.required<double>("y"));
    GdkDisplay* display = gdk_display_get_default();
    const int n = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle g{};
        gdk_monitor_get_geometry(monitor, &g);
        const double left = double(g.x) * scale, top = double(g.y) * scale;
        if (x >= left && x < left + double(g.width) * scale && y >= top &&
            y < top + double(g.height) * scale)
            return monitor_json(monitor);
    }
    return json();
}

json cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return point(0, 0);
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return point(double(x) * scale, double(y) * scale);
}

std::string theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return "light";
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    const std::string theme_name = name ? name : "";
    g_free(name);
    const bool dark = prefer_dark || theme_name.ends_with("-dark") ||
                      theme_name.ends_with("-Dark") || theme_name.ends_with(":dark");
    return dark ? "dark" : "light";
}

// Geometry of a window: the client area's origin and size, and the frame's extents.
struct Geometry {
    int scale = 1;
    GdkRectangle inner{}, outer{};
};

Geometry geometry_of(GtkWidget* widget) {
    Geometry out;
    out.scale = gtk_widget_get_scale_factor(widget);
    GtkWindow* window = GTK_WINDOW(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk && gtk_widget_get_realized(widget)) {
        gdk_window_get_origin(gdk, &out.inner.x, &out.inner.y);
        out.inner.width = gdk_window_get_width(gdk);
        out.inner.height = gdk_window_get_height(gdk);
        gdk_window_get_frame_extents(gdk, &out.outer);
    } else {
        gtk_window_get_position(window, &out.inner.x, &out.inner.y);
        gtk_window_get_size(window, &out.inner.width, &out.inner.height);
        out.outer = out.inner;
    }
    return out;
}

json scaled_point(const GdkRectangle& r, int scale) {
    return point(double(r.x) * scale, double(r.y) * scale);
}
json scaled_size(const GdkRectangle& r, int scale) {
    return size(double(r.width) * scale, double(r.height) * scale);
}

constexpr std::array<std::string_view, 25> kWindowCommands{
    "available_monitors",
    "current_monitor",
    "cursor_position",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "scale_factor",
    "theme",
    "title",
};

}  // namespace

std::vector<std::string> window_labels() {
    std::vector<std::string> out;
    for (const auto& [label, record] : backend().webviews)
        if (record.window) out.push_back(record.window_label);
    return out;
}

bool is_window_command(std::string_view command) {
    for (const auto name : kWindowCommands)
        if (name == command) return true;
    return false;
}

std::optional<CommandResult> window_command(std::string_view c, const std::string& label,
                                            const Args& args) {
    if (!is_window_command(c)) return std::nullopt;
    // Queries that do not depend on a window.
    GdkDisplay* display = gdk_display_get_default();
    if (c == "available_monitors") {
        json list = json::array();
        const int n = display ? gdk_display_get_n_monitors(display) : 0;
        for (int i = 0; i < n; ++i)
            list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return list;
    }
    if (c == "primary_monitor") return monitor_json(primary_monitor(display));
    if (c == "monitor_from_point") return monitor_from_point(args);
    if (c == "cursor_position") return cursor_position();
    if (c == "theme") return json(theme());

    const auto& webviews = backend().webviews;
    GtkWidget* widget = nullptr;
    for (const auto& [view_label, record] : webviews)
        if (record.window_label == label && record.window) widget = record.window;
    if (!widget) return std::unexpected("window `" + label + "` not found");
    GtkWindow* window = GTK_WINDOW(widget);

    if (c == "title") {
        const char* title = gtk_window_get_title(window);
        return json(title ? title : "");
    }
    if (c == "scale_factor") return json(static_cast<double>(gtk_widget_get_scale_factor(widget)));
    if (c == "inner_position" || c == "inner_size" || c == "outer_position" || c == "outer_size") {
        const Geometry g = geometry_of(widget);
        if (c == "inner_position") return scaled_point(g.inner, g.scale);
        if (c == "inner_size") return scaled_size(g.inner, g.scale);
        if (c == "outer_position") return scaled_point(g.outer, g.scale);
        return scaled_size(g.outer, g.scale);
    }
    if (c == "current_monitor") {
        GdkWindow* gdk = gtk_widget_get_window(widget);
        return monitor_json(gdk && display ? gdk_display_get_monitor_at_window(display, gdk)
                                           : nullptr);
    }
    if (c == "internal_toggle_maximize") {
        // Only a window the user may resize can be maximised.
        if (gtk_window_get_resizable(window)) {
            if (gtk_window_is_maximized(window))
                gtk_window_unmaximize(window);
            else
                gtk_window_maximize(window);
        }
        return json();
    }
    if (c == "is_always_on_top") return json(has_state(widget, GDK_WINDOW_STATE_ABOVE));
    if (c == "is_closable") return json(static_cast<bool>(gtk_window_get_deletable(window)));
    if (c == "is_decorated") return json(static_cast<bool>(gtk_window_get_decorated(window)));
    if (c == "is_enabled") return json(static_cast<bool>(gtk_widget_get_sensitive(widget)));
    if (c == "is_focused") return json(static_cast<bool>(gtk_window_is_active(window)));
    if (c == "is_fullscreen") return json(has_state(widget, GDK_WINDOW_STATE_FULLSCREEN));
    if (c == "is_maximizable" || c == "is_resizable")
        return json(static_cast<bool>(gtk_window_get_resizable(window)));
    if (c == "is_maximized") return json(static_cast<bool>(gtk_window_is_maximized(window)));
    // The window manager always offers minimising; GTK cannot take it away.
    if (c == "is_minimizable") return json(true);
    if (c == "is_minimized") return json(has_state(widget, GDK_WINDOW_STATE_ICONIFIED));
    if (c == "is_visible") return json(static_cast<bool>(gtk_widget_get_visible(widget)));
    return std::nullopt;
}

}  // namespace casement::detail::gtk_queries
