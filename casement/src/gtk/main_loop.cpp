// The main loop: the queue that hands work from any thread to it, ready, setup, and the end of
// the process.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include "backend.hpp"
#include "casement/log.hpp"
#include "casement/process.hpp"
#include "core.hpp"
#include "loop_control.hpp"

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

GMainLoop* g_loop = nullptr;

gboolean drain_main_queue(gpointer) {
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
    return G_SOURCE_REMOVE;
}

void emit_run_event(RunEvent event) {
    auto& b = backend();
    if (b.on_event) b.on_event(b.core->handle(), event);
}

void quit_loop_now() {
    if (g_loop && g_main_loop_is_running(g_loop)) {
        emit_run_event(RunEvent::ExitRequested);
        g_main_loop_quit(g_loop);
    }
}

gboolean on_ready(gpointer) {
    AppCore& core = *backend().core;
    for (const auto& settings : core.context.config.windows) {
        if (!settings.create) continue;
        if (auto ok = create_window(core, settings); !ok)
            fatal("Failed to setup app: " + ok.error());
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
    return G_SOURCE_REMOVE;
}

}  // namespace

void flush_output() noexcept {
    try {
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    } catch (...) {
    }
    std::fflush(nullptr);
}

void post_to_main(std::function<void()> fn) {
    auto& queue = main_queue();
    std::lock_guard lock(queue.mutex);
    queue.items.push_back(std::move(fn));
    if (!queue.scheduled) {
        queue.scheduled = true;
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, drain_main_queue, nullptr, nullptr);
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }
}

void stop_main_loop_for_fatal() noexcept {
    if (g_loop) g_main_loop_quit(g_loop);
}

void request_exit(const std::shared_ptr<AppCore>& core, int code, bool restart) {
    core->exit_code.store(code);
    core->restart_requested.store(restart);
    core->exit_requested.store(true);
    post_to_main([] { quit_loop_now(); });
}

// Called when a window is gone; the last one ends the application with code 0.
void on_last_window_closed() {
    AppCore& core = *backend().core;
    if (!core.exit_requested.exchange(true)) core.exit_code.store(0);
    quit_loop_now();
}

void run_app(const std::shared_ptr<AppCore>& core,
             std::function<void(const AppHandle&, RunEvent)> on_event) {
    auto& b = backend();
    b.on_event = std::move(on_event);
    g_loop = g_main_loop_new(nullptr, FALSE);
    g_idle_add_full(G_PRIORITY_DEFAULT, on_ready, nullptr, nullptr);
    b.loop_running = true;
    g_main_loop_run(g_loop);
    b.loop_running = false;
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
