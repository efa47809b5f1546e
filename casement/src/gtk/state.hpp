// The GTK + WebKitGTK backend's own state and the helpers its files share: the web context,
// the windows and web views by label, the schemes. Main thread only.
#pragma once

#include <map>
#include <string>

#include "../backend.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace casement::gtk {

struct WebViewRecord {
    std::string label;
    std::string window_label;
    GtkWidget* window = nullptr;  // owned by GTK (a toplevel)
    WebKitWebView* view = nullptr;
};

struct State {
    detail::AppCore* core = nullptr;  // lives as long as the process
    WebKitWebContext* web_context = nullptr;
    std::map<std::string, WebViewRecord> webviews;  // by web-view label
};

// The one backend state of the process (created on first use, never destroyed).
State& state();

// The record of the window labelled `label`, or nullptr.
const WebViewRecord* window_record(const std::string& label);

void register_ipc_scheme(WebKitWebContext* context, detail::AppCore& core);
void register_asset_scheme(WebKitWebContext* context, detail::AppCore& core);

// The default application menu bar for a window showing `view`.
GtkWidget* default_menu_bar(GtkWidget* window, WebKitWebView* view);

// The label of a web view created by the framework, or nullptr.
const char* webview_label(WebKitWebView* view);

// The address of the document a web view of the framework shows: the URI of its last committed
// top-level load (not a load still in progress), or nullptr before the first.
const char* committed_page(WebKitWebView* view);

}  // namespace casement::gtk
