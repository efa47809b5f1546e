// Descriptor ownership and whole-file reads for the walker.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace tolvane::walk::detail {

// Owns one descriptor and closes it when destroyed or reset.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Deleter for a DIR stream from fdopendir (which owns its descriptor).
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Reads a whole regular file. Returns 0 or the errno value; a file that is not regular gives
// EISDIR or EINVAL (opened non-blocking, so a FIFO cannot hang the walk, and without taking a
// terminal as the controlling one).
int read_whole(int dir_fd, const char* name, int extra_flags, std::string& out);

}  // namespace tolvane::walk::detail
