// The debouncer's shared state: paths waiting to settle, errors waiting to be delivered, and the
// loop that hands them to the handler. Shared (shared_ptr) by the Debouncer, the notification
// thread and the detached loop thread, so a loop still running after stop touches live memory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "watch/debouncer.hpp"

namespace watch::detail {

class SettleQueue {
  public:
    SettleQueue(std::chrono::milliseconds timeout, Handler handler);

    // Called by the notification thread. Ignored once stopped.
    void add(std::vector<std::string> paths);
    void add_error(Error error);

    // Drops everything pending and makes run() return before starting another handler call.
    // Does not wait for a handler call in progress.
    void stop() noexcept;

    // The loop thread's body: returns after stop().
    void run() noexcept;

  private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        std::string path;
        Clock::time_point due;
    };

    // Pops every path due at `now`, in order of first report. Requires the lock.
    Batch take_due(Clock::time_point now);
    void call(std::expected<Batch, Error> item) noexcept;

    const Clock::duration timeout_;
    Handler handler_;  // used by the loop thread only

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    // First-report times grow with insertion, so the queue is ordered by due time.
    std::deque<Waiting> waiting_;
    // Views of the paths held in waiting_ (a deque keeps its elements in place while it grows at
    // the back and shrinks at the front); an entry is erased before its path leaves the queue.
    std::unordered_set<std::string_view> waiting_paths_;
    std::deque<Error> errors_;
};

}  // namespace watch::detail
