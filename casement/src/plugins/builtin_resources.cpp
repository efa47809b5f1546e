// The built-in "resources" plug-in: close drops the page's hold on any resource by its rid
// (an image, a menu, a menu item). Closing a rid that is not held again answers null, so that
// a page may close defensively.
#include <memory>

#include "builtins.hpp"
#include "image_commands.hpp"

namespace casement::detail {
namespace {

CommandResult resources_close(ResourceTable& table, const Args& args) {
    auto rid = TRY(args.required<ResourceTable::Rid>("rid"));
    table.close(rid);
    return nlohmann::json();
}

using ResourcesCommand = Command<CommandResult (*)(ResourceTable&, const Args&)>;

constexpr CommandTable kResourcesCommands{std::array{
    ResourcesCommand{"close", RunsOn::MainThread, Takes::JsonOrBytes, resources_close},
}};

class ResourcesPlugin final : public Plugin {
  public:
    explicit ResourcesPlugin(std::shared_ptr<ResourceTable> table) : table_(std::move(table)) {}
    std::string_view name() const override { return "resources"; }
    bool handle(const AppHandle& app, Invoke& call) override {
        return run_plugin_command(kResourcesCommands, app, call,
                                  [this](auto body, const AppHandle&, Invoke&, const Args& args) {
                                      return body(*table_, args);
                                  });
    }
    std::vector<std::string_view> commands() const override { return kResourcesCommands.names(); }

  private:
    std::shared_ptr<ResourceTable> table_;
};

}  // namespace

std::optional<CommandResult> run_resources_command(ResourceTable& table, const Args& args) {
    const auto* entry = kResourcesCommands.find(args.command());
    if (!entry) return std::nullopt;
    return entry->body(table, args);
}

std::unique_ptr<Plugin> make_resources_plugin(std::shared_ptr<ResourceTable> table) {
    return std::make_unique<ResourcesPlugin>(std::move(table));
}

}  // namespace casement::detail
