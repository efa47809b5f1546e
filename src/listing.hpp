// The file listing: every regular, not hidden, not ignored file of the vault up to 5 MiB, with
// its modification time, size and content hash (cached in HASH_CACHE).
#pragma once

#include <cstdint>
#include <string_view>

#include "error.hpp"
#include "records.hpp"

namespace tolvane {

inline constexpr std::uint64_t kSizeBound = 5'242'880;

Result<ListFilesResult> list_files(std::string_view vault_path);

}  // namespace tolvane
