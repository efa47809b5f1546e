#include "sync.hpp"

#include <fcntl.h>

#include <cerrno>
#include <optional>
#include <string>

#include <sys/files.hpp>

#include "files.hpp"
#include "hash.hpp"
#include "path.hpp"

#include "listing.hpp"

namespace tolvane {
namespace {

// The hash of what is on disk now; nothing when the target cannot be inspected or read (a
// folder, a missing file, a FIFO or socket, no permission). Never taken from the hash cache.
std::optional<std::string> local_hash(const VaultEntry& target) {
    if (target.name.empty()) return std::nullopt;  // the vault root
    auto folder = open_parent(target, false);
    if (!folder) return std::nullopt;
    auto fd = open_regular(folder->get(), target.name, O_RDONLY);
    if (!fd) return std::nullopt;
    auto content = sys::read_all(fd->get());
    if (!content) return std::nullopt;
    return content_hash(*content);
}

// Writes in place: the file is created or truncated, never replaced, so it keeps its identity.
// A final name that is a symbolic link (only a broken one gets here, as live ones are resolved)
// is refused rather than followed to wherever it points.
Result<void> write_in_place(const VaultEntry& target, std::string_view content) {
    if (target.name.empty()) return fail_errno(EISDIR);  // the vault root
    const sys::FileDescriptor folder = TRY(open_parent(target, true));
    auto fd = open_regular(folder.get(), target.name, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) {
        if (fd.error().os_code == ELOOP) {
            return fail(TolvaneError::invalid_path(std::string(kBrokenLinkRefusal)));
        }
        return fail(TolvaneError::from(std::move(fd.error())));
    }
    if (auto written = sys::write_all(fd->get(), content); !written) {
        return fail(TolvaneError::from(written.error()));
    }
    if (auto closed = fd->close(); !closed) return fail(TolvaneError::from(closed.error()));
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
            .oversized = entry.size_bytes > kMaxListedFileBytes,
        });
    }
    return result;
}

Result<PullResult> sync_pull(const PullArgs& args) {
    ListFilesResult listing = TRY(list_files(args.vault_path));
    return changed_since(std::move(listing.files), args.last_sync_at);
}

Result<PushResult> sync_push(const PushArgs& args) {
    PushResult result;
    for (const PushChange& change : args.changes) {
        const VaultEntry target = TRY(open_in_vault(args.vault_path, change.rel_path));

        if (auto local = local_hash(target)) {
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

        TRY(change.content ? write_in_place(target, *change.content) : remove_in_vault(target));
    }
    result.ok = result.conflicts.empty();
    return result;
}

}  // namespace tolvane
