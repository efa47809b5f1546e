#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>
#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <sys/files.hpp>

#include "hash.hpp"
#include "logging.hpp"
#include "path.hpp"
#include "utf8.hpp"
#include "uuid.hpp"

namespace tolvane {

namespace {

// From this size on a content is hashed beside the other work on it: starting a thread costs
// far less than hashing a megabyte.
constexpr std::size_t kHashBesideBytes = std::size_t{1} << 20;

// The content hash of a large text, made by a helper thread while the caller goes on with other
// work on the same text, which stays untouched until take(); of a small one, or when no thread
// can start, made by take() itself. An unclaimed hash is waited for when this goes.
class HashBeside {
  public:
    explicit HashBeside(std::string_view content) : content_(content) {
        if (content.size() < kHashBesideBytes) return;
        try {
            thread_.emplace([this] { hash_ = content_hash(content_); });
        } catch (const std::system_error&) {
            thread_.reset();
        }
    }
    HashBeside(const HashBeside&) = delete;
    HashBeside& operator=(const HashBeside&) = delete;

    std::string take() {
        if (!thread_) return content_hash(content_);
        thread_->join();
        thread_.reset();
        return std::move(hash_);
    }

  private:
    std::string_view content_;
    std::string hash_;
    std::optional<std::jthread> thread_;  // last: joined before the hash it writes goes
};

}  // namespace

std::optional<std::string> utf8_fault(std::string_view bytes) {
    // The fast validator answers the common case; the decoder only locates a fault.
    if (simdjson::validate_utf8(bytes.data(), bytes.size())) return std::nullopt;
    const auto error = check_utf8(bytes);
    if (!error) return std::nullopt;
    return describe(*error);
}

std::string temporary_path(std::string_view target, std::string_view unique) {
    const std::size_t slash = target.rfind('/');
    const std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view name = target.substr(name_start);
    const std::size_t dot = name.rfind('.');

    std::string_view stem = target;
    std::string_view extension;
    if (dot != std::string_view::npos && dot != 0) {
        stem = target.substr(0, name_start + dot);
        extension = name.substr(dot + 1);
        if (utf8_fault(extension)) extension = {};  // dropped, though still replaced
    }
    std::string out(stem);
    out += '.';
    out.append(extension);
    out += ".tmp.";
    out.append(unique);
    return out;
}

std::expected<sys::FileDescriptor, IoError> open_regular(int folder, const std::string& name,
                                                         int flags) {
    const auto refuse = [](const struct stat& metadata) -> std::optional<IoError> {
        if (S_ISREG(metadata.st_mode)) return std::nullopt;
        if (S_ISDIR(metadata.st_mode)) return IoError::from_errno(EISDIR);
        if (S_ISLNK(metadata.st_mode)) return IoError::from_errno(ELOOP);
        return not_a_regular_file();
    };
    // Looked at first, so that a FIFO or a device is not even opened.
    struct stat metadata {};
    if (::fstatat(folder, name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) == 0) {
        if (auto refusal = refuse(metadata)) return std::unexpected(std::move(*refusal));
    } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
        return std::unexpected(IoError::from_errno(errno));
    }
    sys::FileDescriptor fd(::openat(folder, name.c_str(),
                                    flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(IoError::from_errno(errno));
    if (::fstat(fd.get(), &metadata) != 0) return std::unexpected(IoError::from_errno(errno));
    if (auto refusal = refuse(metadata)) return std::unexpected(std::move(*refusal));
    return fd;
}

Result<void> remove_in_vault(const VaultEntry& target) {
    if (target.name.empty()) return fail_errno(EISDIR);  // the vault root
    auto folder = open_parent(target, false);
    if (!folder) return {};
    // A symbolic link here leads nowhere inside the vault (a live one was resolved already).
    struct stat metadata {};
    if (::fstatat(folder->get(), target.name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0 ||
        S_ISLNK(metadata.st_mode)) {
        return {};
    }
    if (::unlinkat(folder->get(), target.name.c_str(), 0) != 0) return fail_errno(errno);
    return {};
}

Result<ReadFileResult> read_file(std::string_view vault_path, std::string_view rel_path) {
    const VaultEntry target = TRY(open_in_vault(vault_path, rel_path));
    if (target.name.empty()) return fail_errno(EISDIR);  // the vault root

    const sys::FileDescriptor folder = TRY(open_parent(target, false));
    auto fd = open_regular(folder.get(), target.name, O_RDONLY);
    if (!fd) {
        // A link that is still there was not resolved: it leads nowhere, like a broken link.
        if (fd.error().os_code == ELOOP) return fail_errno(ENOENT);
        return fail(TolvaneError::from(std::move(fd.error())));
    }
    auto content = sys::read_all(fd->get());
    if (!content) return fail(TolvaneError::from(content.error()));
    HashBeside hash(*content);  // a large note is hashed beside the metadata and UTF-8 checks
    // The metadata of the very file that was read, even if the name was replaced meanwhile.
    struct stat metadata {};
    if (::fstat(fd->get(), &metadata) != 0) return fail_errno(errno);

    if (auto fault = utf8_fault(*content)) {
        return fail(TolvaneError::invalid_args("utf8: " + *fault));
    }

    ReadFileResult result;
    result.mtime_ms = mtime_ms(metadata);
    result.content_hash = hash.take();
    hash_cache_put(target.root, rel_path, result.mtime_ms,
                   static_cast<std::uint64_t>(metadata.st_size), result.content_hash);
    result.content = std::move(*content);
    return result;
}

Result<WriteFileResult> write_file(const WriteFileArgs& args) {
    const VaultEntry target = TRY(open_in_vault(args.vault_path, args.rel_path));
    if (target.name.empty()) return fail_errno(EISDIR);  // the vault root

    // A folder target is refused before any missing folder is made.
    struct stat metadata {};
    auto existing = open_parent(target, false);
    if (existing) {
        if (::fstatat(existing->get(), target.name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(metadata.st_mode)) {
            return fail_errno(EISDIR);
        }
    }
    const sys::FileDescriptor folder =
        existing ? std::move(*existing) : TRY(open_parent(target, true));

    // A large note is hashed while this thread writes and flushes it.
    HashBeside hash(args.content);
    sys::ReplaceOptions options;  // mode 0666 less the umask, as any file the user makes
    options.temporary_name = [&] { return temporary_path(target.name, random_uuid_hex()); };
    auto replaced = sys::replace_file(folder.get(), target.name, args.content, options);
    if (!replaced) return fail(TolvaneError::from(replaced.error().error));
    // The target holds the new content from here on, so the write has succeeded; a folder that
    // cannot be flushed only leaves the rename less durable after a crash.
    if (replaced->folder_flush) {
        TV_WARN("write_file: folder flush failed for {}: {}", tolvane::quoted(target.path),
                TolvaneError::from(*replaced->folder_flush).message());
    }

    // The written file's own metadata: what the name holds after the rename.
    metadata = replaced->metadata;
    WriteFileResult result;
    result.mtime_ms = mtime_ms(metadata);
    result.content_hash = hash.take();
    hash_cache_put(target.root, args.rel_path, result.mtime_ms,
                   static_cast<std::uint64_t>(metadata.st_size), result.content_hash);
    return result;
}

Result<void> delete_file(const DeleteFileArgs& args) {
    const VaultEntry target = TRY(open_in_vault(args.vault_path, args.rel_path));
    TRY(remove_in_vault(target));
    hash_cache_invalidate(target.root, args.rel_path);
    return {};
}

}  // namespace tolvane
