// The framework's error type and fatal errors.
#include "casement/error.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend.hpp"
#include "casement/log.hpp"
#include "core.hpp"

namespace casement {
namespace {

std::string thread_name() {
    if (static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid()) return "main";
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0]) return name;
    return "<unnamed>";
}

}  // namespace

std::string Error::debug() const {
    switch (kind) {
        case Kind::Runtime:
            return "Runtime(" + log::quote(message) + ")";
        case Kind::PluginInitialization:
            return "PluginInitialization(" + log::quote(plugin) + ", " + log::quote(message) + ")";
        case Kind::Setup:
            return "Setup(" + log::quote(message) + ")";
        case Kind::Window:
            return "Window(" + log::quote(message) + ")";
        case Kind::Arguments:
            return "Arguments(" + log::quote(message) + ")";
        case Kind::Other:
            break;
    }
    return "Other(" + log::quote(message) + ")";
}

void fatal(std::string_view message, std::source_location where) {
    // Stop the event loop first so that nothing else runs on it; the process ends right after.
    detail::backend::quit_main_loop();
    // The log file keeps the reason too; standard error gets the full report.
    log::write(log::Record{log::Level::Error, log::kFrameworkTarget, where.file_name(),
                           static_cast<std::uint32_t>(where.line()), message});
    std::fprintf(stderr, "thread '%s' failed at %s:%u:%u:\n%.*s\n", thread_name().c_str(),
                 where.file_name(), static_cast<unsigned>(where.line()),
                 static_cast<unsigned>(where.column()), static_cast<int>(message.size()),
                 message.data());
    detail::flush_output();
    std::_Exit(101);
}

}  // namespace casement
