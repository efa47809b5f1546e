// Vault watching: the registry of running watchers and the two watch commands.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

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

// The pieces of the watch event handler, exposed for tests.

// `path` with the components of `root` removed from its front, joined by "/"; nothing when
// `path` does not begin with them. Repeated and trailing separators and "." components do not
// count.
std::optional<std::string> relative_by_components(std::string_view path, std::string_view root);
// Whether a relative path is left out of watch events (git folder, settings folder, node
// packages at the top; folder metadata files and swap files anywhere).
bool skipped_by_watch_rules(std::string_view rel);
// The event for one changed path, or nothing when it is skipped (logged when it lies outside the
// watched path). Drops the path's hash-cache entry.
std::optional<WatchEvent> watch_event_for(const std::string& watcher_id,
                                          std::string_view watched_path, const std::string& path);

}  // namespace tolvane
