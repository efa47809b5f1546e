// The change watcher: a folder and every folder below it watched through the process's shared
// inotify instance (see inotify_hub.hpp), whose change-notification thread forwards the changed
// paths to a SettleQueue.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "inotify_hub.hpp"
#include "settle_queue.hpp"
#include "watch/debouncer.hpp"

namespace watch::detail {

class TreeWatcher : private InotifyHub::Subscriber {
  public:
    // Joins the process's inotify instance (opening it when there is none).
    [[nodiscard]] static std::expected<std::unique_ptr<TreeWatcher>, std::string> open(
        std::shared_ptr<SettleQueue> sink);

    TreeWatcher(const TreeWatcher&) = delete;
    TreeWatcher& operator=(const TreeWatcher&) = delete;
    ~TreeWatcher() override;  // stops

    // Watches `root` and every folder below it. Fails when `root` itself cannot be watched or
    // the watch limit is reached; other failures below `root` go to the sink as errors. Events
    // reach the sink once the change-notification thread runs.
    [[nodiscard]] std::expected<void, std::string> watch_tree(const std::string& root);

    // Lets the change-notification thread run, when it does not yet (it may throw
    // std::system_error).
    void start_thread();

    // Drops this watcher's watches; once it returns, nothing more reaches the sink from here.
    // Idempotent.
    void stop() noexcept;

  private:
    enum class Scan {
        Quiet,   // the initial walk: nothing is reported
        Report,  // a folder created or moved in: it and everything below it are reported
        Rescan,  // after an overflow: walk the whole tree, report only folders not yet watched
    };
    enum class Added { Watched, AlreadyWatched, Gone, Failed };

    explicit TreeWatcher(std::shared_ptr<InotifyHub> hub, std::shared_ptr<SettleQueue> sink);

    // InotifyHub::Subscriber, all called with the hub's lock held.
    void on_event(const inotify_event& event) override;
    void on_overflow() override;
    void on_failure(const std::string& message) override;
    void flush() override;

    // Watches `dir` and the folders below it; appends reported paths to `changed` and failures
    // to `errors`.
    void add_tree(const std::string& dir, Scan scan, std::vector<std::string>& changed,
                  std::vector<Error>& errors);
    Added add_one(const std::string& dir, bool is_root, std::vector<Error>& errors);
    // Drops the watches of `dir` and every folder below it (a folder moved away).
    void forget_tree(const std::string& dir);

    std::shared_ptr<InotifyHub> hub_;  // null once stopped
    std::shared_ptr<SettleQueue> sink_;
    std::string root_;
    std::unordered_map<int, std::string> dirs_;  // watch descriptor -> folder path
    // What the events of the current read produced, handed on by flush().
    std::vector<std::string> changed_;
    std::vector<Error> errors_;
};

}  // namespace watch::detail
