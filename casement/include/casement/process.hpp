// The program's own file, and starting it again.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace casement {

// The path of this program's file, read once while the program is loaded, before anything of
// it runs that could replace the file. An installed update is written there and a restart runs
// the file found there, so a restart after an update runs the new file, not the old one that
// the process still maps.
std::expected<std::filesystem::path, std::string> current_executable();

// The arguments the process was started with, its name first.
std::vector<std::string> own_arguments();

// Replaces the process with the program at current_executable(), started with `args` (its name
// first). Returns only when that fails, with the error's text.
std::string restart_program(const std::vector<std::string>& args);

}  // namespace casement
