// Backend state, initialisation, page scripts and script evaluation in web views.
#include "backend.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core.hpp"
#include "page_script.hpp"

namespace casement::detail {

void register_ipc_scheme(WebKitWebContext* context, AppCore& core);
void register_asset_scheme(WebKitWebContext* context, AppCore& core);

Backend& backend() {
    // Allocated once and never freed, so the backend outlives static destruction at exit; the
    // local static's initialisation is thread-safe.
    static auto* instance = new Backend;
    return *instance;
}

std::expected<void, std::string> backend_init(AppCore& core) {
    auto& b = backend();
    // A second call fails once `core` is set. `core` is set only after GTK initialises, so a
    // failed initialisation leaves it null and a later call may try again.
    if (b.core)
        return std::unexpected(std::string("an application was already built in this process"));
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(std::string("GTK could not be initialised (no display?)"));
    b.core = &core;
    b.web_context = webkit_web_context_new();
    // The schemes go onto the fresh context before any web view can be made from it.
    register_ipc_scheme(b.web_context, core);
    register_asset_scheme(b.web_context, core);
    return {};
}

// The bridge's script comes first, then the context's global scripts, then each plug-in's
// non-empty script in plug-in order.
std::vector<std::string> page_scripts(AppCore& core) {
    std::vector<std::string> out;
    out.emplace_back(bridge_page_script());
    if (core.context.global_scripts)
        for (const auto& s : *core.context.global_scripts) out.push_back(s);
    for (const auto& plugin : core.plugins) {
        std::string script = plugin->page_script();
        if (!script.empty()) out.push_back(std::move(script));
    }
    return out;
}

void evaluate_script(const std::string& webview, std::string script) {
    auto& b = backend();
    const auto found = b.webviews.find(webview);
    // An unknown label or a record without a view is ignored; the script runs without a callback,
    // so its result and any error are dropped.
    if (found == b.webviews.end() || !found->second.view) return;
    webkit_web_view_evaluate_javascript(found->second.view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

std::optional<std::string> page_address(const std::string& webview) {
    auto& b = backend();
    const auto found = b.webviews.find(webview);
    if (found == b.webviews.end() || !found->second.view) return std::nullopt;
    const char* page = committed_page(found->second.view);
    if (!page) return std::nullopt;
    return std::string(page);
}

std::expected<std::string, std::string> resolve_window_url(std::string_view app_url,
                                                           std::string_view url) {
    const std::string base(app_url), ref(url);
    if (ref == "index.html") return base;
    GError* error = nullptr;
    // An absolute address stays as it is; a relative one is joined onto the app URL.
    char* joined = g_uri_resolve_relative(base.c_str(), ref.c_str(), G_URI_FLAGS_NONE, &error);
    if (!joined) {
        std::string message = "the window URL `" + ref + "` cannot be resolved against `" + base +
                              "`: " + (error ? error->message : "invalid URL");
        g_clear_error(&error);
        return std::unexpected(message);
    }
    std::string out = joined;
    g_free(joined);
    return out;
}

}  // namespace casement::detail
