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
    TRY(app.register_plugin(casement::make_updater_plugin()));
    TRY(app.register_plugin(casement::make_process_plugin()));
    return {};
}

}  // namespace

void run() {
    casement::Builder builder;
    builder.plugin(configure_logging());
    builder.plugin(casement::make_dialog_plugin());
    builder.plugin(casement::make_fs_plugin());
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
