/*
 * Owns a file descriptor and a directory stream: reset closes the held handle before taking
 * another, failing calls return errno as an error, and adopt passes the descriptor to the stream
 * only once fdopendir accepts it.
 */
#include "sys/descriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace sys {

void FileDescriptor::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Result<void> FileDescriptor::close() noexcept {
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail_errno();
    return {};
}

Result<Dir> Dir::open(const char* path) noexcept {
    DIR* dir = ::opendir(path);
    if (dir == nullptr) return fail_errno();
    return Dir(dir);
}

Result<Dir> Dir::adopt(FileDescriptor fd) noexcept {
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) return fail_errno();  // `fd` closes as it goes
    (void)fd.release();                       // the stream owns it now
    return Dir(dir);
}

Result<const dirent*> Dir::next() noexcept {
    // readdir returns null both at the end and on failure; clearing errno first is what tells the
    // two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    if (entry == nullptr && errno != 0) return fail_errno();
    return entry;
}

void Dir::reset() noexcept {
    if (dir_ != nullptr) ::closedir(dir_);
    dir_ = nullptr;
}

}  // namespace sys
