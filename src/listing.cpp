#include "listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <casement/log.hpp>
#include <walk/walk.hpp>

#include "files.hpp"
#include "hash.hpp"
#include "logging.hpp"
#include "path.hpp"
#include "utf8.hpp"
#include "vaults.hpp"

namespace tolvane {
namespace {

// A read buffer reused across files, so that a listing allocates only when a file is larger
// than any before it (and never zero-fills).
class ReadBuffer {
public:
    std::string_view view() const { return {data_.get(), size_}; }

    // Reads the file `name` in `dir_fd`, whose metadata gave `size` bytes: the bytes that size
    // names, or fewer when the file ends sooner. Non-blocking, and only a regular file: a FIFO
    // that took the name after its metadata was read must not stop the listing.
    std::optional<IoError> read_whole(int dir_fd, const char* name, std::size_t size) {
        size_ = 0;
        const sys::FileDescriptor fd(
            ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
        if (!fd.valid()) return IoError::from_errno(errno);
        struct stat metadata;
        if (::fstat(fd.get(), &metadata) != 0) return IoError::from_errno(errno);
        if (!S_ISREG(metadata.st_mode)) return not_a_regular_file();
        reserve(size);
        while (size_ < size) {
            const ssize_t n = ::read(fd.get(), data_.get() + size_, size - size_);
            if (n < 0) {
                if (errno == EINTR) continue;
                return IoError::from_errno(errno);
            }
            if (n == 0) break;
            size_ += static_cast<std::size_t>(n);
        }
        return std::nullopt;
    }

private:
    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) return;
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        data_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

}  // namespace

Result<ListFilesResult> list_files(std::string_view vault_path) {
    const std::string root = TRY(validate_chosen_vault(vault_path));

    ListFilesResult result;
    ReadBuffer buffer;
    std::string full_path;  // only built for a warning
    const auto entry_path = [&](const walk::Entry& entry) -> const std::string& {
        full_path = root;
        if (!full_path.ends_with('/')) full_path += '/';
        full_path += entry.rel_path;
        return full_path;
    };

    const auto visit = [&](const walk::Entry& entry) {
        if (entry.kind != walk::Kind::file) return walk::Next::proceed;

        struct stat metadata;
        if (::fstatat(entry.dir_fd, entry.name.data(), &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            TV_WARN("list_files: metadata failed for {}: {}", tolvane::quoted(entry_path(entry)),
                    IoError::from_errno(error).text());
            return walk::Next::proceed;
        }
        // No longer a regular file (replaced since the walk saw it): not listed, as any other.
        if (!S_ISREG(metadata.st_mode)) return walk::Next::proceed;
        if (check_utf8(entry.rel_path)) {
            TV_WARN("list_files: rel_path_str failed for {} under {}",
                    tolvane::quoted(entry_path(entry)), tolvane::quoted(root));
            return walk::Next::proceed;
        }
        const auto size = static_cast<std::uint64_t>(metadata.st_size);
        if (size > kSizeBound) return walk::Next::proceed;
        const std::int64_t mtime = mtime_ms(metadata);

        std::string hash;
        if (auto cached = hash_cache_get(root, entry.rel_path, mtime, size)) {
            hash = std::move(*cached);
        } else {
            if (auto error = buffer.read_whole(entry.dir_fd, entry.name.data(), size)) {
                TV_WARN("list_files: read failed for {}: {}", tolvane::quoted(entry_path(entry)),
                        error->text());
                return walk::Next::proceed;
            }
            hash = content_hash(buffer.view());
            hash_cache_put(root, entry.rel_path, mtime, size, hash);
        }
        result.files.push_back(
            FileEntry{std::string(entry.rel_path), mtime, size, std::move(hash)});
        return walk::Next::proceed;
    };

    // Problems of single folders and ignore files cost only their part of the tree.
    if (auto walked = walk::walk(root, visit); !walked) {
        // The root was just validated; failing to open it now is a race with its removal.
        return fail(TolvaneError::from_errno(walked.error().value()));
    }
    return result;
}

}  // namespace tolvane
