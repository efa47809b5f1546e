// The program's own file, read from /proc/self/exe once at load time, and the restart that
// runs it.
#include "casement/process.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace casement {
namespace {

std::expected<std::filesystem::path, std::string> read_own_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected("cannot find the running executable: " + error.message());
    // A file replaced before the program got here: the link names the unlinked file.
    constexpr std::string_view kDeleted = " (deleted)";
    auto text = path.string();
    if (text.ends_with(kDeleted)) path = text.substr(0, text.size() - kDeleted.size());
    return path;
}

const std::expected<std::filesystem::path, std::string>& own_path() {
    static const auto path = read_own_path();
    return path;
}

// Reads the path during static initialisation, before main.
[[maybe_unused]] const bool g_read_at_load = (own_path(), true);

}  // namespace

std::expected<std::filesystem::path, std::string> current_executable() {
    return own_path();
}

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

std::string restart_program(const std::vector<std::string>& args) {
    if (args.empty()) return "cannot restart: the program's arguments are unknown";
    const auto path = current_executable();
    if (!path) return "cannot restart: " + path.error();
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path->c_str(), argv.data());
    return "cannot restart " + path->string() + ": " + std::strerror(errno);
}

}  // namespace casement
