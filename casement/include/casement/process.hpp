// Starting the program again.
#pragma once

#include <string>
#include <vector>

namespace casement {

// The arguments the process was started with, its name first.
std::vector<std::string> own_arguments();

// Replaces the process with the program at sys::current_executable() (the file found there now,
// so a restart after an update runs the new program), started with `args` (its name first).
// Returns only when that fails, with the error's text.
std::string restart_program(const std::vector<std::string>& args);

}  // namespace casement
