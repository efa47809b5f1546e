// Recursive, debounced change watching of one folder (Linux inotify).
//
// Two threads serve a Debouncer:
//  - the change-notification thread reads the kernel's inotify events for every folder below the
//    watched one, keeps the set of watched folders up to date (folders created or moved in are
//    watched and scanned, folders removed or moved out are dropped) and forwards the changed
//    paths. It and its inotify instance are shared by all the Debouncers of the process (the
//    kernel allows each user only a few instances across all of their programs); they end with
//    the last Debouncer;
//  - the debouncer loop thread, its own, collects those paths, settles them and calls the
//    handler.
//
// Paths are the watched path as the caller gave it (made absolute lexically when it was relative;
// never canonicalised, symbolic links never resolved) joined with the names below it by "/".
// Symbolic links below the watched folder are reported like files and never followed; the
// watched path itself may be a symbolic link to a folder.
//
// Settling: a path is due `timeout` after it was first reported in its current window; reports
// of the same path inside the window are merged. When the loop wakes, every due path goes to the
// handler in one call (a batch: non-empty, each path at most once, in order of first report);
// a report that arrives after a path was delivered opens a new window. A path that keeps
// changing is therefore delivered once per `timeout`, never starved, and a file removed and
// re-created inside one window is delivered once. With nothing pending the loop sleeps without
// a timeout: an idle watcher never calls the handler.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace watch {

enum class ErrorKind {
    // The kernel's event queue overflowed: an unknown number of changes was lost. Folders that
    // appeared unseen meanwhile are picked up again (and reported) by a rescan of the tree, but
    // changes to files in folders that were already watched cannot be recovered.
    QueueOverflow,
    // A folder could not be watched because the inotify watch limit
    // (fs.inotify.max_user_watches) was reached; changes below it go unreported.
    WatchLimit,
    // Any other failure to watch or read a folder, or to read the kernel's events.
    Io,
};

// An error delivered to the handler on its own, never mixed into a batch.
struct Error {
    ErrorKind kind;
    std::string message;
    std::vector<std::string> paths;  // the folders concerned, when known
};

// One line for logs: the kind, the message and the paths, e.g.
// `WatchLimit: inotify watch limit reached ["/v/a"]`.
std::string describe(const Error& error);

using Batch = std::vector<std::string>;

// Called on the debouncer loop thread only, one call at a time, with a batch or an error.
// It must not throw (an exception is caught and dropped so that the watcher keeps running).
// It may call stop() or destroy the Debouncer that calls it.
using Handler = std::function<void(std::expected<Batch, Error>)>;

struct StartError {
    enum class Stage {
        Init,   // the watcher itself could not be set up (inotify instance, eventfd, threads)
        Watch,  // the given path could not be watched
    };
    Stage stage;
    std::string message;  // the OS error text, e.g. "No such file or directory"
};

class Debouncer {
  public:
    // Watches `path` and every folder below it, then starts both threads. Fails, with nothing
    // left running, when the watcher cannot be set up (Stage::Init) or when `path` is not a
    // folder that can be watched or the watch limit is reached while watching the tree below it
    // (Stage::Watch). Folders below `path` that vanish or are unreadable during the initial walk
    // do not fail the start; unreadable ones are reported to the handler as an Io error.
    // `timeout` must be positive; a smaller value is taken as 1 ms.
    [[nodiscard]] static std::expected<std::unique_ptr<Debouncer>, StartError> start(
        const std::string& path, std::chrono::milliseconds timeout, Handler handler);

    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;
    // Stops (see stop()).
    ~Debouncer();

    // Stops watching; idempotent; may be called from any thread (the handler included), but not
    // while the object is being destroyed. In order: the loop thread is told to stop and not waited
    // for (pending paths are dropped; a handler call in progress runs to completion, possibly after
    // stop has returned); then this watcher's watches are dropped, waiting while the
    // change-notification thread is handing out events (joining it when this was the last
    // Debouncer). Once stop has
    // returned no new handler call starts. The handler is destroyed on whichever thread lets go
    // of it last (normally the loop thread as it ends), so what it captures must stay valid
    // until then.
    void stop() noexcept;

    // The path as watched (absolute), the prefix of every reported path.
    const std::string& path() const noexcept;

  private:
    struct Parts;
    explicit Debouncer(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
};

}  // namespace watch
