// The portable part of the backend's operations: the checks every backend shares before the
// platform's hook runs, and the texts of their failures.
#include "backend.hpp"

#include <sys/try.hpp>

#include "core.hpp"

namespace casement::detail::backend {

Error no_window(std::string_view label) {
    return Error{Error::Kind::Window, "window `" + std::string(label) + "` not found", {}};
}

Error no_webview(std::string_view label) {
    return Error{Error::Kind::Window, "webview `" + std::string(label) + "` not found", {}};
}

std::expected<std::string, Error> resolve_window_url(std::string_view app_url,
                                                     std::string_view url) {
    std::string base(app_url);
    const std::string ref(url);
    if (ref == "index.html") return base;
    // An absolute address stays as it is; a relative one is joined onto the app URL.
    auto joined = resolve_url(base, ref);
    if (!joined)
        return std::unexpected(Error{Error::Kind::Window,
                                     "the window URL `" + ref + "` cannot be resolved against `" +
                                         base + "`: " + joined.error().message,
                                     {}});
    return joined;
}

std::expected<void, Error> create_window(AppCore& core, const WindowSettings& settings) {
    if (window_exists(settings.label))
        return std::unexpected(Error{
            Error::Kind::Window, "a window labelled `" + settings.label + "` already exists", {}});
    const std::string url = TRY(resolve_window_url(core.context.config.app_url, settings.url));
    return create_window_impl(core, settings, url);
}

}  // namespace casement::detail::backend
