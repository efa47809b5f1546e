// The path plug-in's pure part: POSIX path operations on text, and the base directories of the
// application (XDG folders, with the application identifier beneath those that are its own).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_args.hpp"

namespace casement::detail {

// POSIX path text operations; nothing touches the file system.
namespace posix_path {
// Collapses "//", "." and ".." segments; "" gives ".", a trailing "/" is kept.
std::string normalize(std::string_view path);
// The segments joined with "/" and normalised; no segments (or only empty ones) give ".".
std::string join(const std::vector<std::string>& segments);
// From right to left until a path is absolute, prefixed by `cwd`; normalised, no trailing "/".
std::string resolve(const std::vector<std::string>& segments, std::string_view cwd);
// The last segment (trailing "/" ignored), without `ext` when it ends in it and is longer.
std::string basename(std::string_view path, std::string_view ext = {});
// All but the last segment: "/" for "/a", "." for "a".
std::string dirname(std::string_view path);
// The extension of the last segment without its dot; "" for none (".bashrc" has none).
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
}  // namespace posix_path

// The base directories, in the order of their numbers (the first is 1).
enum class BaseDirectory {
    Audio = 1,
    Cache,
    Config,
    Data,
    LocalData,
    Document,
    Download,
    Picture,
    Public,
    Video,
    Resource,
    Temp,
    AppConfig,
    AppData,
    AppLocalData,
    AppCache,
    AppLog,
    Desktop,
    Executable,
    Font,
    Home,
    Runtime,
    Template,
};

// The directory by its camelCase name ("appData") or its number.
std::optional<BaseDirectory> base_directory_from_json(const nlohmann::json& value);

// What the base directories are made from; from_environment() reads the process's.
struct DirectoryEnvironment {
    std::string identifier;                          // the application identifier
    std::string home;                                // $HOME, or the password database's entry
    std::map<std::string, std::string> vars;         // XDG_*_HOME, XDG_RUNTIME_DIR, TMPDIR
    std::map<BaseDirectory, std::string> user_dirs;  // XDG user folders that are set
    std::string executable_dir;                      // the folder of the running program
    std::string cwd;

    static DirectoryEnvironment from_environment(std::string identifier);
};

// The folder of `dir`, or an error text when it is unknown on this system.
[[nodiscard]] std::expected<std::string, std::string> resolve_base_directory(
    BaseDirectory dir, const DirectoryEnvironment& env);

// Runs one path command; nullopt when `command` is not one of them.
std::optional<CommandResult> run_path_command(std::string_view command, const Args& args,
                                              const DirectoryEnvironment& env);

}  // namespace casement::detail
