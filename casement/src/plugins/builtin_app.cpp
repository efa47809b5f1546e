// The built-in "app" plug-in: the application's identity and the framework's version.
//
// bundle_type: "appimage" when the program runs from an AppImage (the runtime sets APPIMAGE),
// null otherwise: a program installed from a package cannot tell how it was installed.
// register_listener / remove_listener keep application-level listeners (such as
// "back-button"); this platform produces no such events, so a listener is only remembered.
#include <cstdlib>
#include <map>
#include <memory>

#include "builtins.hpp"
#include "command_args.hpp"

namespace casement::detail {
namespace {

// The framework's own version.
constexpr std::string_view kCasementVersion = "0.1.0";

class AppPlugin final : public CommandPlugin {
  public:
    std::string_view name() const override { return "app"; }

  protected:
    bool knows(std::string_view c) const override {
        for (const char* name :
             {"bundle_type", "identifier", "name", "version", "casement_version",
              "supports_multiple_windows", "register_listener", "remove_listener"})
            if (c == name) return true;
        return false;
    }

    std::optional<CommandResult> run(const AppHandle& app, Invoke&, const Args& args) override {
        const auto& c = args.command();
        const auto& context = app.context();
        if (c == "bundle_type") {
            const char* appimage = std::getenv("APPIMAGE");
            return appimage && *appimage ? nlohmann::json("appimage") : nlohmann::json();
        }
        if (c == "identifier") return nlohmann::json(context.config.identifier);
        if (c == "name") {
            return nlohmann::json(context.config.product_name.empty()
                                      ? context.package_info.name
                                      : context.config.product_name);
        }
        if (c == "version") {
            return nlohmann::json(context.config.version.empty()
                                      ? context.package_info.version.to_string()
                                      : context.config.version);
        }
        if (c == "casement_version") return nlohmann::json(kCasementVersion);
        if (c == "supports_multiple_windows") return nlohmann::json(true);
        if (c == "register_listener") return register_listener(args);
        if (c == "remove_listener") return remove_listener(args);
        return std::nullopt;
    }

  private:
    CommandResult register_listener(const Args& args) {
        auto event = TRY(args.required<std::string>("event"));
        if (event.empty()) return std::unexpected(args.invalid("event", "empty event name"));
        const std::uint64_t id = next_id_++;
        listeners_.emplace(id, std::move(event));
        return id;
    }

    CommandResult remove_listener(const Args& args) {
        auto event = TRY(args.required<std::string>("event"));
        auto id = TRY(args.required<std::uint64_t>("id"));
        const auto found = listeners_.find(id);
        if (found == listeners_.end() || found->second != event)
            return std::unexpected(args.invalid(
                "id", "no listener " + std::to_string(id) + " for event `" + event + "`"));
        listeners_.erase(found);
        return nlohmann::json();
    }

    std::map<std::uint64_t, std::string> listeners_;  // listener id -> event
    std::uint64_t next_id_ = 1;
};

}  // namespace

std::unique_ptr<Plugin> make_app_plugin() {
    return std::make_unique<AppPlugin>();
}

}  // namespace casement::detail
