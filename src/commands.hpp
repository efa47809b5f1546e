// The application command handler: the nine vault commands in one table of {name, where the body
// runs, what it takes, body}; the handler looks the name up, takes the arguments from the call,
// runs the body and answers the call.
#pragma once

#include <string_view>
#include <vector>

#include <casement/app.hpp>

namespace tolvane {

// Handles one permitted call of an application command. Returns false, leaving the call
// untouched, when the name is not one of the nine; every handled call is answered (the folder
// choice later, from a runtime worker). Only an allocation failure throws; the bridge turns it
// into the call's rejection.
bool handle_command(const casement::AppHandle& app, casement::Invoke& call);

// The names of the nine commands, in byte order.
std::vector<std::string_view> command_names();

}  // namespace tolvane
