// The built-in "resources" plug-in: close drops the page's hold on any resource by its rid
// (an image, a menu, a menu item). Closing a rid that is not held again answers null, so that
// a page may close defensively.
#include <memory>

#include "builtins.hpp"
#include "image_commands.hpp"

namespace casement::detail {
namespace {

class ResourcesPlugin final : public CommandPlugin {
  public:
    explicit ResourcesPlugin(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
    std::string_view name() const override { return "resources"; }

  protected:
    bool knows(std::string_view c) const override { return c == "close"; }
    std::optional<CommandResult> run(const AppHandle&, Invoke&, const Args& args) override {
        return run_resources_command(*table_, args);
    }

  private:
    std::shared_ptr<ResourceTable> table_;
};

}  // namespace

std::optional<CommandResult> run_resources_command(ResourceTable& table, const Args& args) {
    if (args.command() != "close") return std::nullopt;
    auto rid = TRY(args.required<ResourceTable::Rid>("rid"));
    table.close(rid);
    return nlohmann::json();
}

std::unique_ptr<Plugin> make_resources_plugin(std::shared_ptr<ResourceTable> table) {
    return std::make_unique<ResourcesPlugin>(std::move(table));
}

}  // namespace casement::detail
