#include "listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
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

// The state of a file that a listing lists: modification time and size.
struct FileState {
    std::int64_t mtime;
    std::uint64_t size;
};

// Whether two metadata of one open file describe the same content: a write changes the size or
// the modification time, and a program that sets the time back after writing changes the
// status-change time.
bool same_content(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A file that changes while it is read is read again, this many times in all; then it is left
// out as "temporarily unavailable".
constexpr int kReadAttempts = 3;

// A read buffer reused across files, so that a listing allocates only when a file is larger
// than any before it (and never zero-fills).
class ReadBuffer {
public:
    std::string_view view() const { return {data_.get(), size_}; }

    enum class Read : std::uint8_t { whole, oversized };

    // Reads the file `name` in `dir_fd` whole and gives the state of what was read in `state`:
    // the opened descriptor's metadata, checked again after the read. That may differ from the
    // metadata the listing read by name (the file was replaced or written since); the bytes
    // belong to the descriptor's. A file above the size bound by its descriptor is not read.
    // Non-blocking, and only a regular file: a FIFO that took the name after its metadata was
    // read must not stop the listing.
    std::expected<Read, IoError> read_whole(int dir_fd, const char* name, FileState& state,
                                            const ListingOptions& options,
                                            std::string_view rel_path) {
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            size_ = 0;
            if (options.reading) options.reading(ReadStep::before_open, rel_path);
            const FileDescriptor fd(
                ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK));
            if (!fd.valid()) return std::unexpected(IoError::from_errno(errno));
            struct stat before;
            if (::fstat(fd.get(), &before) != 0) return std::unexpected(IoError::from_errno(errno));
            if (!S_ISREG(before.st_mode)) return std::unexpected(not_a_regular_file());
            if (options.reading) options.reading(ReadStep::opened, rel_path);
            const auto size = static_cast<std::uint64_t>(before.st_size);
            if (size > kSizeBound) return Read::oversized;
            reserve(size);
            while (size_ < size) {
                const ssize_t n = ::read(fd.get(), data_.get() + size_, size - size_);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    return std::unexpected(IoError::from_errno(errno));
                }
                if (n == 0) break;
                size_ += static_cast<std::size_t>(n);
            }
            struct stat after;
            if (::fstat(fd.get(), &after) != 0) return std::unexpected(IoError::from_errno(errno));
            if (size_ == size && same_content(before, after)) {
                state = FileState{mtime_ms(before), size};
                return Read::whole;
            }
        }
        return std::unexpected(IoError::from_errno(EAGAIN));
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
    return list_files(vault_path, ListingOptions{});
}

Result<ListFilesResult> list_files(std::string_view vault_path, const ListingOptions& options) {
    auto root = validate_chosen_vault(vault_path);
    if (!root) return fail(std::move(root.error()));

    ListFilesResult result;
    ReadBuffer buffer;
    std::string full_path;  // only built for a warning
    const auto entry_path = [&](const walk::Entry& entry) -> const std::string& {
        full_path = *root;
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
            TV_WARN("list_files: rel_path_str failed for {} under {}", tolvane::quoted(entry_path(entry)),
                    tolvane::quoted(*root));
            return walk::Next::proceed;
        }
        auto size = static_cast<std::uint64_t>(metadata.st_size);
        if (size > kSizeBound) return walk::Next::proceed;
        std::int64_t mtime = mtime_ms(metadata);

        std::string hash;
        if (auto cached = hash_cache_get(*root, entry.rel_path, mtime, size)) {
            hash = std::move(*cached);
        } else {
            FileState state{mtime, size};
            const auto read =
                buffer.read_whole(entry.dir_fd, entry.name.data(), state, options, entry.rel_path);
            if (!read) {
                TV_WARN("list_files: read failed for {}: {}", tolvane::quoted(entry_path(entry)),
                        read.error().text());
                return walk::Next::proceed;
            }
            if (*read == ReadBuffer::Read::oversized) return walk::Next::proceed;
            hash = content_hash(buffer.view());
            hash_cache_put(*root, entry.rel_path, state.mtime, state.size, hash);
            mtime = state.mtime;
            size = state.size;
        }
        result.files.push_back(
            FileEntry{std::string(entry.rel_path), mtime, size, std::move(hash)});
        return walk::Next::proceed;
    };

    // Problems of single folders and ignore files cost only their part of the tree.
    if (auto walked = walk::walk(*root, visit); !walked) {
        // The root was just validated; failing to open it now is a race with its removal.
        return fail(TolvaneError::from_errno(walked.error().value()));
    }
    return result;
}

}  // namespace tolvane
