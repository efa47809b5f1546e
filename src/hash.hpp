// Content hash, modification time and the process-wide hash cache.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace tolvane
