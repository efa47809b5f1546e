// Web-view queries on GTK (position and size within the window, in physical pixels) and the
// inspector toggle.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "backend.hpp"
#include "queries.hpp"

namespace casement::detail::gtk_queries {
namespace {

using nlohmann::json;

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

}  // namespace

json all_webviews() {
    json list = json::array();
    for (const auto& [label, record] : backend().webviews)
        list.push_back(json{{"label", label}, {"windowLabel", record.window_label}});
    return list;
}

std::optional<CommandResult> webview_command(std::string_view c, const std::string& label) {
    if (c != "webview_position" && c != "webview_size" && c != "internal_toggle_devtools")
        return std::nullopt;
    const auto& webviews = backend().webviews;
    const auto found = webviews.find(label);
    if (found == webviews.end() || !found->second.view)
        return std::unexpected("webview `" + label + "` not found");
    WebKitWebView* view = found->second.view;
    GtkWidget* widget = GTK_WIDGET(view);
    const double scale = gtk_widget_get_scale_factor(widget);
    if (c == "webview_position") {
        int x = 0, y = 0;
        GtkWidget* top = gtk_widget_get_toplevel(widget);
        if (top && top != widget) gtk_widget_translate_coordinates(widget, top, 0, 0, &x, &y);
        return json{{"x", x * scale}, {"y", y * scale}};
    }
    if (c == "webview_size") {
        return json{{"width", gtk_widget_get_allocated_width(widget) * scale},
                    {"height", gtk_widget_get_allocated_height(widget) * scale}};
    }
    toggle_inspector(view);
    return json();
}

}  // namespace casement::detail::gtk_queries
