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

// The "app" plug-in's only state is its listener map; every other command reads the application
// context, the environment or a constant.
class AppPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "app"; }
    bool handle(const AppHandle& app, Invoke& call) override;
    std::vector<std::string_view> commands() const override;

    // Each listener gets a fresh id from next_id_ (1, 2, 3, ...) and the event name it was
    // registered for. Ids are never reused: if ids 1 and 2 are registered and 1 is removed, the
    // next id is still 3. The answer is the id as a JSON number.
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
        // Removal needs both the id and its matching event name. Id 2 registered for "back-button"
        // and removed with event "resume" is refused as an invalid "id", and the entry stays.
        const auto found = listeners_.find(id);
        if (found == listeners_.end() || found->second != event)
            return std::unexpected(args.invalid(
                "id", "no listener " + std::to_string(id) + " for event `" + event + "`"));
        listeners_.erase(found);
        // Success answers JSON null.
        return nlohmann::json();
    }

  private:
    // Ordered by id, and one event may appear under many ids.
    std::map<std::uint64_t, std::string> listeners_;  // listener id -> event
    // Starts at 1, so the first id handed out is 1.
    std::uint64_t next_id_ = 1;
};

using AppCommand = Command<CommandResult (*)(AppPlugin&, const AppContext&, const Args&)>;

constexpr CommandTable kAppCommands{std::array{
    AppCommand{"bundle_type", RunsOn::MainThread, Takes::JsonOrBytes,
               [](AppPlugin&, const AppContext&, const Args&) -> CommandResult {
                   // An unset APPIMAGE and an empty one both count as not running from an
                   // AppImage.
                   const char* appimage = std::getenv("APPIMAGE");
                   return appimage && *appimage ? nlohmann::json("appimage") : nlohmann::json();
               }},
    AppCommand{"casement_version", RunsOn::MainThread, Takes::JsonOrBytes,
               [](AppPlugin&, const AppContext&, const Args&) -> CommandResult {
                   return nlohmann::json(kCasementVersion);
               }},
    AppCommand{"identifier", RunsOn::MainThread, Takes::JsonOrBytes,
               [](AppPlugin&, const AppContext& context, const Args&) -> CommandResult {
                   return nlohmann::json(context.config.identifier);
               }},
    AppCommand{"name", RunsOn::MainThread, Takes::JsonOrBytes,
               [](AppPlugin&, const AppContext& context, const Args&) -> CommandResult {
                   // A non-empty product_name in the configuration wins; an empty one falls back
                   // to the package's name. "version" below follows the same rule.
                   return nlohmann::json(context.config.product_name.empty()
                                             ? context.package_info.name
                                             : context.config.product_name);
               }},
    AppCommand{"register_listener", RunsOn::MainThread, Takes::JsonOrBytes,
               [](AppPlugin& self, const AppContext&, const Args& args) {
                   return self.register_listener(args);
               }},
    AppCommand{"remove_listener", RunsOn::MainThread, Takes::JsonOrBytes,
               [](AppPlugin& self, const AppContext&, const Args& args) {
                   return self.remove_listener(args);
               }},
    AppCommand{"supports_multiple_windows", RunsOn::MainThread, Takes::JsonOrBytes,
               [](AppPlugin&, const AppContext&, const Args&) -> CommandResult {
                   // Always true on this platform.
                   return nlohmann::json(true);
               }},
    AppCommand{"version", RunsOn::MainThread, Takes::JsonOrBytes,
               [](AppPlugin&, const AppContext& context, const Args&) -> CommandResult {
                   return nlohmann::json(context.config.version.empty()
                                             ? context.package_info.version.to_string()
                                             : context.config.version);
               }},
}};

// run_plugin_command looks up the call's command in kAppCommands and passes its body to this
// lambda. The lambda supplies the plug-in itself and the app's context, so the table's bodies can
// be captureless lambdas that convert to the plain function pointers AppCommand holds.
bool AppPlugin::handle(const AppHandle& app, Invoke& call) {
    return run_plugin_command(kAppCommands, app, call,
                              [this](auto body, const AppHandle& app, Invoke&, const Args& args) {
                                  return body(*this, app.context(), args);
                              });
}

// The names come straight from the table, so an entry added to kAppCommands is listed with no
// other change.
std::vector<std::string_view> AppPlugin::commands() const {
    return kAppCommands.names();
}

}  // namespace

// Each call builds a new plug-in with an empty listener map and ids starting again at 1.
std::unique_ptr<Plugin> make_app_plugin() {
    return std::make_unique<AppPlugin>();
}

}  // namespace casement::detail
