// The async runtime: a small pool of worker threads that grows on demand. A task that blocks
// (a dialog waiting for the user) holds one worker; while every worker is busy and tasks wait,
// another worker is started, up to a cap.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace casement::detail {

class Runtime {
  public:
    explicit Runtime(std::size_t max_workers = 32);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    // Stops the workers after their current task; queued tasks that did not start are dropped.
    ~Runtime();

    // Queues `task`; safe from any thread. An exception from a task is reported on standard
    // error and does not end the worker.
    void spawn(std::function<void()> task);

    std::size_t workers() const;

  private:
    void work();

    const std::size_t max_workers_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_done_;
    std::deque<std::function<void()>> queue_;
    std::size_t workers_ = 0, idle_ = 0, running_threads_ = 0;
    bool stopping_ = false;
};

}  // namespace casement::detail
