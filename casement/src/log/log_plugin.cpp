// The logging plug-in: installs the configured outputs when the application initialises it.
#include "casement/app.hpp"
#include "casement/log.hpp"

namespace casement::log {

namespace {

class LogPlugin final : public Plugin {
  public:
    explicit LogPlugin(Settings settings) : settings_(std::move(settings)) {}

    std::string_view name() const override { return "log"; }

    // The JSON settings argument is ignored. The outputs come from the Settings given at
    // construction, named by the app's product name and identifier. A failed install becomes a
    // PluginInitialization error carrying install's message.
    std::expected<void, Error> initialize(const AppHandle& app,
                                          const nlohmann::json& settings) override {
        (void)settings;
        const AppConfiguration& config = app.context().config;
        if (auto installed =
                install(settings_, AppIdentity{config.product_name, config.identifier});
            !installed) {
            return std::unexpected(
                Error{Error::Kind::PluginInitialization, std::move(installed.error()), {}});
        }
        return {};
    }

    // The plug-in offers the page no commands.
    bool handle(const AppHandle& app, Invoke& call) override {
        (void)app;
        (void)call;
        return false;
    }

  private:
    Settings settings_;
};

}  // namespace

// Nothing is installed here; install runs only when the application calls initialize.
std::unique_ptr<Plugin> make_plugin(Settings settings) {
    return std::make_unique<LogPlugin>(std::move(settings));
}

}  // namespace casement::log
