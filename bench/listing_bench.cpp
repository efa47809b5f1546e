// The file listing on a vault of 20,000 notes in 200 folders (about 110 MB, sizes spread
// around 5.5 KB): warm (every hash in the cache) and cold (an empty cache, so every file is read
// and hashed), next to the parts of that work measured on their own (the walk with one stat per
// file, and OpenSSL SHA-256 of the same bytes already in memory).
//
// The vault is generated once (in $LISTING_BENCH_VAULT when set and kept there, else in a
// temporary folder removed at exit). Other modes, used by bench/listing_vs_rg.sh:
//   listing_bench --generate             generate the vault, print its path
//   listing_bench --generate-small DIR N generate N files of 100 bytes, 100 per folder, in DIR
//   listing_bench --list DIR             one (cold) listing of DIR, its paths one per line
//   listing_bench --rss DIR              peak resident memory of a child process listing DIR
//   listing_bench --stages DIR N         N rounds of the listing's stages on DIR timed one by
//                                        one, as JSON (bench/engine_bench.py runs it between
//                                        its page runs)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/memory.hpp>

#include "hash.hpp"
#include "listing.hpp"
#include "notes_vault.hpp"
#include "records.hpp"
#include "walk/walk.hpp"

namespace {

namespace fs = std::filesystem;

using bench_vault::write_file;

// `count` files of 100 bytes, 100 per folder: many entries, little content. Each file's text
// differs, so do their hashes, as in a real vault (identical strings could be shared).
void generate_small(const fs::path& root, int count) {
    if (fs::exists(root / ".complete-distinct")) return;
    for (int n = 0; n < count; ++n) {
        const fs::path dir = root / ("d" + std::to_string(n / 100));
        if (n % 100 == 0) fs::create_directories(dir);
        std::string content = "small note " + std::to_string(n) + "\n";
        content.resize(100, 's');
        write_file(dir / ("f" + std::to_string(n % 100) + ".md"), content);
    }
    write_file(root / ".complete-distinct", "");
    ::sync();
}

const bench_vault::NotesVault& vault() {
    static const bench_vault::NotesVault v("listing_bench");
    return v;
}

std::uint64_t total_bytes(const tolvane::ListFilesResult& listing) {
    std::uint64_t bytes = 0;
    for (const auto& f : listing.files) bytes += f.size_bytes;
    return bytes;
}

void BM_ListWarm(benchmark::State& state) {
    const std::string root = vault().root.string();
    auto first = tolvane::list_files(root);  // fills the cache
    if (!first) return state.SkipWithError("listing failed");
    std::size_t files = 0;
    for (auto _ : state) {
        auto listing = tolvane::list_files(root);
        if (!listing) state.SkipWithError("listing failed");
        files = listing->files.size();
        benchmark::DoNotOptimize(listing);
    }
    state.counters["files"] = static_cast<double>(files);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files));
}
BENCHMARK(BM_ListWarm)->Unit(benchmark::kMillisecond);

// Each iteration starts from an empty cache: every entry of the vault is dropped (untimed).
void BM_ListCold(benchmark::State& state) {
    const std::string root = vault().root.string();
    auto first = tolvane::list_files(root);
    if (!first) return state.SkipWithError("listing failed");
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& f : first->files) tolvane::hash_cache_invalidate(root, f.path);
        state.ResumeTiming();
        auto listing = tolvane::list_files(root);
        if (!listing) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(listing);
    }
    state.counters["files"] = static_cast<double>(first->files.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes(*first)));
}
BENCHMARK(BM_ListCold)->Unit(benchmark::kMillisecond);

// The warm and the cold listing with a given number of worker threads (0: the walking thread
// does everything, as on one processor).
void BM_ListWarmWorkers(benchmark::State& state) {
    const std::string root = vault().root.string();
    tolvane::ListingOptions options;
    options.workers = static_cast<std::size_t>(state.range(0));
    auto first = tolvane::list_files(root, options);
    if (!first) return state.SkipWithError("listing failed");
    for (auto _ : state) {
        auto listing = tolvane::list_files(root, options);
        if (!listing) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(listing);
    }
}
BENCHMARK(BM_ListWarmWorkers)->ArgName("workers")->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

void BM_ListColdWorkers(benchmark::State& state) {
    const std::string root = vault().root.string();
    tolvane::ListingOptions options;
    options.workers = static_cast<std::size_t>(state.range(0));
    auto first = tolvane::list_files(root, options);
    if (!first) return state.SkipWithError("listing failed");
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& f : first->files) tolvane::hash_cache_invalidate(root, f.path);
        state.ResumeTiming();
        auto listing = tolvane::list_files(root, options);
        if (!listing) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(listing);
    }
}
BENCHMARK(BM_ListColdWorkers)->ArgName("workers")->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// The walk alone: what rg --files does.
void BM_WalkOnly(benchmark::State& state) {
    const std::string root = vault().root.string();
    std::size_t files = 0;
    for (auto _ : state) {
        files = 0;
        auto r = tolvane::walk::walk(root, [&](const tolvane::walk::Entry& e) {
            if (e.kind == tolvane::walk::Kind::file) ++files;
            return tolvane::walk::Next::proceed;
        });
        if (!r) state.SkipWithError("walk failed");
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_WalkOnly)->Unit(benchmark::kMillisecond);

// The walk with the one stat per file the listing makes: what is left of a warm listing
// without the cache lookups and the result entries.
void BM_WalkAndStat(benchmark::State& state) {
    const std::string root = vault().root.string();
    std::size_t files = 0;
    for (auto _ : state) {
        files = 0;
        auto r = tolvane::walk::walk(root, [&](const tolvane::walk::Entry& e) {
            if (e.kind != tolvane::walk::Kind::file) return tolvane::walk::Next::proceed;
            struct stat metadata;
            if (::fstatat(e.dir_fd, e.name.data(), &metadata, AT_SYMLINK_NOFOLLOW) == 0) ++files;
            return tolvane::walk::Next::proceed;
        });
        if (!r) state.SkipWithError("walk failed");
    }
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_WalkAndStat)->Unit(benchmark::kMillisecond);

// Every file's bytes read into memory once (untimed), then OpenSSL SHA-256 of each: the hashing
// a cold listing cannot avoid.
void BM_Sha256SameBytes(benchmark::State& state) {
    const std::string root = vault().root.string();
    auto listing = tolvane::list_files(root);
    if (!listing) return state.SkipWithError("listing failed");
    std::vector<std::string> contents;
    contents.reserve(listing->files.size());
    for (const auto& f : listing->files) {
        std::ifstream in(vault().root / f.path, std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::uint64_t bytes = 0;
    for (const auto& c : contents) bytes += c.size();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        for (const auto& c : contents) {
            EVP_Digest(c.data(), c.size(), digest, &length, EVP_sha256(), nullptr);
            benchmark::DoNotOptimize(digest);
        }
    }
    state.counters["files"] = static_cast<double>(contents.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Sha256SameBytes)->Unit(benchmark::kMillisecond);

// The same with the digest fetched once and one context reused: what the per-call implicit
// fetch of EVP_Digest(..., EVP_sha256(), ...) costs.
void BM_Sha256SameBytesFetchedOnce(benchmark::State& state) {
    const std::string root = vault().root.string();
    auto listing = tolvane::list_files(root);
    if (!listing) return state.SkipWithError("listing failed");
    std::vector<std::string> contents;
    for (const auto& f : listing->files) {
        std::ifstream in(vault().root / f.path, std::ios::binary);
        contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        for (const auto& c : contents) {
            EVP_DigestInit_ex2(ctx, md, nullptr);
            EVP_DigestUpdate(ctx, c.data(), c.size());
            EVP_DigestFinal_ex(ctx, digest, &length);
            benchmark::DoNotOptimize(digest);
        }
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
}
BENCHMARK(BM_Sha256SameBytesFetchedOnce)->Unit(benchmark::kMillisecond);

// Every file opened by its full path, read whole from the page cache and closed; with
// `range(0)` also hashed: the least a cold listing must do beyond the walk and its stats.
void BM_ReadEveryFile(benchmark::State& state) {
    const bool hash = state.range(0) != 0;
    const std::string root = vault().root.string();
    auto listing = tolvane::list_files(root);
    if (!listing) return state.SkipWithError("listing failed");
    std::vector<std::string> paths;
    for (const auto& f : listing->files) paths.push_back(root + "/" + f.path);
    std::vector<char> buffer(64 * 1024);  // larger than any note of the vault
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        for (const auto& p : paths) {
            const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            std::size_t size = 0;
            for (ssize_t n; (n = ::read(fd, buffer.data() + size, buffer.size() - size)) > 0;)
                size += static_cast<std::size_t>(n);
            ::close(fd);
            if (hash) EVP_Digest(buffer.data(), size, digest, &length, EVP_sha256(), nullptr);
            benchmark::DoNotOptimize(digest);
        }
    }
}
BENCHMARK(BM_ReadEveryFile)->Arg(0)->Arg(1)->ArgName("hash")->Unit(benchmark::kMillisecond);

// Prints the paths of one listing of `dir` (an empty cache: this process's first), one a line.
int list(const char* dir) {
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    bench_vault::choose(dir);
    auto listing = tolvane::list_files(dir);
    if (!listing) return 1;
    for (const auto& f : listing->files) {
        std::fwrite(f.path.data(), 1, f.path.size(), stdout);
        std::fputc('\n', stdout);
    }
    std::fflush(stdout);
    return 0;
}

long max_rss_kb() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A child process lists `dir` once; prints its peak resident memory before and after.
int rss(const char* dir) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return 1;
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::close(pipe_fds[0]);
        bench_vault::choose(dir);
        const long before = max_rss_kb();
        auto listing = tolvane::list_files(dir);
        const long after = max_rss_kb();
        char line[256];
        const int n = std::snprintf(
            line, sizeof line, "files %zu bytes %llu rss_before_kb %ld rss_after_kb %ld\n",
            listing ? listing->files.size() : 0,
            listing ? static_cast<unsigned long long>(total_bytes(*listing)) : 0ULL, before, after);
        if (::write(pipe_fds[1], line, static_cast<std::size_t>(n)) != n) ::_exit(1);
        ::_exit(listing ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    char line[256] = {};
    const ssize_t got = ::read(pipe_fds[0], line, sizeof line - 1);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    std::fputs(line, stdout);
    return 0;
}

double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Each stage of a listing of `dir` on its own, `rounds` times, as one JSON object of arrays
// (milliseconds): the walk; the walk with one stat per file; the cache lookups the warm listing
// makes (in batches, as the listing does); the warm listing, by the calling thread alone and
// with the default workers; the encoding of its result; the cold listing (every cache entry
// dropped first, untimed), alone and with workers; and every listed file opened, read and
// hashed one after another.
int stages(const char* dir, int rounds) {
    using clock = std::chrono::steady_clock;
    const std::string root = fs::canonical(dir).string();
    bench_vault::choose(root);
    auto first = tolvane::list_files(root);
    if (!first) return 1;
    std::vector<std::string> paths;
    for (const auto& f : first->files) paths.push_back(root + "/" + f.path);
    std::vector<double> walk, walk_stat, cache, warm_serial, warm, encode, cold_serial, cold,
        read_hash;
    tolvane::ListingOptions alone;
    alone.workers = 0;
    const auto drop_cache = [&] {
        for (const auto& f : first->files) tolvane::hash_cache_invalidate(root, f.path);
    };
    std::size_t encoded_bytes = 0;
    std::vector<char> buffer(tolvane::kMaxListedFileBytes);
    for (int round = 0; round < rounds; ++round) {
        auto start = clock::now();
        std::size_t files = 0;
        (void)tolvane::walk::walk(root, [&](const tolvane::walk::Entry& e) {
            if (e.kind == tolvane::walk::Kind::file) ++files;
            return tolvane::walk::Next::proceed;
        });
        walk.push_back(ms_since(start));

        start = clock::now();
        (void)tolvane::walk::walk(root, [&](const tolvane::walk::Entry& e) {
            struct stat metadata;
            if (e.kind == tolvane::walk::Kind::file &&
                ::fstatat(e.dir_fd, e.name.data(), &metadata, AT_SYMLINK_NOFOLLOW) == 0)
                ++files;
            return tolvane::walk::Next::proceed;
        });
        walk_stat.push_back(ms_since(start));

        start = clock::now();
        const std::size_t kBatch = tolvane::ListingOptions{}.batch_files;
        std::vector<std::string> hashes(kBatch);
        std::vector<tolvane::HashCache::Lookup> lookups;
        for (std::size_t i = 0; i < first->files.size(); i += kBatch) {
            lookups.clear();
            for (std::size_t k = i; k < std::min(i + kBatch, first->files.size()); ++k) {
                const auto& f = first->files[k];
                lookups.push_back({f.path, f.mtime_ms, f.size_bytes, &hashes[k - i]});
            }
            tolvane::hash_cache_get_many(root, lookups);
            benchmark::DoNotOptimize(lookups);
        }
        cache.push_back(ms_since(start));

        start = clock::now();
        auto serial_listing = tolvane::list_files(root, alone);
        warm_serial.push_back(ms_since(start));
        if (!serial_listing) return 1;

        start = clock::now();
        auto listing = tolvane::list_files(root);
        warm.push_back(ms_since(start));
        if (!listing) return 1;

        start = clock::now();
        const std::string text = tolvane::encode(*listing);
        encode.push_back(ms_since(start));
        encoded_bytes = text.size();

        drop_cache();
        start = clock::now();
        auto cold_serial_listing = tolvane::list_files(root, alone);
        cold_serial.push_back(ms_since(start));
        if (!cold_serial_listing || cold_serial_listing->files.size() != first->files.size())
            return 1;

        drop_cache();
        start = clock::now();
        auto cold_listing = tolvane::list_files(root);
        cold.push_back(ms_since(start));
        if (!cold_listing || cold_listing->files.size() != first->files.size()) return 1;

        start = clock::now();
        for (const auto& p : paths) {
            const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            std::size_t size = 0;
            for (ssize_t n; (n = ::read(fd, buffer.data() + size, buffer.size() - size)) > 0;)
                size += static_cast<std::size_t>(n);
            ::close(fd);
            benchmark::DoNotOptimize(tolvane::content_hash({buffer.data(), size}));
        }
        read_hash.push_back(ms_since(start));
    }
    const auto series = [](const char* name, const std::vector<double>& values) {
        std::printf("\"%s\":[", name);
        for (std::size_t i = 0; i < values.size(); ++i)
            std::printf("%s%.3f", i ? "," : "", values[i]);
        std::printf("],");
    };
    std::printf("{");
    series("walk", walk);
    series("walk_stat", walk_stat);
    series("cache", cache);
    series("warm_serial", warm_serial);
    series("warm", warm);
    series("encode", encode);
    series("cold_serial", cold_serial);
    series("cold", cold);
    series("read_hash", read_hash);
    std::printf("\"files\":%zu,\"encoded_bytes\":%zu,\"content_bytes\":%llu,\"workers\":%zu}\n",
                first->files.size(), encoded_bytes,
                static_cast<unsigned long long>(total_bytes(*first)),
                tolvane::default_listing_workers());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    sys::keep_freed_blocks();  // the shell's allocator bounds, so that stages time what it does
    if (argc == 3 && std::strcmp(argv[1], "--list") == 0) return list(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--rss") == 0) return rss(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--stages") == 0)
        return stages(argv[2], std::atoi(argv[3]));
    if (argc == 4 && std::strcmp(argv[1], "--generate-small") == 0) {
        generate_small(argv[2], std::atoi(argv[3]));
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--generate") == 0) {
        std::printf("%s\n", vault().root.c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
