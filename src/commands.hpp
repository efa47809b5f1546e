// The application command handler: matches the nine vault commands, takes their arguments from
// the call, runs the body and answers the call.
#pragma once

#include <casement/app.hpp>

namespace tolvane {

// Handles one permitted call of an application command. Returns false, leaving the call
// untouched, when the name is not one of the nine; every handled call is answered (the folder
// choice later, from a runtime worker). Only an allocation failure throws; the bridge turns it
// into the call's rejection.
bool handle_command(const casement::AppHandle& app, casement::Invoke& call);

}  // namespace tolvane
