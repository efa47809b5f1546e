#include "sys/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>
#include <utility>

#include "sys/descriptor.hpp"

namespace sys {

Result<std::string> read_all(int fd, std::size_t limit) {
    // The size fstat reports saves regrowing the buffer.
    struct stat metadata {};
    const std::size_t size_hint = ::fstat(fd, &metadata) == 0 && metadata.st_size > 0
                                      ? static_cast<std::size_t>(metadata.st_size)
                                      : 0;
    try {
        // One spare byte, so the read that reports the end needs no regrowth.
        std::size_t capacity = size_hint < 4096 ? 4096 : size_hint + 1;
        if (limit < std::numeric_limits<std::size_t>::max() && capacity > limit + 1) {
            capacity = limit + 1;
        }
        // The bytes are read straight into the string's buffer, which is never filled first.
        std::string out;
        std::size_t length = 0;
        int error = 0;
        bool ended = false;
        while (!ended) {
            const std::size_t size = length == 0 ? capacity : length * 2;
            out.resize_and_overwrite(size, [&](char* buffer, std::size_t room) {
                while (length < room) {
                    const ssize_t got = ::read(fd, buffer + length, room - length);
                    if (got < 0 && errno == EINTR) continue;
                    if (got <= 0) {
                        error = got < 0 ? errno : 0;
                        ended = true;
                        break;
                    }
                    length += static_cast<std::size_t>(got);
                    if (length > limit) {
                        error = EFBIG;
                        ended = true;
                        break;
                    }
                }
                return length;
            });
        }
        if (error != 0) return fail(Error{error});
        return out;
    } catch (const std::bad_alloc&) {
        return fail(Error{ENOMEM});  // a file larger than the memory at hand
    }
}

Result<void> write_all(int fd, const void* data, std::size_t size, std::size_t* written) noexcept {
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    Result<void> outcome;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            outcome = fail_errno();
            break;
        }
        if (n == 0) {
            outcome = fail(Error{EIO});
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (written != nullptr) *written = done;
    return outcome;
}

Result<void> make_folders(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) == 0) return {};
    if (errno == ENOENT) {
        // Make the parent first; "/a/b/" and "/a//b" name the same parent as "/a/b".
        std::size_t end = path.find_last_not_of('/');
        if (end != std::string::npos) end = path.find_last_of('/', end);
        if (end != std::string::npos) {
            const std::size_t parent_end = path.find_last_not_of('/', end);
            if (parent_end != std::string::npos) {
                if (auto made = make_folders(path.substr(0, parent_end + 1), mode); !made) {
                    return made;
                }
                if (::mkdir(path.c_str(), mode) == 0) return {};
            }
        }
    }
    if (errno != EEXIST) return fail_errno();
    struct stat metadata {};
    if (::stat(path.c_str(), &metadata) != 0) return fail_errno();
    if (!S_ISDIR(metadata.st_mode)) return fail(Error{ENOTDIR});
    return {};  // there already, or made by someone else meanwhile
}

Result<void> flush_folder(int folder) {
    FileDescriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return fail_errno();
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return fail_errno();
    return {};
}

std::string random_suffix(std::size_t length) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(length, 'A');
    std::size_t i = 0;
    unsigned char random[64];
    while (i < length) {
        const std::size_t want = std::min(length - i, sizeof random);
        if (::getentropy(random, want) != 0) {
            // No random source at hand: the clock differs between attempts, which is enough for
            // a name whose creation is exclusive anyway.
            const auto now = static_cast<std::size_t>(
                std::chrono::steady_clock::now().time_since_epoch().count());
            for (std::size_t k = 0; k < want; ++k) {
                random[k] = static_cast<unsigned char>(now >> (k % 8 * 8)) +
                            static_cast<unsigned char>(k * 31);
            }
        }
        for (std::size_t k = 0; k < want; ++k, ++i) out[i] = kAlphabet[random[k] % 62];
    }
    return out;
}

namespace {

// Removes the temporary file unless the replace got as far as renaming it.
class TemporaryFile {
  public:
    TemporaryFile(int folder, std::string name) : folder_(folder), name_(std::move(name)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }
    const std::string& name() const { return name_; }
    void keep() { name_.clear(); }

  private:
    int folder_;
    std::string name_;
};

}  // namespace

Result<Replaced, ReplaceError> replace_file(int folder, const std::string& name,
                                            std::string_view content,
                                            const ReplaceOptions& options) {
    using Step = ReplaceError::Step;
    const bool exact = options.umask == ReplaceOptions::Umask::Ignored;
    // An exact mode is set once the file is there; until then only its owner may use it.
    const mode_t create_mode = exact ? 0600 : options.mode;

    std::string temporary;
    FileDescriptor fd;
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        temporary = options.temporary_name();
        fd.reset(::openat(folder, temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode));
        if (!fd.valid() && errno != EEXIST) break;
    }
    if (!fd.valid()) return std::unexpected(ReplaceError{Step::Create, Error::last(), {}});
    TemporaryFile guard(folder, temporary);
    const auto failed = [&](Step step, Error error) {
        return std::unexpected(ReplaceError{step, error, temporary});
    };

    if (exact && ::fchmod(fd.get(), options.mode) != 0) return failed(Step::Mode, Error::last());
    if (auto written = write_all(fd.get(), content); !written) {
        return failed(Step::Write, written.error());
    }
    Replaced replaced;
    if (::fstat(fd.get(), &replaced.metadata) != 0) return failed(Step::Write, Error::last());
    // The data must be on disk before the rename makes it the target; otherwise a crash could
    // leave the target empty or cut short.
    if (::fsync(fd.get()) != 0) return failed(Step::Flush, Error::last());
    if (auto closed = fd.close(); !closed) return failed(Step::Close, closed.error());
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        return failed(Step::Rename, Error::last());
    }
    guard.keep();
    // The rename is durable only once the folder is flushed.
    if (auto flushed = flush_folder(folder); !flushed) replaced.folder_flush = flushed.error();
    return replaced;
}

}  // namespace sys
