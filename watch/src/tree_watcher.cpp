#include "tree_watcher.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include <sys/descriptor.hpp>
#include <sys/error.hpp>
#include <sys/try.hpp>

namespace watch::detail {
namespace {

// Folder events only; IN_CLOSE_WRITE is left out because every write also raises IN_MODIFY,
// and a smaller event stream overflows the kernel queue later.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;
// Below the root a symbolic link is never followed. An inode that this watcher already watches
// (reached again through a bind mount, or picked up earlier by a scan) gives back a descriptor
// it already holds.
constexpr std::uint32_t kSubfolderMask = kEvents | IN_DONT_FOLLOW;
constexpr std::uint32_t kRootMask = kEvents;

constexpr const char* kLimitText = "inotify watch limit reached (fs.inotify.max_user_watches)";

std::string join(const std::string& dir, const char* name) {
    std::string path = dir;
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

bool is_folder(const std::string& path, const dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN) return false;
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool vanished(int err) {
    return err == ENOENT || err == ENOTDIR || err == ELOOP;
}

}  // namespace

std::expected<std::unique_ptr<TreeWatcher>, std::string> TreeWatcher::open(
    std::shared_ptr<SettleQueue> sink) {
    auto hub = TRY(InotifyHub::shared());
    return std::unique_ptr<TreeWatcher>(new TreeWatcher(std::move(hub), std::move(sink)));
}

TreeWatcher::TreeWatcher(std::shared_ptr<InotifyHub> hub, std::shared_ptr<SettleQueue> sink)
    : hub_(std::move(hub)), sink_(std::move(sink)) {}

TreeWatcher::~TreeWatcher() {
    stop();
}

std::expected<void, std::string> TreeWatcher::watch_tree(const std::string& root) {
    std::lock_guard lock(hub_->mutex());
    root_ = root;
    hub_->subscribe(this);
    std::vector<Error> errors;
    std::vector<std::string> unused;
    add_tree(root, Scan::Quiet, unused, errors);
    std::optional<std::string> failure;
    if (dirs_.empty()) {
        // The root itself failed; its error is the first one.
        failure = errors.empty() ? sys::errno_text(ENOENT) : errors.front().message;
    }
    for (auto& error : errors) {
        if (!failure && error.kind == ErrorKind::WatchLimit) failure = kLimitText;
    }
    if (failure) {
        for (const auto& [wd, dir] : dirs_) hub_->remove_watch(this, wd);
        dirs_.clear();
        hub_->unsubscribe(this);
        return std::unexpected(std::move(*failure));
    }
    for (auto& error : errors) sink_->add_error(std::move(error));
    return {};
}

void TreeWatcher::start_thread() {
    std::lock_guard lock(hub_->mutex());
    hub_->start_thread();
}

void TreeWatcher::stop() noexcept {
    if (!hub_) return;
    {
        std::lock_guard lock(hub_->mutex());
        for (const auto& [wd, dir] : dirs_) hub_->remove_watch(this, wd);
        dirs_.clear();
        hub_->unsubscribe(this);
    }
    // The last watcher to let go ends the thread and closes the instance, outside the lock.
    hub_.reset();
}

TreeWatcher::Added TreeWatcher::add_one(const std::string& dir, bool is_root,
                                        std::vector<Error>& errors) {
    // The root may itself be a symbolic link to a folder: the caller named it explicitly.
    const std::uint32_t mask = is_root ? kRootMask : kSubfolderMask;
    const int wd = hub_->add_watch(this, dir, mask);
    if (wd >= 0) return dirs_.emplace(wd, dir).second ? Added::Watched : Added::AlreadyWatched;
    const int err = errno;
    if (!is_root && vanished(err)) return Added::Gone;
    if (err == ENOSPC) {
        errors.push_back({ErrorKind::WatchLimit, kLimitText, {dir}});
    } else {
        errors.push_back({ErrorKind::Io,
                          is_root ? sys::errno_text(err) : "watch: " + sys::errno_text(err),
                          {dir}});
    }
    return Added::Failed;
}

void TreeWatcher::add_tree(const std::string& top, Scan scan, std::vector<std::string>& changed,
                           std::vector<Error>& errors) {
    std::vector<std::string> stack{top};
    bool limit_reached = false;
    while (!stack.empty()) {
        std::string dir = std::move(stack.back());
        stack.pop_back();
        if (limit_reached) break;  // every further folder would fail the same way
        // Watch before listing: an entry made after the watch raises an event, one made before
        // it is listed; both is harmless, the settle queue merges the two.
        bool report = false;
        switch (add_one(dir, dir == root_, errors)) {
            case Added::Watched:
                report = scan != Scan::Quiet;
                // A rescan may find a new folder inside one already watched, whose listing
                // does not report it.
                if (scan == Scan::Rescan && dir != top) changed.push_back(dir);
                break;
            case Added::AlreadyWatched:
                // Already scanned when it was first watched; only a rescan looks below it.
                if (scan != Scan::Rescan) continue;
                break;
            case Added::Gone:
                continue;
            case Added::Failed:
                limit_reached = errors.back().kind == ErrorKind::WatchLimit;
                continue;
        }
        auto stream = sys::Dir::open(dir.c_str());
        if (!stream) {
            const int err = stream.error().code;
            if (!vanished(err))
                errors.push_back({ErrorKind::Io, "list: " + sys::errno_text(err), {dir}});
            continue;
        }
        // A folder that fails part way is listed as far as it went.
        while (const dirent* entry = stream->next().value_or(nullptr)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            std::string path = join(dir, name);
            const bool folder = is_folder(path, entry);
            if (report) changed.push_back(path);
            if (folder) stack.push_back(std::move(path));
        }
    }
}

void TreeWatcher::forget_tree(const std::string& dir) {
    const std::string prefix = join(dir, "");
    for (auto it = dirs_.begin(); it != dirs_.end();) {
        if (it->second == dir || it->second.starts_with(prefix)) {
            hub_->remove_watch(this, it->first);
            it = dirs_.erase(it);
        } else {
            ++it;
        }
    }
}

void TreeWatcher::on_event(const inotify_event& event) {
    const auto found = dirs_.find(event.wd);
    if (found == dirs_.end()) return;  // a watch already dropped
    if (event.mask & IN_IGNORED) {
        dirs_.erase(found);
        return;
    }
    std::string path = event.len > 0 ? join(found->second, event.name) : found->second;
    const bool folder = (event.mask & IN_ISDIR) != 0;
    if (folder && (event.mask & IN_MOVED_FROM)) forget_tree(path);
    if (folder && (event.mask & (IN_CREATE | IN_MOVED_TO))) {
        changed_.push_back(path);
        add_tree(path, Scan::Report, changed_, errors_);
    } else {
        changed_.push_back(std::move(path));
    }
}

void TreeWatcher::on_overflow() {
    sink_->add_error(
        {ErrorKind::QueueOverflow, "inotify event queue overflowed; changes were lost", {root_}});
    // Folders created while events were lost are not watched yet: find and report them.
    add_tree(root_, Scan::Rescan, changed_, errors_);
}

void TreeWatcher::on_failure(const std::string& message) {
    sink_->add_error({ErrorKind::Io, message, {root_}});
}

void TreeWatcher::flush() {
    for (auto& error : errors_) sink_->add_error(std::move(error));
    errors_.clear();
    if (!changed_.empty()) sink_->add(std::exchange(changed_, {}));
}

}  // namespace watch::detail
