// The built-in plug-ins, in their initialisation order; those that keep resources for the
// page share one resource table.
#include "casement/commands.hpp"
#include "core.hpp"
#include "plugins/builtins.hpp"

namespace casement::detail {
namespace {

// The bridge's channel: large answers are fetched through it. No channel data is kept yet, so
// every fetch is answered with a rejection.
using ChannelCommand = Command<void (*)(Invoke&)>;

constexpr CommandTable kChannelCommands{std::array{
    ChannelCommand{"fetch", RunsOn::MainThread, Takes::Nothing,
                   [](Invoke& call) { call.reply.reject_message("channel data not found"); }},
}};

class ChannelPlugin final : public Plugin {
  public:
    std::string_view name() const override { return access::kChannelPlugin; }
    bool handle(const AppHandle& app, Invoke& call) override {
        return run_command<nlohmann::json>(kChannelCommands, &parse_json_payload, app, call,
                                           [](auto body, const AppHandle&, Invoke& call,
                                              const Arguments<nlohmann::json>&) { body(call); });
    }
    std::vector<std::string_view> commands() const override { return kChannelCommands.names(); }
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> builtin_plugins() {
    std::vector<std::unique_ptr<Plugin>> out;
    auto resources = std::make_shared<ResourceTable>();
    out.push_back(make_path_plugin());
    out.push_back(make_event_plugin());
    out.push_back(make_window_plugin());
    out.push_back(make_webview_plugin());
    out.push_back(make_app_plugin());
    out.push_back(make_resources_plugin(resources));
    out.push_back(make_image_plugin(resources));
    out.push_back(make_menu_plugin(resources));
    out.push_back(std::make_unique<ChannelPlugin>());
    return out;
}

Plugin* AppCore::find_plugin(std::string_view name) {
    for (auto& p : plugins)
        if (p->name() == name) return p.get();
    return nullptr;
}

}  // namespace casement::detail
