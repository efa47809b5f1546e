#include "tree_watcher.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace watch::detail {
namespace {

// Folder events only; IN_CLOSE_WRITE is left out because every write also raises IN_MODIFY,
// and a smaller event stream overflows the kernel queue later.
constexpr std::uint32_t kEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                                  IN_MOVED_TO | IN_DELETE_SELF | IN_EXCL_UNLINK | IN_ONLYDIR;
// Below the root a symbolic link is never followed, and an inode already watched (reached
// again through a bind mount, or picked up earlier by a scan) fails with EEXIST.
constexpr std::uint32_t kSubfolderMask = kEvents | IN_DONT_FOLLOW | IN_MASK_CREATE;
constexpr std::uint32_t kRootMask = kEvents | IN_MASK_CREATE;

constexpr const char* kLimitText = "inotify watch limit reached (fs.inotify.max_user_watches)";

std::string os_text(int err) {
    char buffer[256];
    // The GNU strerror_r returns the text, not always in `buffer`.
    return ::strerror_r(err, buffer, sizeof buffer);
}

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
    UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify) return std::unexpected("inotify_init1: " + os_text(errno));
    UniqueFd stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!stop) return std::unexpected("eventfd: " + os_text(errno));
    return std::unique_ptr<TreeWatcher>(
        new TreeWatcher(std::move(inotify), std::move(stop), std::move(sink)));
}

TreeWatcher::TreeWatcher(UniqueFd inotify, UniqueFd stop, std::shared_ptr<SettleQueue> sink)
    : inotify_(std::move(inotify)), stop_(std::move(stop)), sink_(std::move(sink)) {}

TreeWatcher::~TreeWatcher() {
    stop();
}

std::expected<void, std::string> TreeWatcher::watch_tree(const std::string& root) {
    root_ = root;
    std::vector<Error> errors;
    std::vector<std::string> unused;
    add_tree(root, Scan::Quiet, unused, errors);
    if (dirs_.empty()) {
        // The root itself failed; its error is the first one.
        return std::unexpected(errors.empty() ? os_text(ENOENT) : errors.front().message);
    }
    for (auto& error : errors) {
        if (error.kind == ErrorKind::WatchLimit) return std::unexpected(std::string(kLimitText));
    }
    for (auto& error : errors) sink_->add_error(std::move(error));
    return {};
}

void TreeWatcher::start_thread() {
    thread_ = std::thread([this] { run(); });
}

void TreeWatcher::stop() noexcept {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    // The eventfd counter cannot overflow on a single write; the thread only polls it.
    [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
}

TreeWatcher::Added TreeWatcher::add_one(const std::string& dir, bool is_root,
                                        std::vector<Error>& errors) {
    // The root may itself be a symbolic link to a folder: the caller named it explicitly.
    const std::uint32_t mask = is_root ? kRootMask : kSubfolderMask;
    const int wd = ::inotify_add_watch(inotify_.get(), dir.c_str(), mask);
    if (wd >= 0) {
        dirs_[wd] = dir;
        return Added::Watched;
    }
    const int err = errno;
    if (err == EEXIST) return Added::AlreadyWatched;
    if (!is_root && vanished(err)) return Added::Gone;
    if (err == ENOSPC) {
        errors.push_back({ErrorKind::WatchLimit, kLimitText, {dir}});
    } else {
        errors.push_back({ErrorKind::Io, is_root ? os_text(err) : "watch: " + os_text(err), {dir}});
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
        DIR* stream = ::opendir(dir.c_str());
        if (stream == nullptr) {
            const int err = errno;
            if (!vanished(err)) errors.push_back({ErrorKind::Io, "list: " + os_text(err), {dir}});
            continue;
        }
        while (const dirent* entry = ::readdir(stream)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            std::string path = join(dir, name);
            const bool folder = is_folder(path, entry);
            if (report) changed.push_back(path);
            if (folder) stack.push_back(std::move(path));
        }
        ::closedir(stream);
    }
}

void TreeWatcher::forget_tree(const std::string& dir) {
    const std::string prefix = join(dir, "");
    for (auto it = dirs_.begin(); it != dirs_.end();) {
        if (it->second == dir || it->second.starts_with(prefix)) {
            ::inotify_rm_watch(inotify_.get(), it->first);
            it = dirs_.erase(it);
        } else {
            ++it;
        }
    }
}

void TreeWatcher::handle_events(const char* data, std::size_t size,
                                std::vector<std::string>& changed) {
    std::vector<Error> errors;
    for (std::size_t offset = 0; offset + sizeof(inotify_event) <= size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(data + offset);
        offset += sizeof(inotify_event) + event->len;

        if (event->mask & IN_Q_OVERFLOW) {
            sink_->add_error({ErrorKind::QueueOverflow,
                              "inotify event queue overflowed; changes were lost",
                              {root_}});
            // Folders created while events were lost are not watched yet: find and report them.
            add_tree(root_, Scan::Rescan, changed, errors);
            continue;
        }
        const auto found = dirs_.find(event->wd);
        if (found == dirs_.end()) continue;  // a watch already dropped
        if (event->mask & IN_IGNORED) {
            dirs_.erase(found);
            continue;
        }
        std::string path = event->len > 0 ? join(found->second, event->name) : found->second;
        const bool folder = (event->mask & IN_ISDIR) != 0;
        if (folder && (event->mask & IN_MOVED_FROM)) forget_tree(path);
        if (folder && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
            changed.push_back(path);
            add_tree(path, Scan::Report, changed, errors);
        } else {
            changed.push_back(std::move(path));
        }
    }
    for (auto& error : errors) sink_->add_error(std::move(error));
}

void TreeWatcher::run() noexcept {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            sink_->add_error({ErrorKind::Io, "poll: " + os_text(errno), {root_}});
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            sink_->add_error({ErrorKind::Io, "inotify descriptor failed", {root_}});
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) continue;
        const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            sink_->add_error({ErrorKind::Io, "read: " + os_text(errno), {root_}});
            return;
        }
        std::vector<std::string> changed;
        handle_events(buffer, static_cast<std::size_t>(got), changed);
        sink_->add(std::move(changed));
    }
}

}  // namespace watch::detail
