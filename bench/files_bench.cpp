// Native cost of the single-file commands: a 5 MiB note read and written, and a run of 1,000
// small notes written one after another (each write is flushed to disk with its folder).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "files.hpp"
#include "notes_vault.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kLargeNote = 5 * 1024 * 1024;

// Creates a fresh folder under /tmp, makes it the chosen vault and removes it with everything in
// it on destruction; if mkdtemp fails, the path stays empty, so nothing is chosen or removed.
class TemporaryVault {
  public:
    TemporaryVault() {
        char pattern[] = "/tmp/tolvane-bench-XXXXXX";
        // mkdtemp fills in the XXXXXX of `pattern` in place, and canonical resolves any symlink in
        // the result.
        if (::mkdtemp(pattern) != nullptr) path_ = fs::canonical(pattern).string();
        if (!path_.empty()) bench_vault::choose(path_);
    }
    ~TemporaryVault() {
        // The error_code overload of remove_all reports failure here instead of throwing from a
        // destructor.
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Markdown-like text with some multi-byte characters, so validation is not all ASCII.
std::string note_text(std::size_t size) {
    static const std::string line =
        "- a line of a note with a \xE2\x82\xAC sign and \xC3\xA9 accents\n";
    std::string out;
    out.reserve(size + line.size());
    while (out.size() < size) out += line;
    out.resize(size);
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    return out;
}

void BM_ReadLargeNote(benchmark::State& state) {
    TemporaryVault vault;
    const std::string text = note_text(kLargeNote);
    // The file is written once before timing, so each iteration reads an existing note.
    if (!tolvane::write_file({vault.path(), "large.md", text})) {
        state.SkipWithError("setup write failed");
        return;
    }
    for (auto _ : state) {
        auto read = tolvane::read_file(vault.path(), "large.md");
        if (!read) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadLargeNote)->Unit(benchmark::kMillisecond);

void BM_WriteLargeNote(benchmark::State& state) {
    TemporaryVault vault;
    const std::string text = note_text(kLargeNote);
    for (auto _ : state) {
        auto written = tolvane::write_file({vault.path(), "large.md", text});
        if (!written) state.SkipWithError("write failed");
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteLargeNote)->Unit(benchmark::kMillisecond);

void BM_WriteThousandSmallNotes(benchmark::State& state) {
    TemporaryVault vault;
    const std::string text = note_text(600);
    std::vector<std::string> names;
    // Names are built before the loop so that only the writes are timed.
    for (int i = 0; i < 1000; ++i) names.push_back("notes/note-" + std::to_string(i) + ".md");
    for (auto _ : state) {
        for (const std::string& name : names) {
            if (!tolvane::write_file({vault.path(), name, text}))
                state.SkipWithError("write failed");
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}
// A single iteration, because each round already makes 1,000 flushed writes.
BENCHMARK(BM_WriteThousandSmallNotes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
