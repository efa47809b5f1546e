// The main loop as the application sees it: the queue that hands work from any thread to it,
// the start (windows of the configuration, the setup hook, Ready), the exit requests, and the
// end of the process. The backend runs the loop itself.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include <spdlog/spdlog.h>

#include "backend.hpp"
#include "casement/log.hpp"
#include "casement/process.hpp"
#include "core.hpp"

namespace casement::detail {
namespace {

// Never destroyed: workers may still queue work while the process ends.
struct MainQueue {
    std::mutex mutex;
    std::deque<std::function<void()>> items;
    bool scheduled = false;
};
MainQueue& main_queue() {
    static auto* queue = new MainQueue;
    return *queue;
}

// The application and its run-event callback while App::run runs (main thread).
struct Running {
    AppCore* core = nullptr;
    std::function<void(const AppHandle&, RunEvent)> on_event;
};
Running& running() {
    static auto* instance = new Running;
    return *instance;
}

void drain_main_queue() {
    auto& queue = main_queue();
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(queue.mutex);
        batch.swap(queue.items);
        queue.scheduled = false;
    }
    for (auto& fn : batch) {
        try {
            fn();
        } catch (const std::exception& e) {
            log::error(log::kFrameworkTarget, "main loop: a task failed: {}", e.what());
        } catch (...) {
            log::error(log::kFrameworkTarget, "main loop: a task failed");
        }
        fn = nullptr;
    }
}

void emit_run_event(RunEvent event) {
    auto& r = running();
    if (r.on_event && r.core) r.on_event(r.core->handle(), event);
}

void quit_loop_now() {
    if (backend::main_loop_running()) {
        emit_run_event(RunEvent::ExitRequested);
        backend::quit_main_loop();
    }
}

void on_ready(AppCore& core) {
    for (const auto& settings : core.context.config.windows) {
        if (!settings.create) continue;
        if (auto ok = backend::create_window(core, settings); !ok)
            fatal("Failed to setup app: " + ok.error().message);
    }
    if (core.setup) {
        std::expected<void, Error> result;
        try {
            result = core.setup(core.handle());
        } catch (const std::exception& e) {
            result = std::unexpected(Error{Error::Kind::Setup, e.what(), {}});
        }
        if (!result) {
            fatal("Failed to setup app: error encountered during setup hook: " +
                  result.error().message);
        }
    }
    emit_run_event(RunEvent::Ready);
}

}  // namespace

void flush_output() noexcept {
    try {
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    } catch (...) {  // NOLINT(bugprone-empty-catch): a log that cannot flush has nowhere to say so
    }
    std::fflush(nullptr);
}

void post_to_main(std::function<void()> fn) {
    auto& queue = main_queue();
    std::lock_guard lock(queue.mutex);
    queue.items.push_back(std::move(fn));
    if (!queue.scheduled) {
        queue.scheduled = true;
        backend::schedule_on_main(drain_main_queue);
    }
}

void request_exit(const std::shared_ptr<AppCore>& core, int code, bool restart) {
    core->exit_code.store(code);
    core->restart_requested.store(restart);
    core->exit_requested.store(true);
    post_to_main([] { quit_loop_now(); });
}

void on_last_window_closed(AppCore& core) {
    if (!core.exit_requested.exchange(true)) core.exit_code.store(0);
    quit_loop_now();
}

void run_app(const std::shared_ptr<AppCore>& core,
             std::function<void(const AppHandle&, RunEvent)> on_event) {
    running() = Running{core.get(), std::move(on_event)};
    backend::run_main_loop([core] { on_ready(*core); });
    emit_run_event(RunEvent::Exit);

    const int code = core->exit_code.load();
    flush_output();
    if (core->restart_requested.load()) {
        const std::string failure = restart_program(own_arguments());
        log::error(log::kFrameworkTarget, "restart: {}", failure);
    }
    // Worker threads may still run (a blocking task); end the process without running static
    // destructors under them.
    std::_Exit(code);
}

}  // namespace casement::detail
