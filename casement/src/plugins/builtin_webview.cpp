// The built-in "webview" plug-in: the web views, their position and size within their window
// (the calling web view unless the arguments name another by its `label`), and the inspector.
#include <memory>

#include "../gtk/queries.hpp"
#include "builtins.hpp"
#include "command_args.hpp"

namespace casement::detail {
namespace {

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
        if (c == "get_all_webviews") return gtk_queries::all_webviews();
        auto label = args.optional<std::string>("label");
        if (!label) return std::unexpected(label.error());
        return gtk_queries::webview_command(c, label->value_or(call.webview_label));
    }
};

}  // namespace

std::unique_ptr<Plugin> make_webview_plugin() {
    return std::make_unique<WebviewPlugin>();
}

}  // namespace casement::detail
