// Owners of a file descriptor and of a folder stream: each closes what it holds exactly once,
// when it is destroyed, reset or closed.
#pragma once

#include <dirent.h>

#include <utility>

#include "sys/error.hpp"

namespace sys {

// Owns one file descriptor (-1 for none). Not thread-safe; moving hands the descriptor on.
class FileDescriptor {
  public:
    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    // Gives up ownership: the caller closes the descriptor.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held (any error is lost) and takes `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes now and reports what close reports: a write error that surfaces only there on some
    // file systems. EINTR is no failure, as the descriptor is closed all the same. Nothing held
    // is success.
    Result<void> close() noexcept;

  private:
    int fd_ = -1;
};

// Owns one folder stream (opendir/fdopendir), closed with closedir.
class Dir {
  public:
    Dir() noexcept = default;
    Dir(Dir&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
    Dir& operator=(Dir&& other) noexcept {
        if (this != &other) {
            reset();
            dir_ = std::exchange(other.dir_, nullptr);
        }
        return *this;
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir() { reset(); }

    // Opens the folder at `path`.
    static Result<Dir> open(const char* path) noexcept;
    // A stream over the open folder `fd`, which it then owns (closing the stream closes it);
    // on failure the descriptor is closed.
    static Result<Dir> adopt(FileDescriptor fd) noexcept;

    DIR* get() const noexcept { return dir_; }
    // The next entry ("." and ".." included), nullptr at the end, or the error that ended the
    // listing early. The entry is valid until the next call.
    Result<const dirent*> next() noexcept;

  private:
    explicit Dir(DIR* dir) noexcept : dir_(dir) {}
    void reset() noexcept;

    DIR* dir_ = nullptr;
};

}  // namespace sys
