// Ignore-aware directory walker.
//
// `walk` lists everything below a root folder, depth first, each folder's entries in the order
// the file system returns them, and calls a visitor for every entry that is neither hidden nor
// ignored. It is built for listing a notes folder quickly and predictably:
//
//  - no depth limit; an explicit stack, so deep trees cost heap, not call stack;
//  - symbolic links are reported as links (Kind::symlink) and never followed or entered;
//  - hidden entries (name beginning with ".") are skipped together with everything below them;
//  - ignore files in gitignore format are honoured: ".ignore" in every folder; ".gitignore",
//    the repository's ".git/info/exclude" and the user's global git excludes file only inside
//    a repository (a folder that holds, or is below a folder that holds, a ".git" or ".jj"
//    entry). The ignore files of the root's parent folders count as well. Precedence, highest
//    first: the deeper folder's files over shallower ones, and in one folder ".ignore" over
//    ".gitignore"; then info/exclude; then the global file. ".gitignore" files above the
//    nearest repository root do not apply. Patterns are case-sensitive; an ignored folder is not
//    entered, so nothing below it can be re-included;
//  - mount points are crossed; nothing is sorted.
//
// Only the standard library and POSIX calls are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvane::walk {

// An entry's own type as the folder listing reports it (d_type), never following a link. When
// the file system gives no type, the walker asks fstatat without following links; `unknown`
// remains only when that fails too (the entry vanished, for instance).
enum class Kind : std::uint8_t { file, dir, symlink, other, unknown };

// One reported entry. Every view and the descriptor are valid only during the visitor call.
struct Entry {
    // The open folder that holds the entry, owned by the walker: use it for
    // fstatat(dir_fd, name.data(), ..., AT_SYMLINK_NOFOLLOW) or openat(dir_fd, name.data(), ...)
    // but do not close it or change its offset.
    int dir_fd;
    // The entry's name, bytes as on disk; name.data() is NUL-terminated.
    std::string_view name;
    // The path relative to the root, "/"-separated, bytes as on disk (not necessarily UTF-8).
    std::string_view rel_path;
    Kind kind;
    // 1 for entries directly in the root.
    std::uint32_t depth;
};

// The visitor's answer. `skip_dir` keeps the walker out of the folder just reported (it means
// `proceed` for any other entry); `stop` ends the walk at once.
enum class Next : std::uint8_t { proceed, skip_dir, stop };

// What went wrong in a problem that the walk survives.
enum class Stage : std::uint8_t {
    locate_root,       // the root's absolute path could not be found: parent folders unused
    open_folder,       // a folder could not be opened: its contents are left out
    read_folder,       // reading a folder failed part way: the rest of it is left out
    read_ignore_file,  // an ignore file exists but could not be read: it counts as empty
    read_git_config,   // a git configuration file could not be read: it counts as empty
};

// A problem that the walk survived. `path` is the folder or file concerned, as the walker
// reached it (the root's absolute path, or the root as given, followed by the relative path);
// valid only during the callback.
struct Problem {
    Stage stage;
    std::string_view path;
    std::error_code error;
};

struct Options {
    // Where the user's git configuration is looked up; nullopt reads $HOME and
    // $XDG_CONFIG_HOME from the environment.
    std::optional<std::string> home;
    std::optional<std::string> xdg_config_home;
    // Folder descriptors the walker keeps open (at least 2; briefly one or two more while a
    // folder is being opened or listed). Beyond it, a folder's descriptor is closed while its
    // subfolders are walked and reopened afterwards, so depth never exhausts the process's
    // descriptor limit.
    std::size_t max_open_folders = 128;
};

struct Summary {
    std::uint64_t reported = 0;  // visitor calls
    bool stopped = false;        // the visitor answered Next::stop
};

using Visitor = std::function<Next(const Entry&)>;
using ProblemSink = std::function<void(const Problem&)>;

// Walks `root` (a folder; a symbolic link given as the root itself is followed). The root is
// not reported. Fails only when the root cannot be opened as a folder (the error is the
// system's) or memory runs out (std::errc::not_enough_memory); every other problem is passed to
// `on_problem` when it is set and the walk goes on without the part concerned.
//
// Threads: the walk runs entirely on the calling thread, which is the one that calls `visit` and
// `on_problem`; walks on different threads are independent. The process environment is read
// (when `options` does not name the folders), so it must not be changed concurrently.
// The visitor must not throw; if it does, the exception propagates after the walker has closed
// all of its descriptors. No descriptor outlives the call.
[[nodiscard]] std::expected<Summary, std::error_code> walk(std::string_view root,
                                                           const Visitor& visit,
                                                           const Options& options = {},
                                                           const ProblemSink& on_problem = {});

}  // namespace tolvane::walk
