// The built-in "window" plug-in: queries on a window, the calling one unless the arguments name
// another by its `label`. activity_name and scene_identifier belong to other platforms and are
// null here.
#include <memory>

#include "../gtk/queries.hpp"
#include "builtins.hpp"
#include "command_args.hpp"

namespace casement::detail {
namespace {

class WindowPlugin final : public CommandPlugin {
  public:
    std::string_view name() const override { return "window"; }

  protected:
    bool knows(std::string_view c) const override {
        return c == "get_all_windows" || c == "activity_name" || c == "scene_identifier" ||
               gtk_queries::is_window_command(c);
    }

    std::optional<CommandResult> run(const AppHandle&, Invoke& call, const Args& args) override {
        const auto& c = args.command();
        if (!knows(c)) return std::nullopt;
        if (c == "get_all_windows") return nlohmann::json(gtk_queries::window_labels());
        auto label = args.optional<std::string>("label");
        if (!label) return std::unexpected(label.error());
        if (c == "activity_name" || c == "scene_identifier") return nlohmann::json();
        return gtk_queries::window_command(c, label->value_or(call.window_label), args);
    }
};

}  // namespace

std::unique_ptr<Plugin> make_window_plugin() {
    return std::make_unique<WindowPlugin>();
}

}  // namespace casement::detail
