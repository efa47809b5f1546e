// Pull and push natively: a pull of the warm 20,000-note vault next to the warm listing it is
// built on (same vault, same run), and pushes of 1,000 small changes.
//
// The notes vault is the one of listing_bench (the same generator and the same
// $LISTING_BENCH_VAULT, so bench/run generates it once for both).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hash.hpp"
#include "listing.hpp"
#include "notes_vault.hpp"
#include "sync.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kChanges = 1000;
using bench_vault::write_file;

class TemporaryFolder {
  public:
    explicit TemporaryFolder(const char* name) {
        std::string tmpl = (fs::temp_directory_path() / (std::string(name) + ".XXXXXX")).string();
        if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
        path_ = fs::canonical(tmpl);
        bench_vault::choose(path_);
    }
    ~TemporaryFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

const bench_vault::NotesVault& notes() {
    static const bench_vault::NotesVault v("sync_bench");
    return v;
}

void BM_ListWarm(benchmark::State& state) {
    const std::string root = notes().root.string();
    if (!tolvane::list_files(root)) return state.SkipWithError("listing failed");
    for (auto _ : state) {
        auto listing = tolvane::list_files(root);
        if (!listing) state.SkipWithError("listing failed");
        benchmark::DoNotOptimize(listing);
    }
}
BENCHMARK(BM_ListWarm)->Unit(benchmark::kMillisecond);

// A pull without a threshold: every listed file is in `changed`.
void BM_PullWarm(benchmark::State& state) {
    const std::string root = notes().root.string();
    if (!tolvane::list_files(root)) return state.SkipWithError("listing failed");
    std::size_t changed = 0;
    for (auto _ : state) {
        auto pulled = tolvane::sync_pull({root, std::nullopt});
        if (!pulled) state.SkipWithError("pull failed");
        changed = pulled->changed.size();
        benchmark::DoNotOptimize(pulled);
    }
    state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_PullWarm)->Unit(benchmark::kMillisecond);

// A pull whose threshold is after every file: the listing, then nothing kept.
void BM_PullWarmNothingNew(benchmark::State& state) {
    const std::string root = notes().root.string();
    if (!tolvane::list_files(root)) return state.SkipWithError("listing failed");
    for (auto _ : state) {
        auto pulled = tolvane::sync_pull({root, std::int64_t{1} << 62});
        if (!pulled) state.SkipWithError("pull failed");
        benchmark::DoNotOptimize(pulled);
    }
}
BENCHMARK(BM_PullWarmNothingNew)->Unit(benchmark::kMillisecond);

std::string small_note(int number, char variant) {
    std::string text = "# Small note " + std::to_string(number) + " (" + variant + ")\n";
    while (text.size() < 600) text += "a few words of a short note\n";
    return text;
}

// 1,000 existing small notes, each changed with the base hash of what is on disk: every change
// reads the target, hashes it and rewrites it in place. Iterations alternate between two
// contents, so the base hashes always match.
void BM_PushThousandChanges(benchmark::State& state) {
    TemporaryFolder vault("sync_bench_push");
    std::vector<std::string> names, a, b, hash_a, hash_b;
    for (int i = 0; i < kChanges; ++i) {
        names.push_back("notes/f" + std::to_string(i / 100) + "/note-" + std::to_string(i) + ".md");
        a.push_back(small_note(i, 'a'));
        b.push_back(small_note(i, 'b'));
        hash_a.push_back(tolvane::content_hash(a.back()));
        hash_b.push_back(tolvane::content_hash(b.back()));
        fs::create_directories((vault.path() / names.back()).parent_path());
        write_file(vault.path() / names.back(), a.back());
    }
    tolvane::PushArgs to_b{vault.path().string(), {}}, to_a{vault.path().string(), {}};
    for (int i = 0; i < kChanges; ++i) {
        to_b.changes.push_back({names[i], b[i], hash_a[i]});
        to_a.changes.push_back({names[i], a[i], hash_b[i]});
    }
    bool on_a = true;
    for (auto _ : state) {
        auto pushed = tolvane::sync_push(on_a ? to_b : to_a);
        if (!pushed || !pushed->ok) state.SkipWithError("push failed or conflicted");
        on_a = !on_a;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kChanges);
}
BENCHMARK(BM_PushThousandChanges)->Unit(benchmark::kMillisecond);

// 1,000 new small notes in fresh folders (no local hash to compute); the files are removed
// between iterations, untimed.
void BM_PushThousandNewNotes(benchmark::State& state) {
    TemporaryFolder vault("sync_bench_new");
    tolvane::PushArgs args{vault.path().string(), {}};
    for (int i = 0; i < kChanges; ++i) {
        args.changes.push_back(
            {"new/f" + std::to_string(i / 100) + "/note-" + std::to_string(i) + ".md",
             small_note(i, 'n'), std::nullopt});
    }
    for (auto _ : state) {
        auto pushed = tolvane::sync_push(args);
        if (!pushed || !pushed->ok) state.SkipWithError("push failed or conflicted");
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(vault.path() / "new", ec);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kChanges);
}
BENCHMARK(BM_PushThousandNewNotes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
