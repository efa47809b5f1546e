// Whole-file reads for ignore and configuration files.
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <sys/descriptor.hpp>
#include <sys/files.hpp>

namespace tolvane::walk::detail {

// Opens `name` relative to `dir_fd` with `extra_flags` added to the open flags. The type is then
// checked with fstat on the opened descriptor, so the file that is read is the one that was
// checked. A folder fails with EISDIR, any other non-regular file with EINVAL.
sys::Result<std::string> read_whole(int dir_fd, const char* name, int extra_flags) {
    sys::FileDescriptor fd(
        ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extra_flags));
    if (!fd.valid()) return sys::fail_errno();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return sys::fail_errno();
    if (S_ISDIR(st.st_mode)) return sys::fail(sys::Error{EISDIR});
    if (!S_ISREG(st.st_mode)) return sys::fail(sys::Error{EINVAL});
    return sys::read_all(fd.get());
}

}  // namespace tolvane::walk::detail
