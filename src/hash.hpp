// Content hash, modification time and the process-wide hash cache.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace tolvane {

// First 16 lower-case hex digits of the SHA-256 of `bytes`.
std::string content_hash(std::string_view bytes);

// Modification time in whole milliseconds since the epoch; 0 at or before the epoch.
std::int64_t mtime_ms(const struct stat& metadata);
std::int64_t mtime_ms(std::int64_t seconds, std::int64_t nanoseconds);

// HASH_CACHE: (vault root by path components, relative path byte for byte) ->
// (mtime, size, hash). Thread-safe; none of these fails.
std::optional<std::string> hash_cache_get(std::string_view vault_root, std::string_view rel_path,
                                          std::int64_t mtime, std::uint64_t size);
void hash_cache_put(std::string_view vault_root, std::string_view rel_path, std::int64_t mtime,
                    std::uint64_t size, std::string hash);
void hash_cache_invalidate(std::string_view vault_root, std::string_view rel_path);

// The map behind HASH_CACHE. The free functions above use one process-wide instance, created on
// first use; other instances exist only for tests and benchmarks. Every member is thread-safe
// and none throws. The lock is held only for one lookup-and-copy, insert or removal. If that
// work throws (out of memory), the cache marks itself unusable for good: lookups miss, stores
// and removals do nothing.
class HashCache {
  public:
    std::optional<std::string> get(std::string_view vault_root, std::string_view rel_path,
                                   std::int64_t mtime, std::uint64_t size);
    void put(std::string_view vault_root, std::string_view rel_path, std::int64_t mtime,
             std::uint64_t size, std::string hash);
    void invalidate(std::string_view vault_root, std::string_view rel_path);

  private:
    // (vault root as normalised components, relative path as given)
    using Key = std::pair<std::string, std::string>;
    struct Entry {
        std::int64_t mtime;
        std::uint64_t size;
        std::string hash;
    };

    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };

    std::mutex mutex_;
    bool unusable_ = false;                            // guarded by mutex_
    std::unordered_map<Key, Entry, KeyHash> entries_;  // guarded by mutex_
};

// The vault-root half of a cache key: the path with repeated separators, a trailing separator
// and "." components after the first removed. ".." is kept as written ("/v/a/.." is not "/v").
std::string normalise_cache_root(std::string_view vault_root);

}  // namespace tolvane
