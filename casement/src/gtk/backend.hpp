// The GTK + WebKitGTK backend: main loop, web context and its schemes, windows and web views.
// Everything here runs on the main thread unless said otherwise.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "casement/app.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace casement::detail {

struct AppCore;

inline constexpr std::string_view kIpcScheme = "casement-ipc";
inline constexpr std::string_view kAssetScheme = "casement";
inline constexpr std::string_view kAssetHost = "localhost";

struct WebViewRecord {
    std::string label;
    std::string window_label;
    GtkWidget* window = nullptr;  // owned by GTK (a toplevel)
    WebKitWebView* view = nullptr;
};

struct Backend {
    AppCore* core = nullptr;  // lives as long as the process
    WebKitWebContext* web_context = nullptr;
    std::map<std::string, WebViewRecord> webviews;  // by web-view label
    std::function<void(const AppHandle&, RunEvent)> on_event;
    bool loop_running = false;
};

// The one backend of the process (created on first use, never destroyed).
Backend& backend();

// Initialises GTK and the web context and registers the framework's schemes.
std::expected<void, std::string> backend_init(AppCore& core);

// Registers the IPC and asset schemes on `context`.
void register_schemes(WebKitWebContext* context, AppCore& core);

// Creates a window with its web view from `settings` and loads its URL.
std::expected<void, std::string> create_window(AppCore& core, const WindowSettings& settings);

// The address a window opens: its `url` resolved against the app URL.
std::expected<std::string, std::string> resolve_window_url(std::string_view app_url,
                                                           std::string_view url);

// The default application menu bar for a window showing `view`.
GtkWidget* default_menu_bar(AppCore& core, GtkWidget* window, WebKitWebView* view);

// The label of a web view created by the framework, or nullptr.
const char* webview_label(WebKitWebView* view);

// The address of the document a web view of the framework shows: the URI of its last committed
// top-level load (not a load still in progress), or nullptr before the first.
const char* committed_page(WebKitWebView* view);

// Runs the main loop until the application quits, then ends the process.
[[noreturn]] void run_app(const std::shared_ptr<AppCore>& core,
                          std::function<void(const AppHandle&, RunEvent)> on_event);

// Called when a window is gone; the last one ends the application with code 0.
void on_last_window_closed();

// The page scripts of a new web view: the bridge's, then each plug-in's, in order.
std::vector<std::string> page_scripts(AppCore& core);

// Asks the loop to end (from any thread); `restart` starts the program again afterwards.
void request_exit(const std::shared_ptr<AppCore>& core, int code, bool restart);

}  // namespace casement::detail
