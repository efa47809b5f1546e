// The built-in plug-ins. Only "event" has commands so far; the others are registered so that
// their names resolve, and answer every command with "Command X not found".
#include "core.hpp"

namespace casement::detail {
namespace {

class NamedPlugin final : public Plugin {
  public:
    explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    bool handle(const AppHandle&, Invoke&) override { return false; }

  private:
    std::string name_;
};

// The bridge's channel: large answers are fetched through it. No channel data is kept yet, so
// every fetch is answered with a rejection.
class ChannelPlugin final : public Plugin {
  public:
    std::string_view name() const override { return access::kChannelPlugin; }
    bool handle(const AppHandle&, Invoke& call) override {
        if (call.command != "fetch") return false;
        call.reply.reject_message("channel data not found");
        return true;
    }
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> builtin_plugins() {
    std::vector<std::unique_ptr<Plugin>> out;
    out.push_back(std::make_unique<NamedPlugin>("path"));
    out.push_back(make_event_plugin());
    for (const char* name : {"window", "webview", "app", "resources", "image", "menu"})
        out.push_back(std::make_unique<NamedPlugin>(name));
    out.push_back(std::make_unique<ChannelPlugin>());
    return out;
}

Plugin* AppCore::find_plugin(std::string_view name) {
    for (auto& p : plugins)
        if (p->name() == name) return p.get();
    return nullptr;
}

}  // namespace casement::detail
