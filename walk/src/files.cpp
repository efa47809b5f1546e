// Whole-file reads for ignore and configuration files.
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <sys/descriptor.hpp>

namespace tolvane::walk::detail {

// Reads a whole regular file. Returns 0 or the errno value; a file that is not regular gives
// EISDIR or EINVAL (opened non-blocking, so a FIFO cannot hang the walk, and without taking a
// terminal as the controlling one).
int read_whole(int dir_fd, const char* name, int extra_flags, std::string& out) {
    sys::FileDescriptor fd(
        ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra_flags));
    if (!fd.valid()) return errno;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    out.clear();
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) return 0;
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace tolvane::walk::detail
