// Window queries on GTK: geometry in physical pixels (GDK's logical pixels times the scale
// factor), window state, monitors, the pointer and the theme.
#include <gtk/gtk.h>
#include <sys/try.hpp>

#include "gtk/glib_ptr.hpp"
#include "gtk/state.hpp"

namespace casement::detail::backend {
namespace {

// Scales logical coordinates by the monitor's own integer factor. For example, at scale 2 a
// 1920×1080 area at (0,0) becomes 3840×2160. The name is left at its default when GDK gives no
// model.
Monitor monitor_of(GdkMonitor* monitor) {
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    const auto physical = [scale](const GdkRectangle& r) {
        return Rect{Point{double(r.x) * scale, double(r.y) * scale},
                    Size{double(r.width) * scale, double(r.height) * scale}};
    };
    Monitor out;
    if (const char* model = gdk_monitor_get_model(monitor)) out.name = model;
    out.area = physical(geometry);
    out.work_area = physical(work);
    out.scale_factor = static_cast<double>(scale);
    return out;
}

// nullopt for a null monitor.
std::optional<Monitor> optional_monitor(GdkMonitor* monitor) {
    if (!monitor) return std::nullopt;
    return monitor_of(monitor);
}

// An unrealised window has no GdkWindow, so it reports no state bits. Fullscreen, minimised and
// above all read false until it is shown.
GdkWindowState state_of(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

bool has_state(GtkWidget* window, GdkWindowState bit) {
    return (state_of(window) & bit) != 0;
}

// Fails with no_window when no record for the label has a window.
std::expected<GtkWidget*, Error> window_widget(const std::string& label) {
    const gtk::WebViewRecord* record = gtk::window_record(label);
    if (!record) return std::unexpected(no_window(label));
    return record->window;
}

}  // namespace

bool window_exists(const std::string& label) {
    return gtk::window_record(label) != nullptr;
}

// One label per record that has a window, in map order.
std::vector<std::string> window_labels() {
    std::vector<std::string> out;
    for (const auto& [label, record] : gtk::state().webviews)
        if (record.window) out.push_back(record.window_label);
    return out;
}

std::vector<Monitor> monitors() {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    // With no default display the result is empty.
    const int n = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < n; ++i)
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
            out.push_back(monitor_of(monitor));
    return out;
}

// nullopt without a display, or when it has no monitor at all.
std::optional<Monitor> primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return monitor_of(primary);
    // A display that names no primary monitor: its first.
    return gdk_display_get_n_monitors(display) > 0
               ? optional_monitor(gdk_display_get_monitor(display, 0))
               : std::nullopt;
}

// The point is in physical pixels, and each monitor is scaled by its own factor before the test.
// The ranges are half-open: a point on a shared edge belongs to the monitor that starts there. For
// example, with a monitor at logical x 1920 and scale 1, x = 1920 falls on that monitor.
std::optional<Monitor> monitor_at(Point point) {
    GdkDisplay* display = gdk_display_get_default();
    const int n = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle g{};
        gdk_monitor_get_geometry(monitor, &g);
        const double left = double(g.x) * scale, top = double(g.y) * scale;
        if (point.x >= left && point.x < left + double(g.width) * scale && point.y >= top &&
            point.y < top + double(g.height) * scale)
            return monitor_of(monitor);
    }
    return std::nullopt;
}

// The pointer's logical position is scaled by the factor of the monitor under it, or by 1 if there
// is none. For example, (100, 50) on a scale-2 monitor gives (200, 100). With no display, seat or
// pointer the result is (0, 0).
Point cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return Point{0, 0};
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return Point{double(x) * scale, double(y) * scale};
}

// Dark when the application prefers dark or the theme name ends in "-dark", "-Dark" or ":dark".
// For example, "Adwaita-dark" is dark and "Adwaita" is light. GCharPtr frees the name. With no
// settings the result is light.
Theme theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return Theme::Light;
    gboolean prefer_dark = FALSE;
    gchar* raw_name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &raw_name, nullptr);
    const gtk::GCharPtr name(raw_name);
    const std::string theme_name = name ? name.get() : "";
    const bool dark = prefer_dark || theme_name.ends_with("-dark") ||
                      theme_name.ends_with("-Dark") || theme_name.ends_with(":dark");
    return dark ? Theme::Dark : Theme::Light;
}

// An unset title comes back as the empty string.
std::expected<std::string, Error> window_title(const std::string& label) {
    GtkWidget* const widget = TRY(window_widget(label));
    const char* title = gtk_window_get_title(GTK_WINDOW(widget));
    return std::string(title ? title : "");
}

std::expected<double, Error> window_scale_factor(const std::string& label) {
    GtkWidget* const widget = TRY(window_widget(label));
    return static_cast<double>(gtk_widget_get_scale_factor(widget));
}

// Once realised, inner is the client area's origin in root coordinates plus its size, and outer is
// the frame including decorations. Before that, GtkWindow's own position and size are used and
// outer equals inner. Both are scaled by the widget's factor.
std::expected<WindowGeometry, Error> window_geometry(const std::string& label) {
    GtkWidget* const widget = TRY(window_widget(label));
    const int scale = gtk_widget_get_scale_factor(widget);
    GtkWindow* window = GTK_WINDOW(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // The client area's origin and size, and the frame's extents.
    GdkRectangle inner{}, outer{};
    if (gdk && gtk_widget_get_realized(widget)) {
        gdk_window_get_origin(gdk, &inner.x, &inner.y);
        inner.width = gdk_window_get_width(gdk);
        inner.height = gdk_window_get_height(gdk);
        gdk_window_get_frame_extents(gdk, &outer);
    } else {
        gtk_window_get_position(window, &inner.x, &inner.y);
        gtk_window_get_size(window, &inner.width, &inner.height);
        outer = inner;
    }
    const auto scaled = [scale](const GdkRectangle& r) {
        return Rect{Point{double(r.x) * scale, double(r.y) * scale},
                    Size{double(r.width) * scale, double(r.height) * scale}};
    };
    return WindowGeometry{scaled(inner), scaled(outer)};
}

// nullopt when the window is unrealised or there is no display. It is still a success.
std::expected<std::optional<Monitor>, Error> window_monitor(const std::string& label) {
    GtkWidget* const widget = TRY(window_widget(label));
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* gdk = gtk_widget_get_window(widget);
    return optional_monitor(gdk && display ? gdk_display_get_monitor_at_window(display, gdk)
                                           : nullptr);
}

// A window that is not resizable is left as it is, and the call still succeeds.
std::expected<void, Error> toggle_maximize(const std::string& label) {
    GtkWidget* const widget = TRY(window_widget(label));
    GtkWindow* window = GTK_WINDOW(widget);
    // Only a window the user may resize can be maximised.
    if (gtk_window_get_resizable(window)) {
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
    }
    return {};
}

// AlwaysOnTop, Fullscreen and Minimized come from the GDK state, i.e. what the window manager
// reports, not what was requested. Maximizable and Resizable share the resizable flag, as
// toggle_maximize does.
std::expected<bool, Error> window_flag(const std::string& label, WindowFlag flag) {
    GtkWidget* const widget = TRY(window_widget(label));
    GtkWindow* window = GTK_WINDOW(widget);
    switch (flag) {
        case WindowFlag::AlwaysOnTop:
            return has_state(widget, GDK_WINDOW_STATE_ABOVE);
        case WindowFlag::Closable:
            return static_cast<bool>(gtk_window_get_deletable(window));
        case WindowFlag::Decorated:
            return static_cast<bool>(gtk_window_get_decorated(window));
        case WindowFlag::Enabled:
            return static_cast<bool>(gtk_widget_get_sensitive(widget));
        case WindowFlag::Focused:
            return static_cast<bool>(gtk_window_is_active(window));
        case WindowFlag::Fullscreen:
            return has_state(widget, GDK_WINDOW_STATE_FULLSCREEN);
        case WindowFlag::Maximizable:
        case WindowFlag::Resizable:
            return static_cast<bool>(gtk_window_get_resizable(window));
        case WindowFlag::Maximized:
            return static_cast<bool>(gtk_window_is_maximized(window));
        case WindowFlag::Minimizable:
            // The window manager always offers minimising; GTK cannot take it away.
            return true;
        case WindowFlag::Minimized:
            return has_state(widget, GDK_WINDOW_STATE_ICONIFIED);
        case WindowFlag::Visible:
            return static_cast<bool>(gtk_widget_get_visible(widget));
    }
    // Reached only for a value outside the listed enumerators.
    return false;
}

}  // namespace casement::detail::backend
