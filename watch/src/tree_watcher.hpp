// The change watcher: one inotify instance watching a folder and every folder below it, and the
// change-notification thread that reads its events and forwards changed paths to a SettleQueue.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "settle_queue.hpp"
#include "unique_fd.hpp"
#include "watch/debouncer.hpp"

namespace watch::detail {

class TreeWatcher {
  public:
    // Opens the inotify instance and the stop eventfd.
    static std::expected<std::unique_ptr<TreeWatcher>, std::string> open(
        std::shared_ptr<SettleQueue> sink);

    TreeWatcher(const TreeWatcher&) = delete;
    TreeWatcher& operator=(const TreeWatcher&) = delete;
    ~TreeWatcher();  // stops and joins

    // Watches `root` and every folder below it, before the thread runs. Fails when `root` itself
    // cannot be watched or the watch limit is reached; other failures below `root` go to the
    // sink as errors.
    std::expected<void, std::string> watch_tree(const std::string& root);

    // Starts the change-notification thread (it may throw std::system_error).
    void start_thread();

    // Wakes the thread through the eventfd and joins it. Idempotent.
    void stop() noexcept;

  private:
    enum class Scan {
        Quiet,   // the initial walk: nothing is reported
        Report,  // a folder created or moved in: it and everything below it are reported
        Rescan,  // after an overflow: walk the whole tree, report only folders not yet watched
    };
    enum class Added { Watched, AlreadyWatched, Gone, Failed };

    TreeWatcher(UniqueFd inotify, UniqueFd stop, std::shared_ptr<SettleQueue> sink);

    void run() noexcept;
    void handle_events(const char* data, std::size_t size, std::vector<std::string>& changed);
    // Watches `dir` and the folders below it; appends reported paths to `changed` and failures
    // to `errors`.
    void add_tree(const std::string& dir, Scan scan, std::vector<std::string>& changed,
                  std::vector<Error>& errors);
    Added add_one(const std::string& dir, bool is_root, std::vector<Error>& errors);
    // Drops the watches of `dir` and every folder below it (a folder moved away).
    void forget_tree(const std::string& dir);

    UniqueFd inotify_;
    UniqueFd stop_;
    std::shared_ptr<SettleQueue> sink_;
    std::string root_;
    std::unordered_map<int, std::string> dirs_;  // watch descriptor -> folder path
    std::thread thread_;
};

}  // namespace watch::detail
