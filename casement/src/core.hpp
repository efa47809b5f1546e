// The running application's shared core, behind every AppHandle. Fields marked "main thread"
// are touched only there; the rest is safe from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "access.hpp"
#include "casement/app.hpp"
#include "events.hpp"
#include "runtime.hpp"

namespace casement::detail {

struct AppCore {
    AppContext context;  // immutable after build
    // Filled by the builder and by plug-ins as they are initialised; values are never removed,
    // so a pointer taken under the lock stays valid.
    std::map<std::type_index, std::shared_ptr<void>> state;
    mutable std::shared_mutex state_mutex;
    InvokeHandler handler;
    SetupHook setup;
    bool default_menu = true;
    access::OriginClassifier origins;  // immutable after build

    std::vector<std::unique_ptr<Plugin>> plugins;  // main thread
    EventHub events;                               // main thread
    Runtime runtime;

    std::thread::id main_thread;
    std::atomic<bool> exit_requested{false};
    std::atomic<bool> restart_requested{false};
    std::atomic<int> exit_code{0};
    std::weak_ptr<AppCore> self;

    AppHandle handle() { return AppHandle(self.lock()); }
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }
    Plugin* find_plugin(std::string_view name);
};

// Reaches the core behind a handle (the framework's own code only).
struct HandleAccess {
    static AppCore& core(const AppHandle& app) { return *app.core_; }
    static const std::shared_ptr<AppCore>& shared(const AppHandle& app) { return app.core_; }
};

// Queues `fn` on the main loop; safe from any thread. Calls queued from one thread run in the
// order they were queued.
void post_to_main(std::function<void()> fn);

// Runs the main loop until the application quits, then ends the process.
[[noreturn]] void run_app(const std::shared_ptr<AppCore>& core,
                          std::function<void(const AppHandle&, RunEvent)> on_event);

// Asks the loop to end (from any thread); `restart` starts the program again afterwards.
void request_exit(const std::shared_ptr<AppCore>& core, int code, bool restart);

// Called when a window is gone and none is left: ends the application with code 0, unless an
// exit was asked for already. Main thread.
void on_last_window_closed(AppCore& core);

// Flushes the loggers and the C streams before the process ends without its destructors.
void flush_output() noexcept;

// The page scripts of a new web view: the bridge's, the context's global scripts, then each
// plug-in's, in order.
std::vector<std::string> page_scripts(const AppCore& core);

// The access decision for a call from a page, before it is routed (its `command` is then the
// key the page named, its labels those of the calling web view): where it goes, or the refusal
// text that is its only answer. It needs nothing of the payload, so a transport decides before
// it reads the body, and a refused call costs nothing more.
[[nodiscard]] std::expected<access::Route, std::string> decide(
    const AppCore& core, const Invoke& call, const access::PageOrigin& origin) noexcept;
// Hands a call that `decide` let through to its plug-in or to the application handler, with its
// command and access entries as the route gives them; every failure becomes a rejection.
void deliver(AppCore& core, access::Route route, Invoke call) noexcept;

// Checks and queues an event for the main loop; safe from any thread.
void queue_event(const std::shared_ptr<AppCore>& core, std::string_view event,
                 std::string payload_json, std::optional<std::string> target);

std::unique_ptr<Plugin> make_event_plugin();

// The built-in plug-ins, in their initialisation order.
std::vector<std::unique_ptr<Plugin>> builtin_plugins();

}  // namespace casement::detail
