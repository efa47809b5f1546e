#include "context_thread.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

#include "casement/error.hpp"
#include "tolvane_context.hpp"

namespace tolvane {
namespace {

constexpr std::size_t kContextStackBytes = std::size_t{8} * 1024 * 1024;
constexpr const char* kContextThreadName = "casement-ctx";  // at most 15 characters

struct ContextJob {
    casement::WebAssetTable assets;
    std::optional<casement::AppContext> context;
};

// The thread's body. A failure of `inner` is the failure of the context's creation: it is
// reported here, with the thread's name, and the thread ends without a context. Memory running
// out is the one failure that arrives as an exception; it is reported the same way.
void* build_context(void* argument) {
    auto* job = static_cast<ContextJob*>(argument);
    pthread_setname_np(pthread_self(), kContextThreadName);
    try {
        auto context = inner(std::move(job->assets));
        if (context) {
            job->context.emplace(std::move(*context));
        } else {
            std::fprintf(stderr, "thread '%s' panicked while creating the context: %s\n",
                         kContextThreadName, context.error().message.c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "thread '%s' panicked while creating the context: %s\n",
                     kContextThreadName, error.what());
    } catch (...) {
        std::fprintf(stderr, "thread '%s' panicked while creating the context\n",
                     kContextThreadName);
    }
    return nullptr;
}

}  // namespace

casement::AppContext build_context_on_thread(casement::WebAssetTable assets) {
    ContextJob job{std::move(assets), std::nullopt};
    pthread_attr_t attributes;
    pthread_t thread;
    bool created = pthread_attr_init(&attributes) == 0;
    if (created) {
        created = pthread_attr_setstacksize(&attributes, kContextStackBytes) == 0 &&
                  pthread_create(&thread, &attributes, build_context, &job) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!created) casement::fatal("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fputs("the generated casement `Context` panicked during creation\n", stderr);
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(*job.context);
}

}  // namespace tolvane
