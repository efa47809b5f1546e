// Throughput of the content hash, and the cost of a cache lookup and store as a listing of a
// large vault makes them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hash.hpp"

namespace {

void BM_ContentHash(benchmark::State& state) {
    const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state) benchmark::DoNotOptimize(tolvane::content_hash(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// From a short note up to the listing's 5 MiB bound.
BENCHMARK(BM_ContentHash)->Arg(0)->Arg(64)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->Arg(5 << 20);

const std::string kRoot = "/home/user/Documents/Vault";

std::vector<std::string> rel_paths(std::size_t count) {
    std::vector<std::string> paths;
    paths.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        paths.push_back("notes/folder-" + std::to_string(i % 50) + "/note-" + std::to_string(i) +
                        ".md");
    }
    return paths;
}

// A cache filled with `range(0)` entries; each iteration looks one up.
void BM_CacheGetHit(benchmark::State& state) {
    tolvane::HashCache cache;
    const auto paths = rel_paths(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        cache.put(kRoot, paths[i], static_cast<std::int64_t>(i), i, "0123456789abcdef");
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.get(kRoot, paths[i], static_cast<std::int64_t>(i), i));
        if (++i == paths.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_CacheGetHit)->Arg(1'000)->Arg(100'000);

// The same lookups in batches of 64 under one lock, as a listing makes them; items are files.
void BM_CacheGetManyHit(benchmark::State& state) {
    tolvane::HashCache cache;
    const auto paths = rel_paths(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        cache.put(kRoot, paths[i], static_cast<std::int64_t>(i), i, "0123456789abcdef");
    }
    constexpr std::size_t kBatch = 64;
    std::vector<std::string> hashes(kBatch);
    for (auto& hash : hashes) hash.reserve(16);
    std::vector<tolvane::HashCache::Lookup> lookups(kBatch);
    std::size_t i = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < kBatch; ++k, i = (i + 1) % paths.size())
            lookups[k] = {paths[i], static_cast<std::int64_t>(i), i, &hashes[k]};
        cache.get_many(kRoot, lookups);
        benchmark::DoNotOptimize(lookups);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}
BENCHMARK(BM_CacheGetManyHit)->Arg(1'000)->Arg(100'000);

// Same entries, looked up with a changed time: the miss a modified file gives.
void BM_CacheGetStale(benchmark::State& state) {
    tolvane::HashCache cache;
    const auto paths = rel_paths(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        cache.put(kRoot, paths[i], 1, i, "0123456789abcdef");
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.get(kRoot, paths[i], 2, i));
        if (++i == paths.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_CacheGetStale)->Arg(100'000);

// Stores that replace existing entries (the steady state of repeated listings).
void BM_CachePut(benchmark::State& state) {
    tolvane::HashCache cache;
    const auto paths = rel_paths(static_cast<std::size_t>(state.range(0)));
    std::size_t i = 0;
    std::int64_t round = 0;
    for (auto _ : state) {
        cache.put(kRoot, paths[i], round, i, "0123456789abcdef");
        if (++i == paths.size()) i = 0, ++round;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_CachePut)->Arg(1'000)->Arg(100'000);

// The process-wide cache used from several threads at once, as the main thread and watcher
// threads do.
void BM_ProcessCacheContended(benchmark::State& state) {
    static const auto paths = rel_paths(10'000);
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 997;
    for (auto _ : state) {
        const auto& rel = paths[i % paths.size()];
        tolvane::hash_cache_put(kRoot, rel, 1, 1, "0123456789abcdef");
        benchmark::DoNotOptimize(tolvane::hash_cache_get(kRoot, rel, 1, 1));
        ++i;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2);
}
BENCHMARK(BM_ProcessCacheContended)->Threads(1)->Threads(2)->Threads(4);

}  // namespace

BENCHMARK_MAIN();
