#include "hash.hpp"

#include <openssl/evp.h>

namespace tolvane {

std::string content_hash(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    static constexpr std::size_t kDigits = 16;

    // Fetched once: an implicit fetch on every call costs more than hashing a small note.
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    const EVP_MD* md = fetched ? fetched : EVP_sha256();
    // One context per thread, reused: making and freeing one per call costs as much again.
    struct Context {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ~Context() { EVP_MD_CTX_free(ctx); }
    };
    thread_local const Context context;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    const bool digested =
        context.ctx != nullptr
            ? EVP_DigestInit_ex2(context.ctx, md, nullptr) == 1 &&
                  EVP_DigestUpdate(context.ctx, bytes.data(), bytes.size()) == 1 &&
                  EVP_DigestFinal_ex(context.ctx, digest, &digest_length) == 1
            : EVP_Digest(bytes.data(), bytes.size(), digest, &digest_length, md, nullptr) == 1;
    if (!digested || std::size_t{digest_length} * 2 < kDigits) {
        // Only a broken crypto library gets here. An empty hash matches no real hash, so a
        // comparison against it reports a difference rather than a false match.
        return {};
    }
    std::string out;
    out.reserve(kDigits);
    for (std::size_t i = 0; i < kDigits / 2; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

std::int64_t mtime_ms(std::int64_t seconds, std::int64_t nanoseconds) {
    // Bring the nanoseconds into [0, 1e9) first, so (1 s, -1 ns) is 999 ms, not 1000.
    constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
    std::int64_t carry = nanoseconds / kNanosPerSecond;
    nanoseconds %= kNanosPerSecond;
    if (nanoseconds < 0) nanoseconds += kNanosPerSecond, --carry;
    if (__builtin_add_overflow(seconds, carry, &seconds)) return 0;
    if (seconds < 0 || (seconds == 0 && nanoseconds == 0)) return 0;
    // Wrapping arithmetic on unsigned values: overflow of absurd times is not checked, and
    // must not be undefined behaviour either.
    const auto ms = static_cast<std::uint64_t>(seconds) * 1000u +
                    static_cast<std::uint64_t>(nanoseconds / 1'000'000);
    return static_cast<std::int64_t>(ms);
}

std::int64_t mtime_ms(const struct stat& metadata) {
    return mtime_ms(static_cast<std::int64_t>(metadata.st_mtim.tv_sec),
                    static_cast<std::int64_t>(metadata.st_mtim.tv_nsec));
}

std::string normalise_cache_root(std::string_view vault_root) {
    std::string out;
    out.reserve(vault_root.size());
    if (vault_root.starts_with('/')) {
        out += '/';
    } else if (vault_root == "." || vault_root.starts_with("./")) {
        out += '.';  // a leading "." of a relative path is a component of its own
    }
    std::size_t start = 0;
    while (start <= vault_root.size()) {
        std::size_t end = vault_root.find('/', start);
        if (end == std::string_view::npos) end = vault_root.size();
        const std::string_view piece = vault_root.substr(start, end - start);
        if (!piece.empty() && piece != ".") {
            if (!out.empty() && !out.ends_with('/')) out += '/';
            out.append(piece);
        }
        start = end + 1;
    }
    return out;
}

// Each member builds what it needs of the key (the normalised root; for a store the relative
// path too) before taking the lock. A failure there (out of memory) only makes this one call
// miss; a failure while the lock is held makes the cache unusable. Lookups and removals find
// the relative path by view, without a copy.

std::optional<std::string> HashCache::get(std::string_view vault_root, std::string_view rel_path,
                                          std::int64_t mtime, std::uint64_t size) {
    try {
        const std::string root = normalise_cache_root(vault_root);
        std::lock_guard lock(mutex_);
        if (unusable_) return std::nullopt;
        try {
            const auto files = roots_.find(root);
            if (files == roots_.end()) return std::nullopt;
            const auto found = files->second.find(rel_path);
            if (found == files->second.end() || found->second.mtime != mtime ||
                found->second.size != size) {
                return std::nullopt;
            }
            return found->second.hash;
        } catch (...) {
            unusable_ = true;
            return std::nullopt;
        }
    } catch (...) {
        return std::nullopt;
    }
}

void HashCache::put(std::string_view vault_root, std::string_view rel_path, std::int64_t mtime,
                    std::uint64_t size, std::string hash) {
    try {
        std::string root = normalise_cache_root(vault_root);
        std::string key(rel_path);
        std::lock_guard lock(mutex_);
        if (unusable_) return;
        try {
            roots_[std::move(root)].insert_or_assign(std::move(key),
                                                     Entry{mtime, size, std::move(hash)});
        } catch (...) {
            unusable_ = true;
        }
    } catch (...) {  // NOLINT(bugprone-empty-catch): a cache without memory is skipped
    }
}

void HashCache::invalidate(std::string_view vault_root, std::string_view rel_path) {
    try {
        const std::string root = normalise_cache_root(vault_root);
        std::lock_guard lock(mutex_);
        if (unusable_) return;
        try {
            const auto files = roots_.find(root);
            if (files == roots_.end()) return;
            const auto found = files->second.find(rel_path);
            if (found != files->second.end()) files->second.erase(found);
        } catch (...) {
            unusable_ = true;
        }
    } catch (...) {  // NOLINT(bugprone-empty-catch): a cache without memory is skipped
    }
}

void HashCache::get_many(std::string_view vault_root, std::span<Lookup> lookups) {
    for (Lookup& lookup : lookups) lookup.hit = false;
    try {
        const std::string root = normalise_cache_root(vault_root);
        std::lock_guard lock(mutex_);
        if (unusable_) return;
        try {
            const auto files = roots_.find(root);
            if (files == roots_.end()) return;
            for (Lookup& lookup : lookups) {
                const auto found = files->second.find(lookup.rel_path);
                if (found == files->second.end() || found->second.mtime != lookup.mtime ||
                    found->second.size != lookup.size) {
                    continue;
                }
                lookup.hash->assign(found->second.hash);
                lookup.hit = true;
            }
        } catch (...) {
            unusable_ = true;  // the hits found so far hold
        }
    } catch (...) {  // NOLINT(bugprone-empty-catch): a cache without memory is skipped
    }
}

void HashCache::put_many(std::string_view vault_root, std::span<Store> stores) {
    if (stores.empty()) return;
    try {
        std::string root = normalise_cache_root(vault_root);
        std::lock_guard lock(mutex_);
        if (unusable_) return;
        try {
            Files& files = roots_[std::move(root)];
            for (Store& store : stores) {
                files.insert_or_assign(std::move(store.rel_path),
                                       Entry{store.mtime, store.size, std::move(store.hash)});
            }
        } catch (...) {
            unusable_ = true;
        }
    } catch (...) {  // NOLINT(bugprone-empty-catch): a cache without memory is skipped
    }
}

namespace {

// HASH_CACHE: created by the first call, on whichever thread makes it; never destroyed, so a
// watcher thread still running at exit cannot touch a destroyed map. Null only when memory ran
// out on that first call (a later call tries again).
HashCache* process_cache() noexcept {
    try {
        static HashCache* const HASH_CACHE = new HashCache();
        return HASH_CACHE;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

std::optional<std::string> hash_cache_get(std::string_view vault_root, std::string_view rel_path,
                                          std::int64_t mtime, std::uint64_t size) {
    HashCache* cache = process_cache();
    if (cache == nullptr) return std::nullopt;
    return cache->get(vault_root, rel_path, mtime, size);
}

void hash_cache_put(std::string_view vault_root, std::string_view rel_path, std::int64_t mtime,
                    std::uint64_t size, std::string hash) {
    if (HashCache* cache = process_cache())
        cache->put(vault_root, rel_path, mtime, size, std::move(hash));
}

void hash_cache_invalidate(std::string_view vault_root, std::string_view rel_path) {
    if (HashCache* cache = process_cache()) cache->invalidate(vault_root, rel_path);
}

void hash_cache_get_many(std::string_view vault_root, std::span<HashCache::Lookup> lookups) {
    if (HashCache* cache = process_cache()) {
        cache->get_many(vault_root, lookups);
    } else {
        for (HashCache::Lookup& lookup : lookups) lookup.hit = false;
    }
}

void hash_cache_put_many(std::string_view vault_root, std::span<HashCache::Store> stores) {
    if (HashCache* cache = process_cache()) cache->put_many(vault_root, stores);
}

}  // namespace tolvane
