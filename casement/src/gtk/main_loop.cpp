// The GLib main loop under the application's: running, quitting and waking it.
#include <glib.h>

#include <memory>

#include "backend.hpp"
#include "gtk/glib_ptr.hpp"

namespace casement::detail::backend {
namespace {

// The loop that run_main_loop creates; until then main_loop_running returns false and
// quit_main_loop does nothing.
GMainLoop* g_loop = nullptr;

}  // namespace

void run_main_loop(std::function<void()> started) {
    g_loop = g_main_loop_new(nullptr, FALSE);
    using Task = std::function<void()>;
    // `started` runs from an idle source, so it only runs once the loop below is running; the heap
    // copy of the task is freed by the destroy notify after that single run.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Task*>(data))();
            return G_SOURCE_REMOVE;
        },
        new Task(std::move(started)), [](gpointer data) { delete static_cast<Task*>(data); });
    // Blocks until quit_main_loop asks the loop to quit.
    g_main_loop_run(g_loop);
}

bool main_loop_running() {
    return g_loop && g_main_loop_is_running(g_loop);
}

void quit_main_loop() noexcept {
    if (g_loop) g_main_loop_quit(g_loop);
}

void schedule_on_main(void (*task)()) {
    struct Wake {
        void (*task)();
    };
    // The context keeps the source until it has run.
    const gtk::GOwned<GSource, g_source_unref> source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
            static_cast<Wake*>(data)->task();
            return G_SOURCE_REMOVE;
        },
        new Wake{task}, [](gpointer data) { delete static_cast<Wake*>(data); });
    // Attaching adds the source to the default context, so the task runs on the thread that is
    // running the loop, once and then removed.
    g_source_attach(source.get(), g_main_context_default());
}

}  // namespace casement::detail::backend
