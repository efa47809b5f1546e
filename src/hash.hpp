// Content hash, modification time and the process-wide hash cache.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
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
// and none throws. The lock is held only for one lookup-and-copy, insert or removal, or for one
// batch of them (a listing's lookups or stores of a few dozen files). If that work throws (out
// of memory), the cache marks itself unusable for good: lookups miss, stores and removals do
// nothing.
class HashCache {
  public:
    std::optional<std::string> get(std::string_view vault_root, std::string_view rel_path,
                                   std::int64_t mtime, std::uint64_t size);
    void put(std::string_view vault_root, std::string_view rel_path, std::int64_t mtime,
             std::uint64_t size, std::string hash);
    void invalidate(std::string_view vault_root, std::string_view rel_path);

    // One file of a batch of lookups: on a hit, `hit` is set and the hash copied into `*hash`.
    struct Lookup {
        std::string_view rel_path;
        std::int64_t mtime;
        std::uint64_t size;
        std::string* hash;
        bool hit = false;
    };
    // `get` for each file of one vault, in one lock period. No key is built: the root is
    // normalised once and each relative path looked up as it is. A hit allocates under the lock
    // only when `*hash` has less capacity than the stored hash.
    void get_many(std::string_view vault_root, std::span<Lookup> lookups);

    // One file of a batch of stores; its strings are handed over.
    struct Store {
        std::string rel_path;
        std::int64_t mtime;
        std::uint64_t size;
        std::string hash;
    };
    // `put` for each file of one vault, in one lock period.
    void put_many(std::string_view vault_root, std::span<Store> stores);

  private:
    struct Entry {
        std::int64_t mtime;
        std::uint64_t size;
        std::string hash;
    };

    // Looks strings up by view, so that no key has to be built for a lookup. Not declared
    // noexcept: the standard library's table then keeps each key's hash with it instead of
    // hashing the keys it passes again during a lookup.
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    template <class Value>
    using StringMap = std::unordered_map<std::string, Value, StringHash, std::equal_to<>>;
    // The key (vault root as normalised components, relative path as given) as two levels: the
    // files of each root by relative path.
    using Files = StringMap<Entry>;

    std::mutex mutex_;
    bool unusable_ = false;   // guarded by mutex_
    StringMap<Files> roots_;  // guarded by mutex_
};

// The batch operations of HASH_CACHE, as HashCache::get_many and HashCache::put_many.
void hash_cache_get_many(std::string_view vault_root, std::span<HashCache::Lookup> lookups);
void hash_cache_put_many(std::string_view vault_root, std::span<HashCache::Store> stores);

// The vault-root half of a cache key: the path with repeated separators, a trailing separator
// and "." components after the first removed. ".." is kept as written ("/v/a/.." is not "/v").
std::string normalise_cache_root(std::string_view vault_root);

}  // namespace tolvane
