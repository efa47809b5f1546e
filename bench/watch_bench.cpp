// The recursive watcher: start-up on a large tree, delivery latency, and a burst of writes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_set>

#include "watch/debouncer.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Creates a uniquely named folder under the system temp directory and removes it, with everything
// inside it, when destroyed.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "watch_bench.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path_, ec);
    }
    // Returns the path as a string; the latency benchmark looks this same string up in Sink::seen,
    // so a delivered path counts only if it is spelled the same way.
    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }
    std::string str() const { return path_.string(); }

  private:
    fs::path path_;
};

// Counts distinct delivered paths and overflow errors; the handler holds it by shared_ptr.
struct Sink {
    // Guards every field below; each handler call and each waiting benchmark takes it.
    std::mutex mutex;
    std::condition_variable changed;
    // Being a set, it counts a path delivered in several batches only once.
    std::unordered_set<std::string> seen;
    int overflows = 0;
    int other_errors = 0;
    // The time of the most recent handler call of any kind, errors included.
    Clock::time_point last_delivery;

    static watch::Handler handler(const std::shared_ptr<Sink>& sink) {
        // The lambda holds its own copy of the shared_ptr, which keeps the Sink alive for as long
        // as the handler exists.
        return [sink](std::expected<watch::Batch, watch::Error> item) {
            std::lock_guard lock(sink->mutex);
            sink->last_delivery = Clock::now();
            if (item) {
                for (auto& path : *item) sink->seen.insert(std::move(path));
            } else if (item.error().kind == watch::ErrorKind::QueueOverflow) {
                ++sink->overflows;
            } else {
                ++sink->other_errors;
            }
            // Waiters are woken on errors too, so the burst benchmark's wait can end on an
            // overflow.
            sink->changed.notify_all();
        };
    }
};

// 10,000 folders: 100 folders of 99 folders each (100 + 9,900), one file in each leaf.
void BM_StartOnTenThousandFolders(benchmark::State& state) {
    // The tree is built once, outside the timed loop; only the watcher start-up is measured.
    TempDir tree;
    for (int i = 0; i < 100; ++i) {
        const std::string top = tree / ("d" + std::to_string(i));
        fs::create_directory(top);
        for (int j = 0; j < 99; ++j) {
            const std::string leaf = top + "/e" + std::to_string(j);
            fs::create_directory(leaf);
            std::ofstream(leaf + "/f") << "x";
        }
    }
    auto sink = std::make_shared<Sink>();
    for (auto _ : state) {
        auto started = watch::Debouncer::start(tree.str(), std::chrono::milliseconds(500),
                                               Sink::handler(sink));
        if (!started) {
            state.SkipWithError(started.error().message.c_str());
            return;
        }
        state.PauseTiming();
        started->reset();  // stopping is not part of the start time
        state.ResumeTiming();
    }
    state.counters["folders"] = 10000;
}
BENCHMARK(BM_StartOnTenThousandFolders)->Unit(benchmark::kMillisecond)->Iterations(10);

// From the last write of a file to its delivery, with the debounce timeout as the argument.
void BM_LatencyLastWriteToDelivery(benchmark::State& state) {
    TempDir dir;
    auto sink = std::make_shared<Sink>();
    // The argument is the debounce timeout in milliseconds, 500 or 50 as registered below.
    const auto timeout = std::chrono::milliseconds(state.range(0));
    auto started = watch::Debouncer::start(dir.str(), timeout, Sink::handler(sink));
    if (!started) {
        state.SkipWithError(started.error().message.c_str());
        return;
    }
    // A new file name in each iteration keeps a path delivered earlier from satisfying the wait.
    int n = 0;
    for (auto _ : state) {
        const std::string path = dir / ("f" + std::to_string(n++));
        std::ofstream(path) << "x";
        // Taken after the temporary stream has been destroyed at the end of the statement above,
        // which flushes and closes the file.
        const auto written = Clock::now();
        std::unique_lock lock(sink->mutex);
        // The predicate is tested before sleeping, so a delivery that arrived before the lock was
        // taken is still found.
        if (!sink->changed.wait_for(lock, std::chrono::seconds(10),
                                    [&] { return sink->seen.count(path) > 0; })) {
            state.SkipWithError("not delivered within 10 s");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(sink->last_delivery - written).count());
    }
}
// UseManualTime makes the reported time the SetIterationTime values instead of the loop's wall
// time.
BENCHMARK(BM_LatencyLastWriteToDelivery)
    ->Arg(500)
    ->Arg(50)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// 10,000 files created and written in a burst: all must be delivered, or an overflow error
// must say that changes were lost. Time: first write to last delivery.
void BM_BurstOfTenThousandFiles(benchmark::State& state) {
    constexpr int kFiles = 10000;
    double delivered = 0;
    double overflows = 0;
    // Unlike the other three values, which keep only the last iteration, this sums over all
    // iterations.
    double silent_losses = 0;
    double last_write_to_delivery_ms = 0;
    for (auto _ : state) {
        // A new folder, sink and watcher in each iteration keep one burst's paths out of the next
        // one's count.
        TempDir dir;
        auto sink = std::make_shared<Sink>();
        auto started =
            watch::Debouncer::start(dir.str(), std::chrono::milliseconds(500), Sink::handler(sink));
        if (!started) {
            state.SkipWithError(started.error().message.c_str());
            return;
        }
        const auto begin = Clock::now();
        for (int i = 0; i < kFiles; ++i) {
            std::ofstream(dir / ("f" + std::to_string(i))) << "content " << i;
        }
        const auto last_write = Clock::now();
        std::unique_lock lock(sink->mutex);
        // Stops waiting once all 10,000 distinct paths have been seen, once any overflow has been
        // reported, or after 30 s.
        const bool complete = sink->changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return sink->seen.size() >= static_cast<std::size_t>(kFiles) || sink->overflows > 0;
        });
        state.SetIterationTime(std::chrono::duration<double>(sink->last_delivery - begin).count());
        last_write_to_delivery_ms =
            std::chrono::duration<double, std::milli>(sink->last_delivery - last_write).count();
        delivered = static_cast<double>(sink->seen.size());
        overflows = sink->overflows;
        // Only a timeout with no overflow counts as a silent loss: if 9,950 paths were seen, 50
        // are added.
        if (!complete && sink->overflows == 0) silent_losses += kFiles - delivered;
        // Released before reset() so that a handler call still in progress, which needs this
        // mutex, is not held up while the watcher stops.
        lock.unlock();
        started->reset();
    }
    state.counters["delivered"] = delivered;
    state.counters["overflows"] = overflows;
    state.counters["silent_losses"] = silent_losses;
    state.counters["last_write_to_delivery_ms"] = last_write_to_delivery_ms;
}
BENCHMARK(BM_BurstOfTenThousandFiles)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
