/*
 * Implements the process-wide inotify hub. shared() returns the hub that is still alive, or builds
 * a new one when none exists or the last one failed. Subscribers register and take holds on watch
 * descriptors under the hub's mutex. start_thread() launches run(), which polls the inotify
 * descriptor together with an eventfd and dispatches each read's events with the mutex held. The
 * destructor writes the eventfd to end run(). A failure marks the hub failed and tells every
 * subscriber, so the next shared() opens a fresh instance.
 */
#include "inotify_hub.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/error.hpp>

namespace watch::detail {
namespace {

// Never destroyed: a watcher may be stopped while the process exits.
std::mutex& current_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::weak_ptr<InotifyHub>& current() {
    static auto* hub = new std::weak_ptr<InotifyHub>;
    return *hub;
}

}  // namespace

std::expected<std::shared_ptr<InotifyHub>, std::string> InotifyHub::shared() {
    std::lock_guard lock(current_mutex());
    // The weak_ptr keeps a hub alive only while some caller holds it. A failed hub is replaced
    // here, but it goes on existing for whoever still holds it.
    if (auto hub = current().lock(); hub && !hub->failed_) return hub;
    sys::FileDescriptor inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!inotify) return std::unexpected("inotify_init1: " + sys::errno_text(errno));
    sys::FileDescriptor stop(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!stop) return std::unexpected("eventfd: " + sys::errno_text(errno));
    std::shared_ptr<InotifyHub> hub(new InotifyHub(std::move(inotify), std::move(stop)));
    current() = hub;
    return hub;
}

InotifyHub::InotifyHub(sys::FileDescriptor inotify, sys::FileDescriptor stop)
    : inotify_(std::move(inotify)), stop_(std::move(stop)) {}

InotifyHub::~InotifyHub() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        // The eventfd counter cannot overflow on a single write; the thread only polls it.
        [[maybe_unused]] auto written = ::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
}

void InotifyHub::subscribe(Subscriber* who) {
    subscribers_.push_back(who);
}

void InotifyHub::unsubscribe(Subscriber* who) {
    std::erase(subscribers_, who);
}

int InotifyHub::add_watch(Subscriber* who, const std::string& path, std::uint32_t mask) {
    // Without IN_MASK_ADD the mask replaces the watch's mask; every subscriber asks for the same
    // events, so a second holder changes nothing for the first.
    const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), mask);
    if (wd < 0) return wd;
    auto& holders = holders_[wd];
    // A repeated add by the same subscriber records one hold. For example, A adds /x twice, giving
    // [A]; B adds /x, giving [A,B]; A removes, giving [B]; B's removal then calls
    // inotify_rm_watch.
    if (std::find(holders.begin(), holders.end(), who) == holders.end()) holders.push_back(who);
    return wd;
}

void InotifyHub::remove_watch(Subscriber* who, int wd) {
    const auto found = holders_.find(wd);
    if (found == holders_.end()) return;
    std::erase(found->second, who);
    if (found->second.empty()) {
        ::inotify_rm_watch(inotify_.get(), wd);
        holders_.erase(found);
    }
}

void InotifyHub::start_thread() {
    if (thread_.joinable() || failed_) return;
    thread_ = std::thread([this] { run(); });
}

void InotifyHub::dispatch(const char* data, std::size_t size) {
    // Each record is a header plus len name bytes, so a record with len 16 advances the offset by
    // sizeof(inotify_event)+16. The condition stops before reading a partial header.
    for (std::size_t offset = 0; offset + sizeof(inotify_event) <= size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(data + offset);
        offset += sizeof(inotify_event) + event->len;

        if (event->mask & IN_Q_OVERFLOW) {
            // Copies: a subscriber's handling may change the lists.
            const std::vector<Subscriber*> everyone = subscribers_;
            for (Subscriber* who : everyone) who->on_overflow();
            continue;
        }
        const auto found = holders_.find(event->wd);
        if (found == holders_.end()) continue;  // every hold was let go already
        const std::vector<Subscriber*> holders = found->second;
        // The entry is erased before holders are called, so a holder's remove_watch finds nothing
        // and never calls inotify_rm_watch on a descriptor the kernel has already dropped.
        if (event->mask & IN_IGNORED) holders_.erase(found);  // the kernel dropped the watch
        for (Subscriber* who : holders) who->on_event(*event);
    }
    // flush reaches every subscriber, including those that got no events from this read.
    const std::vector<Subscriber*> everyone = subscribers_;
    for (Subscriber* who : everyone) who->flush();
}

void InotifyHub::fail(const std::string& message) {
    std::lock_guard lock(mutex_);
    failed_ = true;
    const std::vector<Subscriber*> everyone = subscribers_;
    for (Subscriber* who : everyone) who->on_failure(message);
}

void InotifyHub::run() noexcept {
    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return fail("poll: " + sys::errno_text(errno));
        }
        // Stop is checked before inotify input, so events still pending at shutdown are never
        // dispatched.
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
            return fail("inotify descriptor failed");
        }
        if ((fds[0].revents & POLLIN) == 0) continue;
        const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        if (got < 0) {
            // The descriptor is nonblocking, so a wakeup with nothing to read gives EAGAIN and
            // goes back to poll.
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail("read: " + sys::errno_text(errno));
        }
        // The lock is taken only after the read, so subscribers are never held off while the
        // thread blocks in poll or read.
        std::lock_guard lock(mutex_);
        dispatch(buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace watch::detail
