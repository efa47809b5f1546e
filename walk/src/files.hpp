// Whole-file reads for the walker.
#pragma once

#include <string>

#include <sys/error.hpp>

namespace tolvane::walk::detail {

// Reads a whole regular file; a file that is not regular fails with EISDIR or EINVAL (opened
// non-blocking, so a FIFO cannot hang the walk, and without taking a terminal as the controlling
// one).
sys::Result<std::string> read_whole(int dir_fd, const char* name, int extra_flags);

}  // namespace tolvane::walk::detail
