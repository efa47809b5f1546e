// The file listing: every regular, not hidden, not ignored file of the vault up to 5 MiB, with
// its modification time, size and content hash (cached in HASH_CACHE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "error.hpp"
#include "records.hpp"

namespace tolvane {

// A listing leaves out files larger than this (5 MiB): each listed file is read whole and hashed.
inline constexpr std::uint64_t kMaxListedFileBytes = 5'242'880;

Result<ListFilesResult> list_files(std::string_view vault_path);

// Where the listing stands in reading a file whose hash the cache does not hold.
enum class ReadStep : std::uint8_t {
    before_open,  // its metadata read and the cache asked
    opened,       // opened, its descriptor's metadata read, none of its bytes yet
};

// The worker threads a listing uses by default: one for each processor beside the calling
// thread's, at most kMaxListingWorkers; none on a single processor.
inline constexpr std::size_t kMaxListingWorkers = 6;
std::size_t default_listing_workers();

// How a listing does its work; list_files(vault_path) uses the defaults. The hooks let tests
// change files at the moments that matter and stand in for failures; they may be called on
// any thread.
struct ListingOptions {
    // Threads that read metadata, and read and hash files on cache misses, while the calling
    // thread walks (which waits for them before it answers). 0: the calling thread does it all.
    std::size_t workers = default_listing_workers();
    // Files handed to a thread at a time.
    std::size_t batch_files = 64;
    // Called before each worker thread is started; throwing stands for a failed start.
    std::function<void()> starting_worker;
    std::function<void(ReadStep, std::string_view rel_path)> reading;
};

Result<ListFilesResult> list_files(std::string_view vault_path, const ListingOptions& options);

}  // namespace tolvane
