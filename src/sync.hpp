// Pull: which listed files changed since a time. Push: apply a batch of page changes to the
// vault with base-hash conflict detection.
//
// Both run on the calling thread, keep no state and never throw. Push never touches the hash
// cache; pull touches it only through the listing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "records.hpp"

namespace tolvane {

// The text of the refusal of a change whose target is a symbolic link to a missing place: the
// write would otherwise create the file that the link names, possibly outside the vault.
inline constexpr std::string_view kBrokenLinkRefusal = "rel_path: broken symbolic link not allowed";

// The listing of the vault (hashes from the cache where time and size still match), cut to the
// files whose modification time is strictly greater than `last_sync_at` (all of them without
// one), in listing order. `deleted` is always empty: deletions are not tracked. The listing's
// error is returned unchanged.
Result<PullResult> sync_pull(const PullArgs& args);

// The filtering step of sync_pull on its own: entries with mtime_ms > last_sync_at (signed), in
// their order, each with `oversized` set when its size is above 5 MiB.
PullResult changed_since(std::vector<FileEntry> files, std::optional<std::int64_t> last_sync_at);

// Applies the changes in order. For each, the target comes from safe_join; its local hash is
// the content hash of the target read whole from disk (none when it cannot be inspected or
// read, or is not a regular file). A change conflicts when a local hash exists and its base
// hash is absent or differs; a conflicting change is reported and skipped. Otherwise a content
// is written in place (parents made, the file created or truncated: it keeps its identity; a
// FIFO, socket or device fails with Io "not a regular file") and a deletion removes the target
// as a file when it is there. The first change that fails (path refused, a failed
// folder creation, write or removal) fails the whole call; changes before it stay applied.
Result<PushResult> sync_push(const PushArgs& args);

}  // namespace tolvane
