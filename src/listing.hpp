// The file listing: every regular, not hidden, not ignored file of the vault up to 5 MiB, with
// its modification time, size and content hash (cached in HASH_CACHE).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "error.hpp"
#include "records.hpp"

namespace tolvane {

inline constexpr std::uint64_t kSizeBound = 5'242'880;

Result<ListFilesResult> list_files(std::string_view vault_path);

// Where the listing stands in reading a file whose hash the cache does not hold.
enum class ReadStep : std::uint8_t {
    before_open,  // its metadata read and the cache asked
    opened,       // opened, its descriptor's metadata read, none of its bytes yet
};

// How a listing does its work; list_files(vault_path) uses the defaults. The hooks let tests
// change files at the moments that matter; they may be called on any thread.
struct ListingOptions {
    std::function<void(ReadStep, std::string_view rel_path)> reading;
};

Result<ListFilesResult> list_files(std::string_view vault_path, const ListingOptions& options);

}  // namespace tolvane
