#include "runtime.hpp"

#include <pthread.h>

#include <exception>
#include <string>
#include <thread>

#include "casement/log.hpp"

namespace casement::detail {

Runtime::Runtime(std::size_t max_workers) : max_workers_(max_workers ? max_workers : 1) {}

Runtime::~Runtime() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    queue_.clear();
    wake_.notify_all();
    // Workers hold no pointer into the runtime once they leave `work`; wait for that. A worker
    // blocked in a long task keeps the destructor waiting, as any owner of a thread would.
    all_done_.wait(lock, [this] { return running_threads_ == 0; });
}

void Runtime::spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (stopping_ || !task) return;
    queue_.push_back(std::move(task));
    if (idle_ >= queue_.size() || workers_ >= max_workers_) {
        wake_.notify_one();
        return;
    }
    ++workers_;
    ++running_threads_;
    const std::size_t number = workers_;
    try {
        std::thread([this, number] {
            const std::string name = "casement-rt-" + std::to_string(number);
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            work();
        }).detach();
    } catch (const std::system_error&) {
        --workers_;
        --running_threads_;
        wake_.notify_one();  // an existing worker takes the task later
    }
}

std::size_t Runtime::workers() const {
    std::lock_guard lock(mutex_);
    return workers_;
}

void Runtime::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (stopping_) break;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            log::error(log::kFrameworkTarget, "runtime: a task failed: {}", e.what());
        } catch (...) {
            log::error(log::kFrameworkTarget, "runtime: a task failed");
        }
        task = nullptr;  // destroy captures outside the lock
        lock.lock();
    }
    --running_threads_;
    all_done_.notify_all();
}

}  // namespace casement::detail
