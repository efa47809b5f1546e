// Walking a notes folder of 20,000 files in 200 folders.
//
// The tree is generated once (in $WALK_BENCH_TREE when set and kept there, else in a temporary
// folder removed at exit). `walk_bench --list DIR` prints DIR's files one per line, the same job
// as `rg --files`, so that bench/walk_vs_rg.sh can time both as processes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "notes_vault.hpp"
#include "walk/walk.hpp"

namespace {

using tolvane::walk::Entry;
using tolvane::walk::Kind;
using tolvane::walk::Next;

// The notes' content does not matter to a walk: one short line each keeps the tree small.
struct Tree : bench_vault::Folder {
    Tree() : Folder("WALK_BENCH_TREE", "walk_bench") {
        bench_vault::generate_tree(root, "*.tmp\n/.trash/\nbuild/\n!important.tmp\n",
                                   [](std::uint32_t) { return std::string("# note\n"); });
    }
};

const Tree& tree() {
    static const Tree t;
    return t;
}

void BM_WalkNotes(benchmark::State& state) {
    const std::string root = tree().root.string();
    std::size_t files = 0;
    for (auto _ : state) {
        files = 0;
        auto r = tolvane::walk::walk(root, [&](const Entry& e) {
            if (e.kind == Kind::file) ++files;
            benchmark::DoNotOptimize(e.rel_path.data());
            return Next::proceed;
        });
        if (!r) state.SkipWithError("walk failed");
    }
    state.counters["files"] = static_cast<double>(files);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files));
}
BENCHMARK(BM_WalkNotes)->Unit(benchmark::kMillisecond);

// The same walk with each path copied out, as a listing that keeps its entries would do.
void BM_WalkNotesCollectPaths(benchmark::State& state) {
    const std::string root = tree().root.string();
    std::vector<std::string> paths;
    for (auto _ : state) {
        paths.clear();
        auto r = tolvane::walk::walk(root, [&](const Entry& e) {
            if (e.kind == Kind::file) paths.emplace_back(e.rel_path);
            return Next::proceed;
        });
        if (!r) state.SkipWithError("walk failed");
        benchmark::DoNotOptimize(paths.data());
    }
    state.counters["files"] = static_cast<double>(paths.size());
}
BENCHMARK(BM_WalkNotesCollectPaths)->Unit(benchmark::kMillisecond);

// Prints the files under `dir`, one path per line, like `rg --files`.
int list(const char* dir) {
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    auto r = tolvane::walk::walk(dir, [](const Entry& e) {
        if (e.kind == Kind::file) {
            std::fwrite(e.rel_path.data(), 1, e.rel_path.size(), stdout);
            std::fputc('\n', stdout);
        }
        return Next::proceed;
    });
    std::fflush(stdout);
    return r ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--list") == 0) return list(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "--generate") == 0) {
        (void)tree();
        std::printf("%s\n", tree().root.c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
