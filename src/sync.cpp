#include "sync.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "files.hpp"
#include "hash.hpp"
#include "path.hpp"

#include "listing.hpp"

namespace tolvane {
namespace {

// The hash of what is on disk now; nothing when the target cannot be inspected or read (a
// folder, a missing file, no permission). Never taken from the hash cache.
std::optional<std::string> local_hash(const std::string& target) {
    auto content = read_whole_file(target);
    if (!content) return std::nullopt;
    return content_hash(*content);
}

// Writes in place: the file is created or truncated, never replaced, so it keeps its identity.
// O_NOFOLLOW: a final component that is a symbolic link (only a broken one gets here, as
// safe_join resolves live ones) is refused rather than followed to wherever it points.
Result<void> write_in_place(const std::string& target, std::string_view content) {
    if (auto made = create_parent_folders(target); !made) return made;
    FileDescriptor fd(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (!fd.valid()) {
        const int error = errno;
        struct stat metadata {};
        if (error == ELOOP && ::lstat(target.c_str(), &metadata) == 0 &&
            S_ISLNK(metadata.st_mode)) {
            return fail(TolvaneError::invalid_path(std::string(kBrokenLinkRefusal)));
        }
        return fail_errno(error);
    }
    if (auto written = write_all(fd.get(), content); !written) return written;
    return fd.close();
}

Result<void> remove_if_present(const std::string& target) {
    struct stat metadata {};
    if (::stat(target.c_str(), &metadata) != 0) return {};
    if (::unlink(target.c_str()) != 0) return fail_errno(errno);
    return {};
}

}  // namespace

PullResult changed_since(std::vector<FileEntry> files, std::optional<std::int64_t> last_sync_at) {
    PullResult result;
    if (!last_sync_at) result.changed.reserve(files.size());
    for (FileEntry& entry : files) {
        if (last_sync_at && entry.mtime_ms <= *last_sync_at) continue;
        result.changed.push_back(PullChanged{
            .rel_path = std::move(entry.path),
            .mtime_ms = entry.mtime_ms,
            .content_hash = std::move(entry.content_hash),
            .size_bytes = entry.size_bytes,
            .oversized = entry.size_bytes > kSizeBound,
        });
    }
    return result;
}

Result<PullResult> sync_pull(const PullArgs& args) {
    auto listing = list_files(args.vault_path);
    if (!listing) return fail(std::move(listing.error()));
    return changed_since(std::move(listing->files), args.last_sync_at);
}

Result<PushResult> sync_push(const PushArgs& args) {
    PushResult result;
    for (const PushChange& change : args.changes) {
        auto target = safe_join(args.vault_path, change.rel_path);
        if (!target) return fail(std::move(target.error()));

        if (auto local = local_hash(*target)) {
            if (!change.base_hash || *change.base_hash != *local) {
                result.conflicts.push_back(Conflict{
                    .rel_path = change.rel_path,
                    .local_hash = std::move(*local),
                    .remote_hash = change.content ? content_hash(*change.content) : std::string(),
                    .base_hash = change.base_hash,
                });
                continue;
            }
        }

        auto applied =
            change.content ? write_in_place(*target, *change.content) : remove_if_present(*target);
        if (!applied) return fail(std::move(applied.error()));
    }
    result.ok = result.conflicts.empty();
    return result;
}

}  // namespace tolvane
