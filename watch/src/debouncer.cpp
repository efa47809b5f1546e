/*
 * Implements the Debouncer and the one-line error text. start() gathers the absolute path, a
 * shared SettleQueue that owns the handler, and a TreeWatcher fed into that queue. It watches the
 * whole tree before any thread runs, then starts a detached loop thread on the queue, and after
 * that the watcher's thread. stop() takes them down in that same order, queue first and then
 * watcher, under a mutex. Because it nulls both members, later calls do nothing.
 */
#include "watch/debouncer.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "settle_queue.hpp"
#include "tree_watcher.hpp"

namespace watch {

namespace {

const char* kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::QueueOverflow:
            return "QueueOverflow";
        case ErrorKind::WatchLimit:
            return "WatchLimit";
        case ErrorKind::Io:
            return "Io";
    }
    // Reached only for a value outside the enumerators, since every listed kind returns above.
    return "Unknown";
}

// Relative paths are anchored at the current folder, lexically: no link is resolved.
std::string absolute_path(const std::string& path) {
    // An empty path is returned as given; if std::filesystem::absolute fails, the original path is
    // kept too.
    if (path.starts_with('/') || path.empty()) return path;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.string();
}

}  // namespace

std::string describe(const Error& error) {
    std::string text = kind_name(error.kind);
    text += ": ";
    text += error.message;
    text += " [";
    for (std::size_t i = 0; i < error.paths.size(); ++i) {
        if (i > 0) text += ", ";
        text += '"';
        text += error.paths[i];
        text += '"';
    }
    text += ']';
    return text;
}

struct Debouncer::Parts {
    std::mutex stopping;  // serialises stop() calls from several threads
    std::string path;
    std::shared_ptr<detail::SettleQueue> queue;
    std::unique_ptr<detail::TreeWatcher> watcher;
};

Debouncer::Debouncer(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

Debouncer::~Debouncer() {
    stop();
}

const std::string& Debouncer::path() const noexcept {
    return parts_->path;
}

std::expected<std::unique_ptr<Debouncer>, StartError> Debouncer::start(
    const std::string& path, std::chrono::milliseconds timeout, Handler handler) {
    using Stage = StartError::Stage;
    try {
        auto parts = std::make_unique<Parts>();
        parts->path = absolute_path(path);
        parts->queue = std::make_shared<detail::SettleQueue>(timeout, std::move(handler));

        auto watcher = detail::TreeWatcher::open(parts->queue);
        if (!watcher) return std::unexpected(StartError{Stage::Init, watcher.error()});
        parts->watcher = std::move(*watcher);

        if (auto watched = parts->watcher->watch_tree(parts->path); !watched) {
            return std::unexpected(StartError{Stage::Watch, watched.error()});
        }

        // The loop thread is detached: it holds the queue, so it may outlive the Debouncer.
        std::thread([queue = parts->queue] { queue->run(); }).detach();
        // If the watcher's thread cannot start, the already detached loop thread is told to stop
        // before the exception becomes a Stage::Init error below.
        try {
            parts->watcher->start_thread();
        } catch (...) {
            parts->queue->stop();
            throw;
        }
        // Uses new rather than std::make_unique because the constructor is private.
        return std::unique_ptr<Debouncer>(new Debouncer(std::move(parts)));
    } catch (const std::exception& e) {
        return std::unexpected(StartError{Stage::Init, e.what()});
    } catch (...) {
        return std::unexpected(StartError{Stage::Init, "unknown failure"});
    }
}

void Debouncer::stop() noexcept {
    std::lock_guard lock(parts_->stopping);
    if (parts_->queue) {
        parts_->queue->stop();
    }
    if (parts_->watcher) {
        parts_->watcher->stop();
        parts_->watcher.reset();
    }
    // Releases this object's share only; the loop thread's copy keeps the queue, and with it the
    // handler, alive until that thread ends.
    parts_->queue.reset();
}

}  // namespace watch
