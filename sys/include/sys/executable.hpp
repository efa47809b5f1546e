// The path of this program's own file.
#pragma once

#include <filesystem>

#include "sys/error.hpp"

namespace sys {

// The path of this program's file (/proc/self/exe), read once while the program is loaded,
// before anything of it runs that could replace the file: an update written there and a restart
// that runs what is found there then run the new file, not the old one that the process still
// maps. A file already replaced when the program loaded is named without the " (deleted)" the
// system adds. Thread-safe.
Result<std::filesystem::path> current_executable();

}  // namespace sys
