// Start-up of the shell: assembles the application on the framework and runs its event loop.
#pragma once

#include <memory>
#include <vector>

#include <casement/app.hpp>
#include <casement/commands.hpp>

namespace tolvane {

// The plug-ins the shell registers with the builder, in order: logging, dialog, file system.
std::vector<std::unique_ptr<casement::Plugin>> builder_plugins();
// The plug-ins the setup step registers once the main window exists: updater, then process.
std::vector<std::unique_ptr<casement::Plugin>> setup_plugins();
// Every command the shell declares: its plug-ins' (both lists) and its own. The core defaults
// grant the tray's commands, yet the shell has no tray: its calls are refused "plugin tray not
// found", so the tray is declared absent.
casement::DeclaredCommands declared_commands();

// Configures logging, registers the dialog and file-system plug-ins, places the watcher registry,
// installs the command handler and the setup step, builds the application context on its own
// thread, builds the application and runs the event loop. Never returns: the process ends with
// the exit request's code, or 101 on a fatal error.
[[noreturn]] void run();

}  // namespace tolvane
