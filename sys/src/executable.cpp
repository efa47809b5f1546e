#include "sys/executable.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace sys {
namespace {

Result<std::filesystem::path> read_own_path() {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", text.data(), text.size());
        if (length < 0) return fail_errno();
        if (static_cast<std::size_t>(length) < text.size()) {
            text.resize(static_cast<std::size_t>(length));
            break;
        }
        text.resize(text.size() * 2);  // possibly cut short: try again with more room
    }
    // A file replaced before the program got here: the link names the unlinked file.
    constexpr std::string_view kDeleted = " (deleted)";
    if (text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
    return std::filesystem::path(std::move(text));
}

const Result<std::filesystem::path>& own_path() {
    static const Result<std::filesystem::path> path = read_own_path();
    return path;
}

// Reads the path during static initialisation, before main.
[[maybe_unused]] const bool g_read_at_load = (own_path(), true);

}  // namespace

Result<std::filesystem::path> current_executable() {
    return own_path();
}

}  // namespace sys
