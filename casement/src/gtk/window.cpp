// Windows and their web views, made from WindowSettings.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core.hpp"
#include "gtk/glib_ptr.hpp"
#include "gtk/state.hpp"

namespace casement::gtk {
namespace {

// Object-data key on each web view that holds its label, read back by webview_label.
constexpr const char* kLabelKey = "casement-label";
// Object-data key on each web view that holds a copy of the committed document's address, read
// back by committed_page.
constexpr const char* kPageKey = "casement-page";

// Per-window state passed to the drag-drop, decide-policy and destroy handlers. The window's
// object data owns it and deletes it when that data is dropped.
struct WindowData {
    std::string label;
    bool drag_drop_enabled = true;
    gint64 last_drop_us = 0;  // when a drop on the web view last began
};

// The icon must have width × height × 4 bytes of RGBA, 8 bits a sample, with rows width × 4 bytes
// apart. For example, a 32×32 icon needs 4096 bytes. A zero dimension or a shorter buffer leaves
// the window with no icon. g_bytes_new_static does not copy, so the pixbuf reads the pixels
// straight from icon.rgba.
void set_icon(GtkWindow* window, const WindowIcon& icon) {
    const std::size_t need = std::size_t{icon.width} * icon.height * 4;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() < need) return;
    const GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), need));
    const GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
        static_cast<int>(icon.height), static_cast<int>(icon.width) * 4));
    if (!pixbuf) return;
    gtk_window_set_icon(window, pixbuf.get());
}

// Stamps the drop with the monotonic clock in microseconds. on_decide_policy then treats a file
// navigation within five seconds as caused by this drop.
gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer user_data) {
    static_cast<WindowData*>(user_data)->last_drop_us = g_get_monotonic_time();
    return FALSE;  // the engine still delivers the drop to the page as a web drag event
}

// A file dropped on a page that does not take it makes the engine open the file in the
// window. Such navigations are refused: a drop never navigates the window away.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer user_data) {
    // Only navigation decisions are judged. Returning FALSE leaves every other decision to the
    // default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* data = static_cast<WindowData*>(user_data);
    auto* nav = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(nav);
    const char* uri = webkit_uri_request_get_uri(request);
    // Navigations to non-file addresses, or with no address, always pass.
    if (!uri || !g_str_has_prefix(uri, "file:")) return FALSE;
    const char* current = webkit_web_view_get_uri(view);
    const bool page_is_file = current && g_str_has_prefix(current, "file:");
    // Example: a drop stamped at t and a file navigation at t + 2 s gives recent_drop true, so it
    // is refused. The same navigation at t + 6 s is judged only by the test below.
    const bool recent_drop =
        g_get_monotonic_time() - data->last_drop_us < gint64{5} * G_USEC_PER_SEC;
    const bool other =
        webkit_navigation_action_get_navigation_type(nav) == WEBKIT_NAVIGATION_TYPE_OTHER;
    // A file page may still follow links to other file addresses. From a non-file page, a file
    // navigation of type OTHER is refused even with no recent drop. Returning TRUE after ignore
    // marks the decision as handled.
    if (recent_drop || (other && !page_is_file)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    // Only the commit counts. Earlier events still belong to the document being replaced.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    // From now on calls and events are judged by the new document's address (the view's URI
    // changes earlier, when a load starts, while the old document still shows).
    const char* uri = webkit_web_view_get_uri(view);
    // An empty string is stored when the view has no URI, so committed_page is non-null after any
    // commit.
    g_object_set_data_full(G_OBJECT(view), kPageKey, g_strdup(uri ? uri : ""), g_free);
    // A new document has no listeners yet: drop those of the one it replaced.
    if (const char* label = webview_label(view)) state().core->events.forget(label);
}

// Works because the web view and its window share one label (see the record built in
// create_window_impl). The window's listeners are forgotten and its record erased. The last-window
// hook runs only when no record is left.
void on_window_destroy(GtkWidget*, gpointer user_data) {
    auto* data = static_cast<WindowData*>(user_data);
    auto& s = state();
    s.core->events.forget(data->label);
    s.webviews.erase(data->label);
    if (s.webviews.empty()) detail::on_last_window_closed(*s.core);
}

// Transparency wins over any colour. A missing or unparsable colour text gives opaque white; for
// example, "not-a-colour" makes the background white.
void apply_rgba(GdkRGBA* out, const std::optional<std::string>& text, bool transparent) {
    if (transparent) {
        *out = GdkRGBA{0, 0, 0, 0};
    } else if (!text || !gdk_rgba_parse(out, text->c_str())) {
        *out = GdkRGBA{1, 1, 1, 1};
    }
}

// Page scripts are injected at document start into every frame, so they run before the page's own
// scripts on every load. The view's settings below follow WindowSettings.
WebKitWebView* make_web_view(detail::AppCore& core, const WindowSettings& s) {
    const GObjectPtr<WebKitUserContentManager> manager(webkit_user_content_manager_new());
    for (const auto& source : detail::page_scripts(core)) {
        const GOwned<WebKitUserScript, webkit_user_script_unref> script(
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
        webkit_user_content_manager_add_script(manager.get(), script.get());
    }
    // Floating: the window's box takes the reference when the view is packed into it.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                              state().web_context, "user-content-manager",
                                              manager.get(), "is-ephemeral", s.incognito, nullptr));

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (s.user_agent) webkit_settings_set_user_agent(settings, s.user_agent->c_str());
    webkit_settings_set_enable_javascript(settings, !s.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, s.devtools.value_or(false));
    // Clipboard access from script is refused whatever the settings say.
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
    GdkRGBA background;
    apply_rgba(&background, s.background_color, s.transparent);
    webkit_web_view_set_background_color(view, &background);
    return view;
}

}  // namespace

// nullptr for a null view or for a view that was never labelled.
const char* webview_label(WebKitWebView* view) {
    return view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), kLabelKey)) : nullptr;
}

// nullptr for a null view, and before the view's first commit.
const char* committed_page(WebKitWebView* view) {
    return view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), kPageKey)) : nullptr;
}

}  // namespace casement::gtk

namespace casement::detail::backend {

std::expected<void, Error> create_window_impl(AppCore& core, const WindowSettings& s,
                                              const std::string& url) {
    using namespace gtk;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!window)
        return std::unexpected(Error{Error::Kind::Window, "the window could not be created", {}});
    GtkWindow* w = GTK_WINDOW(window);
    // A hidden title is set as the empty string, not left unset.
    gtk_window_set_title(w, s.hidden_title ? "" : s.title.c_str());
    gtk_window_set_default_size(w, static_cast<int>(s.width), static_cast<int>(s.height));
    GdkGeometry hints{};
    int mask = 0;
    if (s.min_width || s.min_height) {
        // When only one minimum is given, the other is 0.
        hints.min_width = static_cast<int>(s.min_width.value_or(0));
        hints.min_height = static_cast<int>(s.min_height.value_or(0));
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (s.max_width || s.max_height) {
        // When only one maximum is given, the other becomes G_MAXSHORT. For example, a max_width
        // of 800 alone gives a maximum height of 32767, in effect no limit.
        hints.max_width = static_cast<int>(s.max_width.value_or(G_MAXSHORT));
        hints.max_height = static_cast<int>(s.max_height.value_or(G_MAXSHORT));
        mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask) gtk_window_set_geometry_hints(w, nullptr, &hints, static_cast<GdkWindowHints>(mask));
    gtk_window_set_resizable(w, s.resizable);
    gtk_window_set_decorated(w, s.decorations);
    gtk_window_set_deletable(w, s.closable);
    gtk_window_set_keep_above(w, s.always_on_top);
    // Keeping above takes precedence; both are never requested at once.
    gtk_window_set_keep_below(w, s.always_on_bottom && !s.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, s.skip_taskbar);
    gtk_window_set_accept_focus(w, s.focusable);
    // Focus on map is asked for only when the window may take focus at all.
    gtk_window_set_focus_on_map(w, s.focus && s.focusable);
    if (s.visible_on_all_workspaces) gtk_window_stick(w);
    if (s.window_classname) gtk_widget_set_name(window, s.window_classname->c_str());
    if (s.center) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    // A position is applied only when both x and y are given. It comes after centring, so a move
    // overrides the centre request.
    if (s.x && s.y) gtk_window_move(w, static_cast<int>(*s.x), static_cast<int>(*s.y));
    // An RGBA visual is used only when the screen offers one. App-paintable stops GTK from
    // painting an opaque background behind the view.
    if (s.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(window, visual);
        gtk_widget_set_app_paintable(window, TRUE);
    }
    if (s.theme) {
        // This writes the default GtkSettings, which are shared across the process, so every
        // window follows it. Any value other than "dark" selects the light preference.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     *s.theme == "dark", nullptr);
    }
    set_icon(w, core.context.default_window_icon);

    WebKitWebView* view = make_web_view(core, s);
    // The label is attached before the signals are connected and the load starts, so
    // on_load_changed can always find it.
    g_object_set_data_full(G_OBJECT(view), kLabelKey, g_strdup(s.label.c_str()), g_free);
    // One WindowData per window, shared by three handlers. It is freed through the window's object
    // data, not by any handler.
    auto* data = new WindowData{s.label, s.drag_drop_enabled, 0};
    g_object_set_data_full(G_OBJECT(window), "casement-window", data,
                           [](gpointer p) { delete static_cast<WindowData*>(p); });
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), data);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), data);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), data);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The menu bar, when one is built, sits above the view without expanding.
    if (core.default_menu) {
        if (GtkWidget* bar = default_menu_bar(window, view))
            gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
    }
    // The view expands to fill all the space left in the box.
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    // Registered before the load starts, so the scheme handlers and load callbacks can find the
    // view. Both labels are s.label, which on_window_destroy relies on when it erases.
    state().webviews[s.label] = WebViewRecord{s.label, s.label, window, view};
    webkit_web_view_load_uri(view, url.c_str());
    if (s.maximized) gtk_window_maximize(w);
    if (s.fullscreen) gtk_window_fullscreen(w);
    // The box and its children are marked visible now, so the window shows them whenever it is
    // shown, even if it starts hidden.
    gtk_widget_show_all(box);
    if (s.visible) gtk_widget_show(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return {};
}

}  // namespace casement::detail::backend
