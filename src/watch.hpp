// Vault watching: the registry of running watchers and the two watch commands.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <casement/app.hpp>

#include "error.hpp"
#include "records.hpp"

namespace tolvane {

class RunningWatcher;  // a debounced recursive watcher and its event handler

// Managed state: watcher id -> running watcher. Used by the two watch commands only, on the
// main thread. Dropping an entry stops its watcher.
struct WatcherRegistry {
    std::mutex mutex;
    bool poisoned = false;  // set when a thread failed while holding the mutex
    std::map<std::string, std::unique_ptr<RunningWatcher>> watchers;

    WatcherRegistry();
    ~WatcherRegistry();
    WatcherRegistry(WatcherRegistry&&) noexcept;
};

Result<WatchStartResult> watch_start(const casement::AppHandle& app, const WatchStartArgs& args,
                                     WatcherRegistry& registry);
Result<void> watch_stop(const WatchStopArgs& args, WatcherRegistry& registry);

}  // namespace tolvane
