// The built-in "webview" plug-in: the web views, their position and size within their window
// (the calling web view unless the arguments name another by its `label`), and the inspector.
#include <memory>

#include "../backend.hpp"
#include "builtins.hpp"
#include "command_args.hpp"

namespace casement::detail {
namespace {

using nlohmann::json;

// The web view a command is about: the one the arguments name, else the calling one.
std::expected<std::string, std::string> webview_argument(const Invoke& call, const Args& args) {
    // TRY returns at once with the text "invalid args `label` for command `<name>`: expected a
    // string, got …" when `label` is present but not a string. An absent or null `label` gives
    // nullopt instead.
    auto label = TRY(args.optional<std::string>("label"));
    // {"label":"main"} targets "main", while {} or {"label":null} falls back to the web view that
    // made the call.
    return label.value_or(call.webview_label);
}

using WebviewCommand = Command<CommandResult (*)(const Invoke&, const Args&)>;

// Every entry gives a name, RunsOn::MainThread, Takes::JsonOrBytes and a body taking the call and
// its arguments.
constexpr CommandTable kWebviewCommands{std::array{
    WebviewCommand{
        "get_all_webviews", RunsOn::MainThread, Takes::JsonOrBytes,
        [](const Invoke&, const Args&) -> CommandResult {
            // Starting from an empty array makes "no web views" answer [] rather than null.
            json list = json::array();
            for (const auto& view : backend::webviews())
                list.push_back(json{{"label", view.label}, {"windowLabel", view.window_label}});
            return list;
        }},
    WebviewCommand{"internal_toggle_devtools", RunsOn::MainThread, Takes::JsonOrBytes,
                   [](const Invoke& call, const Args& args) -> CommandResult {
                       // The label is read before the backend is asked, so a non-string `label` is
                       // refused before any web view is looked up.
                       auto webview = TRY(webview_argument(call, args));
                       // A backend failure rejects the call with the backend's own message. On
                       // success the value is discarded and the call answers null.
                       TRY(as_rejection(backend::toggle_devtools(webview)));
                       return json();
                   }},
    WebviewCommand{"webview_position", RunsOn::MainThread, Takes::JsonOrBytes,
                   [](const Invoke& call, const Args& args) -> CommandResult {
                       auto webview = TRY(webview_argument(call, args));
                       // A failed lookup rejects with the backend's message, and the coordinates
                       // reach the page as {x, y}.
                       auto at = TRY(as_rejection(backend::webview_position(webview)));
                       return json{{"x", at.x}, {"y", at.y}};
                   }},
    WebviewCommand{"webview_size", RunsOn::MainThread, Takes::JsonOrBytes,
                   [](const Invoke& call, const Args& args) -> CommandResult {
                       auto webview = TRY(webview_argument(call, args));
                       auto size = TRY(as_rejection(backend::webview_size(webview)));
                       return json{{"width", size.width}, {"height", size.height}};
                   }},
}};

// The plug-in keeps no state. Its bodies see only the call and the arguments, and the AppHandle
// goes unused.
class WebviewPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "webview"; }
    bool handle(const AppHandle& app, Invoke& call) override {
        // This gives false when kWebviewCommands has no entry for the call's command.
        return run_plugin_command(kWebviewCommands, app, call,
                                  [](auto body, const AppHandle&, Invoke& call, const Args& args) {
                                      return body(call, args);
                                  });
    }
    // The names come from the same table that dispatch searches, so one new entry both lists and
    // runs the command.
    std::vector<std::string_view> commands() const override { return kWebviewCommands.names(); }
};

}  // namespace

std::unique_ptr<Plugin> make_webview_plugin() {
    return std::make_unique<WebviewPlugin>();
}

}  // namespace casement::detail
