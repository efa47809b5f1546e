#include "watch.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include <casement/log.hpp>
#include <sys/error.hpp>
#include <watch/debouncer.hpp>

#include "hash.hpp"
#include "logging.hpp"
#include "utf8.hpp"
#include "uuid.hpp"
#include "vaults.hpp"

namespace tolvane {

namespace {

constexpr std::chrono::milliseconds kDebounceTimeout{500};
constexpr std::string_view kWatchEvent = "tolvane_fs:watch_event";
constexpr std::string_view kPoisoned = "lock: poisoned lock: another task failed inside";

bool starts_with_folder(std::string_view rel, std::string_view folder) {
    return rel == folder ||
           (rel.starts_with(folder) && rel.size() > folder.size() && rel[folder.size()] == '/');
}

// A vault path that names no folder keeps the refusal that the change watcher gives it
// ("watch start: No such file or directory", "watch start: Not a directory"); every other
// refusal of the vault checks is the one the other vault commands give.
TolvaneError refusal_of_start(const std::string& vault_path, TolvaneError refusal) {
    if (refusal.kind() != TolvaneError::Kind::InvalidPath ||
        refusal.message() != "vault_path: not a directory" ||
        vault_path.find('\0') != std::string::npos) {
        return refusal;
    }
    struct stat metadata {};
    const int error = ::stat(vault_path.c_str(), &metadata) != 0 ? errno : ENOTDIR;
    return TolvaneError::watcher("watch start: " + sys::errno_text(error));
}

}  // namespace

std::optional<std::string> relative_by_components(std::string_view path, std::string_view root) {
    // Both in the cache's component form: one "/" between components, no empty or "." ones.
    std::string normal_path = normalise_cache_root(path);
    const std::string normal_root = normalise_cache_root(root);
    if (normal_path == normal_root) return std::string();
    if (!normal_path.starts_with(normal_root)) return std::nullopt;
    if (normal_root.ends_with('/')) return normal_path.substr(normal_root.size());  // "/"
    if (normal_path[normal_root.size()] != '/') return std::nullopt;
    return normal_path.substr(normal_root.size() + 1);
}

bool skipped_by_watch_rules(std::string_view rel) {
    return starts_with_folder(rel, ".git") || starts_with_folder(rel, ".obsidian") ||
           rel == ".DS_Store" || rel.find("/.DS_Store") != std::string_view::npos ||
           starts_with_folder(rel, "node_modules") || rel.ends_with(".swp");
}

std::optional<WatchEvent> watch_event_for(const std::string& watcher_id,
                                          std::string_view watched_path, const std::string& path) {
    auto rel = relative_by_components(path, watched_path);
    if (!rel) {
        casement::log::warn(kLogTarget, "watcher: event path {} not under vault root {}",
                            casement::log::Quoted{path}, casement::log::Quoted{watched_path});
        return std::nullopt;
    }
    if (rel->empty() || check_utf8(*rel) || skipped_by_watch_rules(*rel)) return std::nullopt;

    WatchEvent event{watcher_id, "delete", std::move(*rel), 0, std::nullopt};
    struct stat metadata;
    if (::stat(path.c_str(), &metadata) == 0) {
        event.kind = "change";
        event.mtime_ms = ::stat(path.c_str(), &metadata) == 0 ? mtime_ms(metadata) : 0;
    }
    hash_cache_invalidate(watched_path, event.rel_path);
    return event;
}

class RunningWatcher {
  public:
    explicit RunningWatcher(std::unique_ptr<watch::Debouncer> debouncer)
        : debouncer_(std::move(debouncer)) {}

  private:
    std::unique_ptr<watch::Debouncer> debouncer_;  // dropping it stops the watcher
};

namespace {

// Adds `running` under `id`; false when memory ran out (the registry could not grow).
bool add_watcher(WatcherRegistry& registry, const std::string& id,
                 std::unique_ptr<RunningWatcher> running) noexcept {
    try {
        // A replaced entry's watcher is stopped here, under the registry's lock.
        registry.watchers.insert_or_assign(id, std::move(running));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

WatcherRegistry::WatcherRegistry() = default;
WatcherRegistry::~WatcherRegistry() = default;
WatcherRegistry::WatcherRegistry(WatcherRegistry&& other) noexcept
    : poisoned(other.poisoned), watchers(std::move(other.watchers)) {}

Result<WatchStartResult> watch_start(const casement::AppHandle& app, const WatchStartArgs& args,
                                     WatcherRegistry& registry) {
    // The same checks as every vault command; the watcher still watches the path as sent.
    if (auto root = validate_chosen_vault(args.vault_path); !root) {
        return fail(refusal_of_start(args.vault_path, std::move(root.error())));
    }
    std::string id = random_uuid_hex();
    // `ignorePatterns` is accepted and not applied: the skip rules are fixed.
    auto handler = [app, watched = args.vault_path,
                    id](std::expected<watch::Batch, watch::Error> outcome) {
        if (!outcome) {
            casement::log::warn(kLogTarget, "watcher: debouncer error: {}",
                                watch::describe(outcome.error()));
            return;
        }
        for (const auto& path : *outcome) {
            if (auto event = watch_event_for(id, watched, path))
                app.emit(kWatchEvent, encode(*event));
        }
    };
    auto debouncer = watch::Debouncer::start(args.vault_path, kDebounceTimeout, std::move(handler));
    if (!debouncer) {
        const auto& e = debouncer.error();
        const char* prefix =
            e.stage == watch::StartError::Stage::Init ? "debouncer init: " : "watch start: ";
        return fail(TolvaneError::watcher(prefix + e.message));
    }
    auto running = std::make_unique<RunningWatcher>(std::move(*debouncer));

    std::unique_lock lock(registry.mutex);
    if (registry.poisoned) {
        lock.unlock();
        running.reset();
        return fail(TolvaneError::other(std::string(kPoisoned)));
    }
    if (!add_watcher(registry, id, std::move(running))) {
        // A failure while the lock is held leaves the registry unusable, for this call too.
        registry.poisoned = true;
        return fail(TolvaneError::other(std::string(kPoisoned)));
    }
    return WatchStartResult{std::move(id)};
}

Result<void> watch_stop(const WatchStopArgs& args, WatcherRegistry& registry) {
    std::lock_guard lock(registry.mutex);
    if (registry.poisoned) return fail(TolvaneError::other(std::string(kPoisoned)));
    // Erasing stops the watcher while the lock is held; an unknown id is no error.
    registry.watchers.erase(args.watcher_id);
    return {};
}

}  // namespace tolvane
