#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>
#include <cerrno>
#include <new>
#include <utility>

#include "hash.hpp"
#include "path.hpp"
#include "utf8.hpp"
#include "uuid.hpp"

namespace tolvane {
namespace {

// Removes a temporary file unless the write that made it went through.
class TemporaryFileGuard {
  public:
    explicit TemporaryFileGuard(std::string path) : path_(std::move(path)) {}
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;
    ~TemporaryFileGuard() {
        if (armed_) ::unlink(path_.c_str());
    }
    void release() { armed_ = false; }

  private:
    std::string path_;
    bool armed_ = true;
};

std::string_view parent_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

Result<void> make_folder_all(const std::string& folder) {
    struct stat metadata {};
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    int error = errno;
    if (error == ENOENT) {
        const std::string_view parent = parent_of(folder);
        if (parent.empty() || parent.size() == folder.size()) return fail_errno(error);
        if (auto made = make_folder_all(std::string(parent)); !made) return made;
        if (::mkdir(folder.c_str(), 0777) == 0) return {};
        error = errno;
    }
    // Another writer may have made it meanwhile; only a folder will do.
    if (error == EEXIST && ::stat(folder.c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode)) {
        return {};
    }
    return fail_errno(error);
}

// Reads to the end of `fd`; the size fstat reports saves regrowing the buffer.
Result<std::string> read_to_end(int fd) {
    struct stat metadata {};
    const std::size_t size_hint = ::fstat(fd, &metadata) == 0 && metadata.st_size > 0
                                      ? static_cast<std::size_t>(metadata.st_size)
                                      : 0;
    try {
        std::string out;
        // One spare byte, so the read that reports the end needs no regrowth.
        out.resize(size_hint < 4096 ? 4096 : size_hint + 1);
        std::size_t length = 0;
        while (true) {
            if (length == out.size()) out.resize(out.size() * 2);
            const ssize_t got = ::read(fd, out.data() + length, out.size() - length);
            if (got < 0) {
                if (errno == EINTR) continue;
                return fail_errno(errno);
            }
            if (got == 0) break;
            length += static_cast<std::size_t>(got);
        }
        out.resize(length);
        return out;
    } catch (const std::bad_alloc&) {
        return fail_errno(ENOMEM);  // a file larger than the memory at hand
    }
}

// Flushes a folder's entries (a rename inside it) to disk. File systems that cannot sync a
// folder say so with EINVAL; there is nothing more to do on those.
Result<void> sync_folder(std::string_view folder) {
    FileDescriptor fd(::open(std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return fail_errno(errno);
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) return fail_errno(errno);
    return {};
}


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

Result<std::string> read_whole_file(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return fail_errno(errno);
    return read_to_end(fd.get());
}

Result<void> create_parent_folders(std::string_view path) {
    const std::string_view parent = parent_of(path);
    if (parent.empty() || parent == "/") return {};
    return make_folder_all(std::string(parent));
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail_errno(errno);
        }
        if (written == 0)
            return fail(TolvaneError::from(IoError::custom("failed to write whole buffer")));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

Result<ReadFileResult> read_file(std::string_view vault_path, std::string_view rel_path) {
    auto target = resolve_in_vault(vault_path, rel_path);
    if (!target) return fail(std::move(target.error()));

    FileDescriptor fd(::open(target->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return fail_errno(errno);
    auto content = read_to_end(fd.get());
    if (!content) return fail(std::move(content.error()));
    // The metadata of the very file that was read, even if the path was replaced meanwhile.
    struct stat metadata {};
    if (::fstat(fd.get(), &metadata) != 0) return fail_errno(errno);

    if (auto fault = utf8_fault(*content)) {
        return fail(TolvaneError::invalid_args("utf8: " + *fault));
    }

    ReadFileResult result;
    result.mtime_ms = mtime_ms(metadata);
    result.content_hash = content_hash(*content);
    hash_cache_put(target->root, rel_path, result.mtime_ms,
                   static_cast<std::uint64_t>(metadata.st_size), result.content_hash);
    result.content = std::move(*content);
    return result;
}

Result<WriteFileResult> write_file(const WriteFileArgs& args) {
    auto resolved = resolve_in_vault(args.vault_path, args.rel_path);
    if (!resolved) return fail(std::move(resolved.error()));
    const std::string* target = &resolved->path;

    struct stat metadata {};
    if (::stat(target->c_str(), &metadata) == 0 && S_ISDIR(metadata.st_mode)) {
        return fail_errno(EISDIR);
    }
    if (auto made = create_parent_folders(*target); !made) return fail(std::move(made.error()));

    const std::string temporary = temporary_path(*target, random_uuid_hex());
    // O_EXCL: the name is new, and a link planted under it is never followed.
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) return fail_errno(errno);
    TemporaryFileGuard guard(temporary);

    if (auto written = write_all(fd.get(), args.content); !written) {
        return fail(std::move(written.error()));
    }
    // The data must be on disk before the rename makes it the target; otherwise a crash could
    // leave the target empty or cut short.
    if (::fdatasync(fd.get()) != 0) return fail_errno(errno);
    if (auto closed = fd.close(); !closed) return fail(std::move(closed.error()));
    if (::rename(temporary.c_str(), target->c_str()) != 0) return fail_errno(errno);
    guard.release();
    if (auto synced = sync_folder(parent_of(*target)); !synced) {
        return fail(std::move(synced.error()));
    }

    if (::stat(target->c_str(), &metadata) != 0) return fail_errno(errno);
    WriteFileResult result;
    result.mtime_ms = mtime_ms(metadata);
    result.content_hash = content_hash(args.content);
    hash_cache_put(resolved->root, args.rel_path, result.mtime_ms,
                   static_cast<std::uint64_t>(metadata.st_size), result.content_hash);
    return result;
}

Result<void> delete_file(const DeleteFileArgs& args) {
    auto target = resolve_in_vault(args.vault_path, args.rel_path);
    if (!target) return fail(std::move(target.error()));

    struct stat metadata {};
    if (::stat(target->path.c_str(), &metadata) == 0 && ::unlink(target->path.c_str()) != 0) {
        return fail_errno(errno);
    }
    hash_cache_invalidate(target->root, args.rel_path);
    return {};
}

}  // namespace tolvane
