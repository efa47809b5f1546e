// Whole-file reads for the walker.
#pragma once

#include <string>

namespace tolvane::walk::detail {

// Reads a whole regular file. Returns 0 or the errno value; a file that is not regular gives
// EISDIR or EINVAL (opened non-blocking, so a FIFO cannot hang the walk, and without taking a
// terminal as the controlling one).
int read_whole(int dir_fd, const char* name, int extra_flags, std::string& out);

}  // namespace tolvane::walk::detail
