// Push: apply a batch of page changes to the vault with base-hash conflict detection.
//
// Runs on the calling thread, keeps no state and never throws. Push never touches the hash
// cache.
#pragma once

#include <string_view>

#include "error.hpp"
#include "records.hpp"

namespace tolvane {

// The text of the refusal of a change whose target is a symbolic link to a missing place: the
// write would otherwise create the file that the link names, possibly outside the vault.
inline constexpr std::string_view kBrokenLinkRefusal = "rel_path: broken symbolic link not allowed";

// Applies the changes in order. For each, the target comes from safe_join; its local hash is
// the content hash of the target read whole from disk (none when it cannot be inspected or
// read). A change conflicts when a local hash exists and its base hash is absent or differs;
// a conflicting change is reported and skipped. Otherwise a content is written in place
// (parents made, the file created or truncated: it keeps its identity) and a deletion removes
// the target as a file when it is there. The first change that fails (path refused, a failed
// folder creation, write or removal) fails the whole call; changes before it stay applied.
Result<PushResult> sync_push(const PushArgs& args);

}  // namespace tolvane
