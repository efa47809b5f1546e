#include "hash.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Allocation failure on demand, to make the cache fail while it holds its lock.
namespace {
std::atomic<bool> g_fail_allocations{false};
}  // namespace

// The replacement pair is malloc/free underneath, which the compiler cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (g_fail_allocations.load(std::memory_order_relaxed)) throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace tolvane {
namespace {

TEST(ContentHashTest, KnownDigests) {
    const std::pair<std::string, const char*> cases[] = {
        {"", "e3b0c44298fc1c14"},
        {"abc", "ba7816bf8f01cfea"},
        {"The quick brown fox jumps over the lazy dog", "d7a8fbb307d78094"},
        // Exact bytes: no newline normalisation, NUL bytes count.
        {"a\r\n", "8e4621379786ef42"},
        {"a\n", "87428fc522803d31"},
        {std::string("\0", 1), "6e340b9cffb37a98"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb92"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(content_hash(bytes), expected) << bytes.size() << " bytes";
    }
}

TEST(MtimeTest, WholeMillisecondsAfterTheEpoch) {
    struct Case {
        std::int64_t seconds;
        std::int64_t nanoseconds;
        std::int64_t expected;
    };
    const Case cases[] = {
        {1, 999'999'999, 1999},  // cut, never rounded
        {0, 0, 0},               // the epoch itself
        {-1, 0, 0},
        {-1, 999'999'999, 0},
        {std::numeric_limits<std::int64_t>::min(), 0, 0},
        {0, 999'999, 0},
        {0, 1'000'000, 1},
        {1, 0, 1000},
        {1'700'000'000, 123'456'789, 1'700'000'000'123},
        {1, -1, 999},  // not normalised: 1 s less 1 ns
        {0, 2'500'000'000, 2500},
        {2, -2'000'000'000, 0},  // exactly the epoch
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mtime_ms(c.seconds, c.nanoseconds), c.expected)
            << c.seconds << " s " << c.nanoseconds << " ns";
    }
}

TEST(MtimeTest, FromARealFile) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tolvane-mtime-XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    ASSERT_GE(fd, 0) << errno;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 987'654'321}};
    ASSERT_EQ(::futimens(fd, times), 0) << errno;
    struct stat metadata {};
    ASSERT_EQ(::fstat(fd, &metadata), 0) << errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    // File systems with coarser stamps keep at least whole seconds.
    const std::int64_t ms = mtime_ms(metadata);
    EXPECT_GE(ms, 1'700'000'000'000);
    EXPECT_LE(ms, 1'700'000'000'987);
    EXPECT_EQ(ms, 1'700'000'000'000 + metadata.st_mtim.tv_nsec / 1'000'000);

    struct stat before_epoch {};
    before_epoch.st_mtim = {-5, 500'000'000};
    EXPECT_EQ(mtime_ms(before_epoch), 0);
}

TEST(HashCacheTest, HitsOnlyWhenTimeAndSizeMatch) {
    HashCache cache;
    EXPECT_EQ(cache.get("/v", "a.md", 1000, 10), std::nullopt);  // first use: empty
    cache.put("/v", "a.md", 1000, 10, "1111111111111111");
    EXPECT_EQ(cache.get("/v", "a.md", 1000, 10), "1111111111111111");
    EXPECT_EQ(cache.get("/v", "a.md", 1000, 11), std::nullopt);
    EXPECT_EQ(cache.get("/v", "a.md", 1001, 10), std::nullopt);
    EXPECT_EQ(cache.get("/v", "b.md", 1000, 10), std::nullopt);
    EXPECT_EQ(cache.get("/w", "a.md", 1000, 10), std::nullopt);

    // Storing again replaces: only the new time and size hit.
    cache.put("/v", "a.md", 2000, 20, "2222222222222222");
    EXPECT_EQ(cache.get("/v", "a.md", 2000, 20), "2222222222222222");
    EXPECT_EQ(cache.get("/v", "a.md", 1000, 10), std::nullopt);

    // Removal, of a present key and then of a missing one, touches nothing else.
    cache.put("/v", "b.md", 1, 1, "bbbbbbbbbbbbbbbb");
    cache.invalidate("/v", "a.md");
    cache.invalidate("/v", "a.md");
    cache.invalidate("/v", "never-stored.md");
    EXPECT_EQ(cache.get("/v", "a.md", 2000, 20), std::nullopt);
    EXPECT_EQ(cache.get("/v", "b.md", 1, 1), "bbbbbbbbbbbbbbbb");
}

TEST(HashCacheTest, VaultRootByComponentsRelativePathByBytes) {
    HashCache cache;
    cache.put("/v", "notes/a.md", 5, 5, "root-form-plain0");
    for (const char* same : {"/v", "/v/", "/v/.", "/v//", "//v", "/./v/./", "/v/./."}) {
        EXPECT_EQ(cache.get(same, "notes/a.md", 5, 5), "root-form-plain0") << same;
    }
    for (const char* other : {"/v/a/..", "/v/..", "/V", "v", "./v", "/v/a", "/vv", "/"}) {
        EXPECT_EQ(cache.get(other, "notes/a.md", 5, 5), std::nullopt) << other;
    }
    // A removal under another spelling of the same root reaches the entry.
    cache.invalidate("/v//.", "notes/a.md");
    EXPECT_EQ(cache.get("/v", "notes/a.md", 5, 5), std::nullopt);

    // The relative path is compared exactly: a listing's 'notes/a.md' and a read's
    // './notes/a.md' are separate entries.
    cache.put("/v", "notes/a.md", 1, 1, "from-listing0000");
    cache.put("/v", "./notes/a.md", 1, 1, "from-read0000000");
    EXPECT_EQ(cache.get("/v", "notes/a.md", 1, 1), "from-listing0000");
    EXPECT_EQ(cache.get("/v", "./notes/a.md", 1, 1), "from-read0000000");
    for (const char* other : {"notes//a.md", "notes/a.md/", "Notes/a.md"}) {
        EXPECT_EQ(cache.get("/v", other, 1, 1), std::nullopt) << other;
    }
    cache.invalidate("/v", "./notes/a.md");
    EXPECT_EQ(cache.get("/v", "notes/a.md", 1, 1), "from-listing0000");

    // Relative roots keep a leading "." as a component of its own.
    cache.put("./v/", "x", 1, 1, "relative-root000");
    EXPECT_EQ(cache.get("./v", "x", 1, 1), "relative-root000");
    EXPECT_EQ(cache.get("v", "x", 1, 1), std::nullopt);
}

TEST(HashCacheTest, FailureUnderTheLockMakesTheCacheUnusable) {
    HashCache cache;
    cache.put("/v", "kept", 1, 1, "kept-before-fail");
    // Short keys fit the strings' own storage, so the first allocation is the map's new node,
    // made while the lock is held.
    std::string hash = "new-entry-hash-x";
    g_fail_allocations = true;
    cache.put("/v", "new", 1, 1, std::move(hash));
    g_fail_allocations = false;

    EXPECT_EQ(cache.get("/v", "kept", 1, 1), std::nullopt);
    EXPECT_EQ(cache.get("/v", "new", 1, 1), std::nullopt);
    cache.put("/v", "later", 1, 1, "stored-after-fai");
    EXPECT_EQ(cache.get("/v", "later", 1, 1), std::nullopt);
    cache.invalidate("/v", "kept");
    EXPECT_EQ(cache.get("/v", "kept", 1, 1), std::nullopt);
}

TEST(HashCacheTest, FailureBeforeTheLockOnlyDropsThatCall) {
    HashCache cache;
    const std::string long_root = "/a/vault/root/longer/than/a/short/string";
    cache.put(long_root, "kept", 1, 1, "kept-before-fail");
    g_fail_allocations = true;
    cache.put(long_root, "new", 1, 1, "");  // building the key fails
    const auto missed = cache.get(long_root, "kept", 1, 1);
    g_fail_allocations = false;

    EXPECT_EQ(missed, std::nullopt);
    EXPECT_EQ(cache.get(long_root, "kept", 1, 1), "kept-before-fail");
    EXPECT_EQ(cache.get(long_root, "new", 1, 1), std::nullopt);
    cache.put(long_root, "new", 2, 2, "stored-after-fai");
    EXPECT_EQ(cache.get(long_root, "new", 2, 2), "stored-after-fai");
}

// A listing looks its files up and stores them in batches, one lock period each: every answer
// is the one a single lookup gives, under the same key rules.
TEST(HashCacheTest, BatchesAnswerAsSingleCallsDo) {
    HashCache cache;
    std::vector<HashCache::Store> stores;
    stores.push_back({"notes/a.md", 1000, 10, "aaaaaaaaaaaaaaaa"});
    stores.push_back({"./notes/a.md", 1000, 10, "dot-aaaaaaaaaaaa"});
    stores.push_back({"b.md", 5, 0, "bbbbbbbbbbbbbbbb"});
    cache.put_many("/v/", stores);
    cache.put("/w", "notes/a.md", 1000, 10, "other-vault-aaaa");

    struct Case {
        std::string_view rel;
        std::int64_t mtime;
        std::uint64_t size;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"notes/a.md", 1000, 10, "aaaaaaaaaaaaaaaa"},
        {"./notes/a.md", 1000, 10, "dot-aaaaaaaaaaaa"},
        {"notes/a.md", 1000, 11, std::nullopt},
        {"notes/a.md", 1001, 10, std::nullopt},
        {"notes//a.md", 1000, 10, std::nullopt},
        {"b.md", 5, 0, "bbbbbbbbbbbbbbbb"},
        {"missing.md", 5, 0, std::nullopt},
    };
    for (const char* root : {"/v", "/v/.", "//v/"}) {
        std::vector<std::string> hashes(std::size(cases), "left alone");
        std::vector<HashCache::Lookup> lookups;
        for (std::size_t i = 0; i < std::size(cases); ++i)
            lookups.push_back({cases[i].rel, cases[i].mtime, cases[i].size, &hashes[i], true});
        cache.get_many(root, lookups);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(std::string(root) + " " + std::string(c.rel));
            EXPECT_EQ(lookups[i].hit, c.want.has_value());
            EXPECT_EQ(hashes[i], c.want.value_or("left alone"));
            EXPECT_EQ(cache.get(root, c.rel, c.mtime, c.size), c.want);
        }
    }
    // Another vault's entries, and a vault never stored.
    std::string other;
    for (const char* root : {"/w", "/never-stored"}) {
        std::vector<HashCache::Lookup> lookups{{"b.md", 5, 0, &other, true},
                                               {"notes/a.md", 1000, 10, &other, true}};
        cache.get_many(root, lookups);
        EXPECT_FALSE(lookups[0].hit) << root;
        EXPECT_EQ(lookups[1].hit, std::string_view(root) == "/w") << root;
    }
    EXPECT_EQ(other, "other-vault-aaaa");

    // A store of a batch replaces, and a removal reaches what a batch stored.
    std::vector<HashCache::Store> again;
    again.push_back({"b.md", 6, 1, "bbbbbbbbbbbbbbb2"});
    cache.put_many("/v", again);
    EXPECT_EQ(cache.get("/v", "b.md", 5, 0), std::nullopt);
    EXPECT_EQ(cache.get("/v", "b.md", 6, 1), "bbbbbbbbbbbbbbb2");
    cache.invalidate("/v", "notes/a.md");
    EXPECT_EQ(cache.get("/v", "notes/a.md", 1000, 10), std::nullopt);
    EXPECT_EQ(cache.get("/v", "./notes/a.md", 1000, 10), "dot-aaaaaaaaaaaa");
}

TEST(HashCacheTest, BatchFailuresFollowTheLockRule) {
    HashCache cache;
    const std::string long_root = "/a/vault/root/longer/than/a/short/string";
    cache.put(long_root, "kept", 1, 1, "kept-before-fail");

    // Normalising a long root fails before the lock: only this batch misses.
    std::string hash;
    hash.reserve(16);
    std::vector<HashCache::Lookup> lookups{{"kept", 1, 1, &hash, true}};
    g_fail_allocations = true;
    cache.get_many(long_root, lookups);
    g_fail_allocations = false;
    EXPECT_FALSE(lookups[0].hit);
    cache.get_many(long_root, lookups);
    EXPECT_TRUE(lookups[0].hit);
    EXPECT_EQ(hash, "kept-before-fail");

    // With a short root no key needs memory, so the first allocation is a new entry's node,
    // made under the lock: the cache is unusable from then on.
    cache.put("/v", "kept", 1, 1, "kept-before-fail");
    std::vector<HashCache::Store> stores;
    stores.push_back({"new", 1, 1, "new-entry-hash-x"});
    g_fail_allocations = true;
    cache.put_many("/v", stores);
    g_fail_allocations = false;
    for (const std::string& root : {std::string("/v"), long_root}) {
        cache.get_many(root, lookups);
        EXPECT_FALSE(lookups[0].hit) << root;
    }
    std::vector<HashCache::Store> later;
    later.push_back({"later", 1, 1, "stored-after-fai"});
    cache.put_many("/v", later);
    EXPECT_EQ(cache.get("/v", "later", 1, 1), std::nullopt);
}

TEST(HashCacheTest, ProcessWideCacheUnderConcurrentUse) {
    // Several threads start together, so the first of them also creates the process-wide map.
    constexpr int kThreads = 6;
    constexpr int kKeys = 300;
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    const std::string root = "/concurrency/vault";
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            const std::string own = "thread" + std::to_string(t) + "/";
            for (int i = 0; i < kKeys; ++i) {
                const std::string rel = own + std::to_string(i) + ".md";
                const std::string hash = content_hash(rel);
                hash_cache_put(root, rel, i, static_cast<std::uint64_t>(t), hash);
                if (hash_cache_get(root + "/", rel, i, static_cast<std::uint64_t>(t)) != hash) {
                    wrong.fetch_add(1);
                }
                if (i % 2 == 1) hash_cache_invalidate(root, rel);

                // One key shared by all: any answer is one of the values stored for its time.
                hash_cache_put(root, "shared.md", i % 3, 1, content_hash(std::to_string(i % 3)));
                const auto shared = hash_cache_get(root, "shared.md", i % 3, 1);
                if (shared && *shared != content_hash(std::to_string(i % 3))) wrong.fetch_add(1);
                if (i % 7 == 0) hash_cache_invalidate(root, "shared.md");
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);

    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kKeys; ++i) {
            const std::string rel = "thread" + std::to_string(t) + "/" + std::to_string(i) + ".md";
            const auto found = hash_cache_get(root, rel, i, static_cast<std::uint64_t>(t));
            if (i % 2 == 1) {
                EXPECT_EQ(found, std::nullopt) << rel;
            } else {
                EXPECT_EQ(found, content_hash(rel)) << rel;
            }
        }
    }
}

}  // namespace
}  // namespace tolvane
