// Starting the program again: the file found at its own path, with its own arguments.
#include "casement/process.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include <sys/error.hpp>
#include <sys/executable.hpp>

namespace casement {

// Arguments in /proc/self/cmdline end with a NUL; trailing text without one is dropped. An
// unreadable file gives an empty list, which restart_program refuses.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::string current;
    for (const char c : all) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return args;
}

// execv replaces the process on success, so reaching the final return always means failure,
// described from errno. The first stored argument becomes the new argv[0].
std::string restart_program(const std::vector<std::string>& args) {
    if (args.empty()) return "cannot restart: the program's arguments are unknown";
    const auto path = sys::current_executable();
    if (!path) {
        return "cannot restart: cannot find the running executable: " + path.error().description();
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    // execv takes non-const char pointers; the strings stay owned by `args`, which outlives the
    // call.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path->c_str(), argv.data());
    return "cannot restart " + path->string() + ": " + sys::errno_text(errno);
}

}  // namespace casement
