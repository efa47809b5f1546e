#include "settle_queue.hpp"

#include <algorithm>
#include <utility>

namespace watch::detail {

SettleQueue::SettleQueue(std::chrono::milliseconds timeout, Handler handler)
    : timeout_(std::max(timeout, std::chrono::milliseconds(1))), handler_(std::move(handler)) {}

void SettleQueue::add(std::vector<std::string> paths) {
    if (paths.empty()) return;
    const auto due = Clock::now() + timeout_;
    bool was_empty = false;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        was_empty = waiting_.empty();
        for (auto& path : paths) {
            // A path already waiting stays in its window: merged, not postponed.
            if (waiting_paths_.contains(path)) continue;
            waiting_.push_back({std::move(path), due});
            waiting_paths_.insert(waiting_.back().path);
        }
    }
    // Only a queue that was empty changes what the loop sleeps until.
    if (was_empty) wake_.notify_one();
}

void SettleQueue::add_error(Error error) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        errors_.push_back(std::move(error));
    }
    wake_.notify_one();
}

void SettleQueue::stop() noexcept {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        waiting_.clear();
        waiting_paths_.clear();
        errors_.clear();
    }
    wake_.notify_one();
}

Batch SettleQueue::take_due(Clock::time_point now) {
    Batch batch;
    while (!waiting_.empty() && waiting_.front().due <= now) {
        waiting_paths_.erase(waiting_.front().path);
        batch.push_back(std::move(waiting_.front().path));
        waiting_.pop_front();
    }
    return batch;
}

void SettleQueue::call(std::expected<Batch, Error> item) noexcept {
    try {
        handler_(std::move(item));
    } catch (...) {  // NOLINT(bugprone-empty-catch): the watcher outlives its handler
        // The handler must not throw; if it does, the watcher keeps running regardless.
    }
}

void SettleQueue::run() noexcept {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
        if (!errors_.empty()) {
            Error error = std::move(errors_.front());
            errors_.pop_front();
            lock.unlock();
            call(std::unexpected(std::move(error)));
            lock.lock();
            continue;
        }
        if (waiting_.empty()) {
            // Idle: sleep until a report or the stop, with no timeout.
            wake_.wait(lock);
            continue;
        }
        const auto now = Clock::now();
        // A copy: the queue may be cleared while the loop sleeps.
        const Clock::time_point next_due = waiting_.front().due;
        if (next_due > now) {
            wake_.wait_until(lock, next_due);
            continue;
        }
        Batch batch = take_due(now);
        lock.unlock();
        call(std::move(batch));
        lock.lock();
    }
}

}  // namespace watch::detail
