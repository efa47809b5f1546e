// The framework's error type and fatal errors.
#include "casement/error.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "loop_control.hpp"

namespace casement {
namespace {

// A Debug-style quoted string: "text" with '"', '\' and control characters escaped.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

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
            return "Runtime(" + quoted(message) + ")";
        case Kind::PluginInitialization:
            return "PluginInitialization(" + quoted(plugin) + ", " + quoted(message) + ")";
        case Kind::Setup:
            return "Setup(" + quoted(message) + ")";
        case Kind::Window:
            return "Window(" + quoted(message) + ")";
        case Kind::Other:
            break;
    }
    return "Other(" + quoted(message) + ")";
}

void fatal(std::string_view message, std::source_location where) {
    // Stop the event loop first so that nothing else runs on it; the process ends right after.
    detail::stop_main_loop_for_fatal();
    std::fprintf(stderr, "thread '%s' failed at %s:%u:%u:\n%.*s\n", thread_name().c_str(),
                 where.file_name(), static_cast<unsigned>(where.line()),
                 static_cast<unsigned>(where.column()), static_cast<int>(message.size()),
                 message.data());
    detail::flush_output();
    std::_Exit(101);
}

}  // namespace casement
