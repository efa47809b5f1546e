// Dispatch of one call: access decision, then the plug-in or the application handler, which
// takes the payload as its command table says (the one place that parses it). This is the
// bridge's one exception boundary: whatever a handler throws becomes a rejection.
#include <exception>

#include "casement/commands.hpp"
#include "core.hpp"

namespace casement::detail {
namespace {

// A JSON payload that is not valid JSON.
bool payload_is_invalid(const Invoke& invoke) {
    const std::string* text = invoke.json();
    return text && !is_valid_json(*text);
}

// Hands `invoke` to its plug-in or to the application handler; false when nobody knew it.
bool route_call(AppCore& core, const access::Route& route, Invoke& invoke) {
    const AppHandle app = core.handle();
    if (route.target == access::Route::Target::Plugin) {
        Plugin* plugin = core.find_plugin(route.plugin);
        if (!plugin) {
            invoke.reply.reject_message(payload_is_invalid(invoke)
                                            ? std::string(kInvalidPayload)
                                            : "plugin " + route.plugin + " not found");
            return true;
        }
        return plugin->handle(app, invoke);
    }
    return core.handler && core.handler(app, invoke);
}

}  // namespace

std::expected<access::Route, std::string> decide(const AppCore& core, const Invoke& call,
                                                 const access::PageOrigin& origin) noexcept {
    try {
        return access::decide_call(core.context.access_table, call.command, call.window_label,
                                   call.webview_label, origin);
    } catch (...) {
        return std::unexpected(std::string("the call could not be checked"));
    }
}

void deliver(AppCore& core, access::Route route, Invoke invoke) noexcept {
    invoke.command = std::move(route.command);
    invoke.acl = std::move(route.acl);
    try {
        const bool handled = route_call(core, route, invoke);
        if (!handled && !invoke.reply.answered()) {
            // Nobody took the payload: it is still checked, so that a call with a payload that is
            // not JSON hears so whoever would have handled it.
            invoke.reply.reject_message(payload_is_invalid(invoke)
                                            ? std::string(kInvalidPayload)
                                            : "Command " + invoke.command + " not found");
        }
    } catch (const std::exception& e) {
        invoke.reply.reject_message(std::string("command failed: ") + e.what());
    } catch (...) {
        invoke.reply.reject_message("command failed");
    }
}

}  // namespace casement::detail
