// The built-in "webview" plug-in: the web views, their position and size within their window
// (the calling web view unless the arguments name another by its `label`), and the inspector.
#include <memory>

#include "../backend.hpp"
#include "builtins.hpp"
#include "command_args.hpp"

namespace casement::detail {
namespace {

using nlohmann::json;

class WebviewPlugin final : public CommandPlugin {
  public:
    std::string_view name() const override { return "webview"; }

  protected:
    bool knows(std::string_view c) const override {
        return c == "get_all_webviews" || c == "webview_position" || c == "webview_size" ||
               c == "internal_toggle_devtools";
    }

    std::optional<CommandResult> run(const AppHandle&, Invoke& call, const Args& args) override {
        const auto& c = args.command();
        if (!knows(c)) return std::nullopt;
        if (c == "get_all_webviews") {
            json list = json::array();
            for (const auto& view : backend::webviews())
                list.push_back(json{{"label", view.label}, {"windowLabel", view.window_label}});
            return list;
        }
        const std::string webview =
            TRY(args.optional<std::string>("label")).value_or(call.webview_label);
        if (c == "webview_position") {
            auto at = TRY(as_rejection(backend::webview_position(webview)));
            return json{{"x", at.x}, {"y", at.y}};
        }
        if (c == "webview_size") {
            auto size = TRY(as_rejection(backend::webview_size(webview)));
            return json{{"width", size.width}, {"height", size.height}};
        }
        TRY(as_rejection(backend::toggle_devtools(webview)));
        return json();
    }
};

}  // namespace

std::unique_ptr<Plugin> make_webview_plugin() {
    return std::make_unique<WebviewPlugin>();
}

}  // namespace casement::detail
