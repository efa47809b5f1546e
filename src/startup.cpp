#include "startup.hpp"

#include <casement/app.hpp>
#include <casement/dialog.hpp>
#include <casement/plugins.hpp>
#include <sys/try.hpp>

#include "commands.hpp"
#include "context_thread.hpp"
#include "logging.hpp"
#include "vaults.hpp"
#include "watch.hpp"

namespace tolvane {
namespace {

// Runs once the main window exists: registers the updater plug-in, then the process plug-in.
// The first registration that fails is the step's error.
[[nodiscard]] std::expected<void, casement::Error> setup(const casement::AppHandle& app) {
    for (auto& plugin : setup_plugins()) TRY(app.register_plugin(std::move(plugin)));
    return {};
}

}  // namespace

std::vector<std::unique_ptr<casement::Plugin>> builder_plugins() {
    std::vector<std::unique_ptr<casement::Plugin>> plugins;
    plugins.push_back(configure_logging());
    plugins.push_back(casement::make_dialog_plugin());
    plugins.push_back(casement::make_fs_plugin());
    return plugins;
}

std::vector<std::unique_ptr<casement::Plugin>> setup_plugins() {
    std::vector<std::unique_ptr<casement::Plugin>> plugins;
    plugins.push_back(casement::make_updater_plugin());
    plugins.push_back(casement::make_process_plugin());
    return plugins;
}

casement::DeclaredCommands declared_commands() {
    casement::DeclaredCommands declared;
    declared.plugins = casement::declared_plugins(builder_plugins());
    for (auto& plugin : casement::declared_plugins(setup_plugins()))
        declared.plugins.push_back(std::move(plugin));
    declared.absent_plugins = {"tray"};
    declared.application = command_names();
    return declared;
}

void run() {
    casement::Builder builder;
    for (auto& plugin : builder_plugins()) builder.plugin(std::move(plugin));
    builder.manage(WatcherRegistry{});
    builder.invoke_handler(handle_command);
    builder.setup(setup);

    casement::AppContext context = build_context_on_thread(casement::WebAssetTable{});

    auto app = std::move(builder).build(std::move(context));
    if (!app) casement::fatal("error while running casement application: " + app.error().debug());
    // After the logging plug-in is set up (its warnings reach the log), before any call arrives.
    open_chosen_vaults(app->handle().context().config.identifier);
    app->run();
}

}  // namespace tolvane
