// Web-view queries on GTK (position and size within the window, in physical pixels) and the
// inspector toggle.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/state.hpp"

namespace casement::gtk {
namespace {

constexpr const char* kInspectorOpen = "casement-inspector-open";
constexpr const char* kInspectorHooked = "casement-inspector-hooked";

gboolean on_inspector_closed(WebKitWebInspector*, gpointer user_data) {
    g_object_set_data(G_OBJECT(user_data), kInspectorOpen, nullptr);
    return FALSE;
}

// Turns on the engine's developer tools for `view` and opens or closes its inspector.
void toggle_inspector(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    if (!g_object_get_data(G_OBJECT(view), kInspectorHooked)) {
        // The inspector may also be closed by the user; keep the flag true to what is shown.
        g_signal_connect_object(inspector, "closed", G_CALLBACK(on_inspector_closed), view,
                                static_cast<GConnectFlags>(0));
        g_object_set_data(G_OBJECT(view), kInspectorHooked, GINT_TO_POINTER(1));
    }
    if (g_object_get_data(G_OBJECT(view), kInspectorOpen)) {
        g_object_set_data(G_OBJECT(view), kInspectorOpen, nullptr);
        webkit_web_inspector_close(inspector);
    } else {
        g_object_set_data(G_OBJECT(view), kInspectorOpen, GINT_TO_POINTER(1));
        webkit_web_inspector_show(inspector);
    }
}

// The web view labelled `label`, or nullptr.
WebKitWebView* find_webview(const std::string& label) {
    const auto& webviews = state().webviews;
    const auto found = webviews.find(label);
    return found == webviews.end() ? nullptr : found->second.view;
}

}  // namespace
}  // namespace casement::gtk

namespace casement::detail::backend {

std::vector<WebViewInfo> webviews() {
    std::vector<WebViewInfo> out;
    for (const auto& [label, record] : gtk::state().webviews)
        out.push_back(WebViewInfo{label, record.window_label});
    return out;
}

std::expected<Point, Error> webview_position(const std::string& label) {
    WebKitWebView* view = gtk::find_webview(label);
    if (!view) return std::unexpected(no_webview(label));
    GtkWidget* widget = GTK_WIDGET(view);
    const double scale = gtk_widget_get_scale_factor(widget);
    int x = 0, y = 0;
    GtkWidget* top = gtk_widget_get_toplevel(widget);
    if (top && top != widget) gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
    return Point{x * scale, y * scale};
}

std::expected<Size, Error> webview_size(const std::string& label) {
    WebKitWebView* view = gtk::find_webview(label);
    if (!view) return std::unexpected(no_webview(label));
    GtkWidget* widget = GTK_WIDGET(view);
    const double scale = gtk_widget_get_scale_factor(widget);
    return Size{gtk_widget_get_allocated_width(widget) * scale,
                gtk_widget_get_allocated_height(widget) * scale};
}

std::expected<void, Error> toggle_devtools(const std::string& label) {
    WebKitWebView* view = gtk::find_webview(label);
    if (!view) return std::unexpected(no_webview(label));
    gtk::toggle_inspector(view);
    return {};
}

}  // namespace casement::detail::backend
