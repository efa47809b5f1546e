// The recursive watcher and its debouncer, on real temporary folders.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "watch/debouncer.hpp"
// The internal parts, for the overflow test that must hold the notification thread back.
#include "../watch/src/tree_watcher.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Generous: CI may be a loaded two-core machine.
constexpr auto kDeadline = 15s;
constexpr auto kShort = 150ms;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "watch_test.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }

  private:
    fs::path path_;
};

void write_file(const std::string& path, const std::string& text = "x") {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

// Collects what a watcher delivers; shared with the handler, so it outlives late calls.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<watch::Batch> batches;
    std::vector<watch::Error> errors;
    int calls = 0;

    watch::Handler handler(std::function<void()> during_call = {}) {
        // The handler holds the recorder alive for as long as it exists.
        return [self = shared(), during_call](std::expected<watch::Batch, watch::Error> item) {
            if (during_call) during_call();
            std::lock_guard lock(self->mutex);
            ++self->calls;
            if (item) {
                self->batches.push_back(std::move(*item));
            } else {
                self->errors.push_back(std::move(item.error()));
            }
            self->changed.notify_all();
        };
    }

    std::shared_ptr<Recorder> shared() { return self_.lock(); }
    static std::shared_ptr<Recorder> make() {
        auto recorder = std::make_shared<Recorder>();
        recorder->self_ = recorder;
        return recorder;
    }

    std::multiset<std::string> delivered() {
        std::lock_guard lock(mutex);
        std::multiset<std::string> all;
        for (const auto& batch : batches) all.insert(batch.begin(), batch.end());
        return all;
    }

    // Waits until every path in `paths` was delivered at least once.
    bool wait_for(const std::vector<std::string>& paths) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kDeadline, [&] {
            std::set<std::string> all;
            for (const auto& batch : batches) all.insert(batch.begin(), batch.end());
            return std::all_of(paths.begin(), paths.end(),
                               [&](const std::string& p) { return all.count(p) > 0; });
        });
    }

    int call_count() {
        std::lock_guard lock(mutex);
        return calls;
    }

  private:
    std::weak_ptr<Recorder> self_;
};

std::unique_ptr<watch::Debouncer> start(const std::string& path, Recorder& recorder,
                                        std::chrono::milliseconds timeout = kShort) {
    auto started = watch::Debouncer::start(path, timeout, recorder.handler());
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
    return started ? std::move(*started) : nullptr;
}

void expect_no_duplicates_in_a_batch(Recorder& recorder) {
    std::lock_guard lock(recorder.mutex);
    for (const auto& batch : recorder.batches) {
        EXPECT_FALSE(batch.empty());
        std::set<std::string> unique(batch.begin(), batch.end());
        EXPECT_EQ(unique.size(), batch.size()) << "a path repeated inside one batch";
    }
}

}  // namespace

// Each case starts on a tree holding old.txt, sub/in.txt and sub/deep/, makes one change, and
// names the paths that must be delivered.
TEST(Watcher, ReportsChangesAnywhereInTheTree) {
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> change;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"create a file", [](const TempDir& d) { write_file(d / "new.txt"); }, {"new.txt"}},
        {"change a file", [](const TempDir& d) { write_file(d / "old.txt", "more"); }, {"old.txt"}},
        {"delete a file", [](const TempDir& d) { fs::remove(d / "old.txt"); }, {"old.txt"}},
        {"create deep down",
         [](const TempDir& d) { write_file(d / "sub/deep/f"); },
         {"sub/deep/f"}},
        {"delete a folder tree",
         [](const TempDir& d) { fs::remove_all(d / "sub"); },
         {"sub/in.txt", "sub/deep", "sub"}},
        {"create a folder and fill it at once",
         [](const TempDir& d) {
             fs::create_directories(d / "n/m/k");
             write_file(d / "n/a");
             write_file(d / "n/m/k/b");
         },
         {"n", "n/a", "n/m", "n/m/k", "n/m/k/b"}},
        {"change permissions",
         [](const TempDir& d) { fs::permissions(d / "old.txt", fs::perms::owner_read); },
         {"old.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "old.txt");
        fs::create_directories(dir / "sub/deep");
        write_file(dir / "sub/in.txt");
        auto recorder = Recorder::make();
        auto watcher = start(dir.path().string(), *recorder);
        ASSERT_TRUE(watcher);
        c.change(dir);
        std::vector<std::string> expected;
        for (const auto& rel : c.expected) expected.push_back(dir / rel);
        EXPECT_TRUE(recorder->wait_for(expected));
        watcher.reset();
        expect_no_duplicates_in_a_batch(*recorder);
    }
}

// Files written into a new folder, before and after its watch exists, all reach the handler,
// and the new folder keeps being watched afterwards.
TEST(Watcher, NewFolderIsScannedAndWatched) {
    TempDir dir;
    auto recorder = Recorder::make();
    auto watcher = start(dir.path().string(), *recorder);
    ASSERT_TRUE(watcher);

    std::vector<std::string> expected{dir / "burst"};
    fs::create_directory(dir / "burst");
    for (int i = 0; i < 200; ++i) {
        expected.push_back(dir / ("burst/f" + std::to_string(i)));
        write_file(expected.back());
    }
    EXPECT_TRUE(recorder->wait_for(expected));

    write_file(dir / "burst/later");
    EXPECT_TRUE(recorder->wait_for({dir / "burst/later"}));
    expect_no_duplicates_in_a_batch(*recorder);
}

TEST(Watcher, MovesIntoOutOfAndWithinTheTree) {
    TempDir dir;
    TempDir outside;
    fs::create_directories(outside / "incoming/inner");
    write_file(outside / "incoming/inner/note");
    fs::create_directories(dir / "leaving");
    write_file(dir / "leaving/x");
    fs::create_directories(dir / "old_name");
    write_file(outside / "file_in");

    auto recorder = Recorder::make();
    auto watcher = start(dir.path().string(), *recorder);
    ASSERT_TRUE(watcher);

    fs::rename(outside / "incoming", dir / "incoming");
    fs::rename(outside / "file_in", dir / "file_in");
    fs::rename(dir / "leaving", outside / "left");
    fs::rename(dir / "old_name", dir / "new_name");
    EXPECT_TRUE(
        recorder->wait_for({dir / "incoming", dir / "incoming/inner", dir / "incoming/inner/note",
                            dir / "file_in", dir / "leaving", dir / "old_name", dir / "new_name"}));

    // The moved-in folder is watched, the renamed one under its new name, the moved-out one not.
    write_file(outside / "left/after");
    write_file(dir / "incoming/inner/after");
    write_file(dir / "new_name/after");
    EXPECT_TRUE(recorder->wait_for({dir / "incoming/inner/after", dir / "new_name/after"}));
    write_file(dir / "marker");
    EXPECT_TRUE(recorder->wait_for({dir / "marker"}));
    auto all = recorder->delivered();
    for (const auto& path : all) {
        EXPECT_TRUE(path.starts_with(dir.path().string() + "/")) << path;
        EXPECT_EQ(path.find("old_name/"), std::string::npos) << path;
    }
    EXPECT_EQ(all.count(dir / "leaving/after"), 0u);
}

TEST(Watcher, RemovedAndRecreatedWithinTheWindowIsReportedOnce) {
    TempDir dir;
    write_file(dir / "f");
    auto recorder = Recorder::make();
    auto watcher = start(dir.path().string(), *recorder, 400ms);
    ASSERT_TRUE(watcher);

    fs::remove(dir / "f");
    write_file(dir / "f", "again");
    ASSERT_TRUE(recorder->wait_for({dir / "f"}));
    // Well past the window: no second delivery follows.
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(recorder->delivered().count(dir / "f"), 1u);
    EXPECT_EQ(recorder->call_count(), 1);
}

// A write through a temporary sibling renamed over the target reports both names.
TEST(Watcher, TempFileThenRenameReportsBothPaths) {
    TempDir dir;
    write_file(dir / "note.md", "old");
    auto recorder = Recorder::make();
    auto watcher = start(dir.path().string(), *recorder);
    ASSERT_TRUE(watcher);

    write_file(dir / ".note.md.tmp", "new");
    fs::rename(dir / ".note.md.tmp", dir / "note.md");
    EXPECT_TRUE(recorder->wait_for({dir / ".note.md.tmp", dir / "note.md"}));
    expect_no_duplicates_in_a_batch(*recorder);
}

TEST(Watcher, StopDropsPendingPathsAndDeliversNothingAfterwards) {
    TempDir dir;
    auto recorder = Recorder::make();
    auto watcher = start(dir.path().string(), *recorder, 300ms);
    ASSERT_TRUE(watcher);
    for (int i = 0; i < 50; ++i) write_file(dir / ("f" + std::to_string(i)));
    watcher->stop();
    const int calls_at_stop = recorder->call_count();
    // Changes after the stop are not watched either.
    write_file(dir / "after");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(recorder->call_count(), calls_at_stop);
    watcher->stop();  // idempotent
    watcher.reset();
    EXPECT_EQ(recorder->call_count(), calls_at_stop);
}

// Stop does not wait for a batch in progress; that batch still completes, and no other starts.
TEST(Watcher, StopLetsTheBatchInProgressFinish) {
    TempDir dir;
    auto recorder = Recorder::make();
    std::promise<void> entered;
    std::promise<void> release;
    auto release_future = release.get_future().share();
    std::atomic<int> entries{0};
    auto handler = recorder->handler([&entered, release_future, &entries] {
        if (entries++ == 0) {
            entered.set_value();
            release_future.wait();
        }
    });
    auto started = watch::Debouncer::start(dir.path().string(), 100ms, handler);
    ASSERT_TRUE(started);
    auto watcher = std::move(*started);

    write_file(dir / "first");
    ASSERT_EQ(entered.get_future().wait_for(kDeadline), std::future_status::ready);
    write_file(dir / "second");  // pending while the first batch is in the handler

    auto stopped = std::async(std::launch::async, [&] { watcher.reset(); });
    EXPECT_EQ(stopped.wait_for(kDeadline), std::future_status::ready)
        << "stop waited for the handler";
    release.set_value();
    {
        std::unique_lock lock(recorder->mutex);
        EXPECT_TRUE(
            recorder->changed.wait_for(lock, kDeadline, [&] { return recorder->calls > 0; }));
    }
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(entries.load(), 1);
    EXPECT_EQ(recorder->call_count(), 1);
    EXPECT_EQ(recorder->delivered().count(dir / "first"), 1u);
    EXPECT_EQ(recorder->delivered().count(dir / "second"), 0u);
}

// The handler may stop (and destroy) its own watcher without deadlock.
TEST(Watcher, HandlerMayDestroyItsWatcher) {
    TempDir dir;
    std::mutex mutex;
    std::unique_ptr<watch::Debouncer> watcher;
    std::promise<void> done;
    auto started = watch::Debouncer::start(dir.path().string(), 100ms,
                                           [&](std::expected<watch::Batch, watch::Error>) {
                                               std::unique_ptr<watch::Debouncer> mine;
                                               {
                                                   std::lock_guard lock(mutex);
                                                   mine = std::move(watcher);
                                               }
                                               if (mine) {
                                                   mine.reset();
                                                   done.set_value();
                                               }
                                           });
    ASSERT_TRUE(started);
    {
        std::lock_guard lock(mutex);
        watcher = std::move(*started);
    }
    write_file(dir / "f");
    EXPECT_EQ(done.get_future().wait_for(kDeadline), std::future_status::ready);
}

TEST(Watcher, TwoWatchersOnOneFolderBothReport) {
    TempDir dir;
    auto first = Recorder::make();
    auto second = Recorder::make();
    auto a = start(dir.path().string(), *first);
    auto b = start(dir.path().string(), *second);
    ASSERT_TRUE(a && b);
    write_file(dir / "shared");
    EXPECT_TRUE(first->wait_for({dir / "shared"}));
    EXPECT_TRUE(second->wait_for({dir / "shared"}));
    // Stopping one leaves the other running.
    a.reset();
    write_file(dir / "after");
    EXPECT_TRUE(second->wait_for({dir / "after"}));
}

// The inotify instances of this process, as /proc lists its descriptors.
int inotify_instances() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(entry.path(), ec).string() == "anon_inode:inotify") ++count;
    }
    return count;
}

// Watchers share one inotify instance (the kernel allows a user only a few across all of their
// programs), and it closes with the last of them.
TEST(Watcher, AllWatchersShareOneInotifyInstance) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    ASSERT_EQ(inotify_instances(), 0);
    auto recorder = Recorder::make();
    std::vector<std::unique_ptr<watch::Debouncer>> watchers;
    for (int i = 0; i < 40; ++i) {
        watchers.push_back(start(i % 2 == 0 ? dir.path().string() : dir / "sub", *recorder));
        ASSERT_TRUE(watchers.back());
    }
    EXPECT_EQ(inotify_instances(), 1);
    // A start that fails leaves nothing behind either.
    EXPECT_FALSE(watch::Debouncer::start(dir / "missing", kShort, recorder->handler()));
    EXPECT_EQ(inotify_instances(), 1);
    watchers.clear();
    EXPECT_EQ(inotify_instances(), 0);
}

// Watchers that meet on the same folders (nested, or through a link) each get their own paths,
// and stopping one never silences a folder that another still watches.
TEST(Watcher, WatchersOfTheSameFoldersStopIndependently) {
    TempDir dir;
    fs::create_directories(dir / "v/sub/deep");
    fs::create_directory_symlink(dir / "v", dir / "alias");
    auto outer = Recorder::make();
    auto inner = Recorder::make();
    auto aliased = Recorder::make();
    auto a = start(dir / "v", *outer);
    auto b = start(dir / "v/sub", *inner);
    auto c = start(dir / "alias", *aliased);
    ASSERT_TRUE(a && b && c);

    write_file(dir / "v/sub/deep/one");
    EXPECT_TRUE(outer->wait_for({dir / "v/sub/deep/one"}));
    EXPECT_TRUE(inner->wait_for({dir / "v/sub/deep/one"}));
    EXPECT_TRUE(aliased->wait_for({dir / "alias/sub/deep/one"}));

    // The outer watcher sees sub moved away and back: it drops and re-adds those watches.
    fs::rename(dir / "v/sub", dir / "sub-away");
    fs::rename(dir / "sub-away", dir / "v/sub");
    EXPECT_TRUE(outer->wait_for({dir / "v/sub"}));
    a.reset();
    write_file(dir / "v/sub/deep/two");
    write_file(dir / "v/top");
    EXPECT_TRUE(aliased->wait_for({dir / "alias/sub/deep/two", dir / "alias/top"}));
    c.reset();
    write_file(dir / "v/sub/deep/three");
    EXPECT_TRUE(inner->wait_for({dir / "v/sub/deep/three"}));
    for (const auto& path : inner->delivered()) {
        EXPECT_TRUE(path.starts_with(dir / "v/sub/")) << path;
    }
    for (const auto& path : aliased->delivered()) {
        EXPECT_TRUE(path.starts_with(dir / "alias/")) << path;
    }
}

TEST(Watcher, StartFailsOnPathsThatCannotBeWatched) {
    TempDir dir;
    write_file(dir / "file");
    struct Case {
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir / "missing", "No such file or directory"},
        {dir / "missing/below", "No such file or directory"},
        {dir / "file", "Not a directory"},
        {"", "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto recorder = Recorder::make();
        auto started = watch::Debouncer::start(c.path, kShort, recorder->handler());
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().stage, watch::StartError::Stage::Watch);
        EXPECT_EQ(started.error().message, c.message);
    }
}

TEST(Watcher, KeepsDeliveringAPathThatKeepsChanging) {
    TempDir dir;
    auto recorder = Recorder::make();
    auto watcher = start(dir.path().string(), *recorder, 200ms);
    ASSERT_TRUE(watcher);
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < until) {
        write_file(dir / "busy");
        std::this_thread::sleep_for(20ms);
    }
    // Delivered while still changing, not only once it settles (about 12 times when unloaded).
    EXPECT_GE(recorder->delivered().count(dir / "busy"), 3u);
    expect_no_duplicates_in_a_batch(*recorder);
}

TEST(Watcher, IdleWatcherNeverCallsTheHandler) {
    TempDir dir;
    write_file(dir / "f");
    auto recorder = Recorder::make();
    auto watcher = start(dir.path().string(), *recorder, 100ms);
    ASSERT_TRUE(watcher);
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(recorder->call_count(), 0);

    write_file(dir / "f");
    ASSERT_TRUE(recorder->wait_for({dir / "f"}));
    const int calls = recorder->call_count();
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(recorder->call_count(), calls);
    // Reading is no change.
    std::ifstream(dir / "f").get();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(recorder->call_count(), calls);
}

// Links are reported like files and never followed; the watched path itself may be a link.
TEST(Watcher, SymbolicLinksAreNotFollowed) {
    TempDir dir;
    TempDir target;
    fs::create_directories(dir / "vault");
    fs::create_directory_symlink(target.path(), dir / "vault/link");
    fs::create_directory_symlink(dir / "vault", dir / "alias");

    auto through_link = Recorder::make();
    auto watcher = start(dir / "alias", *through_link);
    ASSERT_TRUE(watcher);
    write_file(target / "outside");
    fs::create_directory_symlink(target.path(), dir / "vault/link2");
    write_file(dir / "vault/inside");
    // Paths keep the given prefix: the link is not resolved.
    EXPECT_TRUE(through_link->wait_for({dir / "alias/link2", dir / "alias/inside"}));
    for (const auto& path : through_link->delivered()) {
        EXPECT_EQ(path.find("outside"), std::string::npos) << path;
    }
}

TEST(Watcher, PathsKeepTheGivenPrefix) {
    TempDir dir;
    fs::create_directory(dir / "v");
    auto recorder = Recorder::make();
    // A trailing slash does not double the separator.
    auto watcher = start(dir / "v/", *recorder);
    ASSERT_TRUE(watcher);
    EXPECT_EQ(watcher->path(), dir / "v/");
    write_file(dir / "v/a");
    EXPECT_TRUE(recorder->wait_for({dir / "v/a"}));

    // A relative path is anchored at the current folder, without resolving links.
    const auto cwd = fs::current_path();
    fs::current_path(dir.path());
    auto relative = Recorder::make();
    auto second = start("v", *relative);
    fs::current_path(cwd);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->path(), dir / "v");
    write_file(dir / "v/b");
    EXPECT_TRUE(relative->wait_for({dir / "v/b"}));
}

TEST(Watcher, DescribeRendersKindMessageAndPaths) {
    watch::Error error{watch::ErrorKind::WatchLimit, "limit", {"/v/a", "/v/b"}};
    EXPECT_EQ(watch::describe(error), "WatchLimit: limit [\"/v/a\", \"/v/b\"]");
    EXPECT_EQ(watch::describe({watch::ErrorKind::QueueOverflow, "lost", {}}),
              "QueueOverflow: lost []");
}

// A real kernel queue overflow: the change watcher is set up but its thread held back while more
// events arrive than the queue holds. The overflow is delivered as an error, and the rescan
// watches and reports the folder whose creation was lost.
TEST(Watcher, QueueOverflowIsReportedAndLostFoldersAreWatched) {
    std::size_t queue_size = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> queue_size;
    ASSERT_LT(queue_size, 1'000'000u) << "queue too large to overflow in a test";

    TempDir dir;
    fs::create_directory(dir / "many");
    auto recorder = Recorder::make();
    auto queue = std::make_shared<watch::detail::SettleQueue>(kShort, recorder->handler());
    std::thread loop([queue] { queue->run(); });
    auto watcher = watch::detail::TreeWatcher::open(queue);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE((*watcher)->watch_tree(dir.path().string()));

    // One event per empty file created; then a folder whose creation event is lost.
    for (std::size_t i = 0; i < queue_size + 10; ++i) {
        std::ofstream(dir / ("many/" + std::to_string(i)));
    }
    fs::create_directories(dir / "late/deeper");
    write_file(dir / "late/deeper/inside");
    (*watcher)->start_thread();

    {
        std::unique_lock lock(recorder->mutex);
        EXPECT_TRUE(recorder->changed.wait_for(lock, kDeadline, [&] {
            return std::any_of(
                recorder->errors.begin(), recorder->errors.end(),
                [](const watch::Error& e) { return e.kind == watch::ErrorKind::QueueOverflow; });
        }));
    }
    EXPECT_TRUE(
        recorder->wait_for({dir / "late", dir / "late/deeper", dir / "late/deeper/inside"}));
    write_file(dir / "late/deeper/after");
    EXPECT_TRUE(recorder->wait_for({dir / "late/deeper/after"}));
    (*watcher)->stop();
    queue->stop();
    loop.join();
}
