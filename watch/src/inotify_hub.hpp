// One inotify instance, and one change-notification thread reading it, shared by every change
// watcher of the process.
//
// The kernel limits inotify instances per user across all of the user's programs
// (fs.inotify.max_user_instances, 128 by default): with an instance per watcher, a program that
// starts many watchers would leave the user's other programs unable to watch anything. Watches
// (fs.inotify.max_user_watches) are shared too: two watchers of one folder hold one kernel watch.
//
// Within an instance a watch descriptor stands for an inode, so two watchers of the same folder
// get the same descriptor. The hub records which subscribers hold each descriptor, hands each
// event to every holder, and removes the kernel's watch when the last holder lets go of it.
//
// Locking: one mutex guards the hub and the state of every subscriber. The thread holds it while
// it hands out the events of one read; a subscriber's own calls into the hub (and into its own
// state from other threads) hold it as well, so once a subscriber has unsubscribed under the lock
// no event reaches it any more.
#pragma once

#include <sys/inotify.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/descriptor.hpp>

namespace watch::detail {

class InotifyHub {
  public:
    // Called on the hub's thread with the hub's lock held. A subscriber may add and remove its
    // own watches from these calls; it must not block for long (every watcher waits).
    class Subscriber {
      public:
        virtual ~Subscriber() = default;
        // An event of a descriptor this subscriber holds (IN_IGNORED included: the holds on
        // that descriptor are gone).
        virtual void on_event(const inotify_event& event) = 0;
        // The kernel's queue overflowed: events of any descriptor may have been lost.
        virtual void on_overflow() = 0;
        // The thread ends on an error: no further events will come.
        virtual void on_failure(const std::string& message) = 0;
        // The end of one read's events: hand on what they produced.
        virtual void flush() = 0;
    };

    // The process's hub: the existing one, or a new one (with its inotify instance) when there is
    // none or its thread ended on an error. Fails with "inotify_init1: <error>" or "eventfd: ...".
    [[nodiscard]] static std::expected<std::shared_ptr<InotifyHub>, std::string> shared();

    InotifyHub(const InotifyHub&) = delete;
    InotifyHub& operator=(const InotifyHub&) = delete;
    // Stops and joins the thread, then closes the instance. Must not run with the lock held.
    ~InotifyHub();

    std::mutex& mutex() { return mutex_; }

    // The calls below require the lock.
    void subscribe(Subscriber* who);
    // Ends the subscription; the subscriber has removed its watches first.
    void unsubscribe(Subscriber* who);
    // inotify_add_watch on behalf of `who`: the descriptor, or -1 with errno set.
    int add_watch(Subscriber* who, const std::string& path, std::uint32_t mask);
    // Lets go of `who`'s hold on `wd`; the last hold removes the kernel's watch.
    void remove_watch(Subscriber* who, int wd);
    // Starts the thread unless it runs or has ended (may throw std::system_error). Events wait in
    // the kernel's queue until it runs.
    void start_thread();

  private:
    InotifyHub(sys::FileDescriptor inotify, sys::FileDescriptor stop);

    void run() noexcept;
    void dispatch(const char* data, std::size_t size);
    void fail(const std::string& message);

    sys::FileDescriptor inotify_;
    sys::FileDescriptor stop_;
    std::mutex mutex_;
    std::vector<Subscriber*> subscribers_;
    std::unordered_map<int, std::vector<Subscriber*>> holders_;  // descriptor -> who holds it
    std::atomic<bool> failed_ = false;
    std::thread thread_;
};

}  // namespace watch::detail
