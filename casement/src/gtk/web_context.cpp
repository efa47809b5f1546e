// Backend state, initialisation, and script evaluation in web views.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core.hpp"
#include "gtk/state.hpp"

namespace casement::gtk {

// The one State of the process, made on the first call. It is reached through a pointer that is
// never freed, so it is never destroyed at exit and outlives static destruction.
State& state() {
    static auto* instance = new State;
    return *instance;
}

// The map is keyed by web-view label, so finding a window by its own label takes a linear scan.
// The first record in map order whose window_label matches and whose window is set wins. The
// result is nullptr when there is none.
const WebViewRecord* window_record(const std::string& label) {
    for (const auto& [view_label, record] : state().webviews)
        if (record.window_label == label && record.window) return &record;
    return nullptr;
}

}  // namespace casement::gtk

namespace casement::detail::backend {

// A second call is refused once core is set. core is stored only after GTK initialises, so a
// failed gtk_init_check leaves the state as it was. The schemes go on the shared context that
// make_web_view hands to every view, so they are in place before any window exists.
std::expected<void, Error> init(AppCore& core) {
    auto& s = gtk::state();
    if (s.core)
        return std::unexpected(
            Error{Error::Kind::Runtime, "an application was already built in this process", {}});
    if (!gtk_init_check(nullptr, nullptr))
        return std::unexpected(
            Error{Error::Kind::Runtime, "GTK could not be initialised (no display?)", {}});
    s.core = &core;
    s.web_context = webkit_web_context_new();
    gtk::register_ipc_scheme(s.web_context, core);
    gtk::register_asset_scheme(s.web_context, core);
    return {};
}

// An unknown label, or a record without a view, is silently ignored. No callback is passed, so the
// script's result and any error are dropped.
void evaluate_script(const std::string& webview, std::string script) {
    auto& s = gtk::state();
    const auto found = s.webviews.find(webview);
    if (found == s.webviews.end() || !found->second.view) return;
    webkit_web_view_evaluate_javascript(found->second.view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Gives the address stored when the last load committed (see on_load_changed), not the view's
// current URI, which changes as soon as a load starts. The result is nullopt before the first
// commit.
std::optional<std::string> page_address(const std::string& webview) {
    auto& s = gtk::state();
    const auto found = s.webviews.find(webview);
    if (found == s.webviews.end() || !found->second.view) return std::nullopt;
    const char* page = gtk::committed_page(found->second.view);
    if (!page) return std::nullopt;
    return std::string(page);
}

}  // namespace casement::detail::backend
