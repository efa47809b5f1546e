// The directory walk: folder listings by descriptor, an explicit stack of folders, and the
// ignore files that apply at each level.
#include "walk/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <sys/descriptor.hpp>

#include "files.hpp"
#include "git_config.hpp"
#include "ignore_rules.hpp"

namespace tolvane::walk {
namespace {

using detail::IgnoreRules;
using detail::read_whole;

#ifdef O_PATH
constexpr int kLookupFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kLookupFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Kind kind_of_dtype(unsigned char type) {
    switch (type) {
        case DT_REG:
            return Kind::file;
        case DT_DIR:
            return Kind::dir;
        case DT_LNK:
            return Kind::symlink;
        case DT_UNKNOWN:
            return Kind::unknown;
        default:
            return Kind::other;
    }
}

Kind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return Kind::file;
    if (S_ISDIR(mode)) return Kind::dir;
    if (S_ISLNK(mode)) return Kind::symlink;
    return Kind::other;
}

// Which of the names that matter to the walk a folder holds (all of them hidden).
struct Markers {
    bool repo = false;  // ".git" or ".jj"
    bool git = false;   // ".git", which may hold info/exclude
    bool dot_ignore = false;
    bool gitignore = false;
};

struct Item {
    std::size_t offset;  // in Level::names; the name is NUL-terminated there
    std::size_t length;
    unsigned char type;  // d_type
};

// One folder on the current path: a parent of the root, the root, or a folder being walked.
struct Level {
    sys::FileDescriptor fd;  // walked folders: open unless closed to save descriptors
    std::size_t path_len{};  // length of the folder's path at the front of the path buffer
    long repo = -1;          // index of the nearest level at or above holding ".git"/".jj"
    std::unique_ptr<IgnoreRules> dot_ignore;
    std::unique_ptr<IgnoreRules> gitignore;
    std::unique_ptr<IgnoreRules> info_exclude;
    std::string names;        // the listing, read whole when the folder is entered
    std::vector<Item> items;  // non-hidden entries in listing order
    std::size_t next{};       // the next item to report
};

class Walker {
  public:
    Walker(const Visitor& visit, const Options& options, const ProblemSink& on_problem)
        : visit_(visit), options_(options), on_problem_(on_problem) {
        if (options_.max_open_folders < 2) options_.max_open_folders = 2;
    }

    [[nodiscard]] std::expected<Summary, std::error_code> run(std::string_view root);

  private:
    void problem(Stage stage, std::string_view path, int code) {
        if (on_problem_)
            on_problem_(Problem{stage, path, std::error_code(code, std::generic_category())});
    }

    void set_up_parents(const std::string& root_arg);
    void enter(sys::FileDescriptor fd, std::size_t path_len, long parent_repo);
    Markers read_listing(Level& level);
    void load_rules(int dir_fd, std::size_t level_index, const Markers& markers);
    void load(int dir_fd, const char* name, int extra_flags, std::size_t path_len,
              std::unique_ptr<IgnoreRules>& into);
    void ensure_global();
    bool reopen(std::size_t index);
    bool ignored(std::size_t index, std::string_view name, bool is_dir) const;

    const Visitor& visit_;
    Options options_;
    const ProblemSink& on_problem_;

    std::string path_;  // the current entry's path: the root's path, then "/" and rel_path
    std::vector<Level> levels_;
    std::size_t root_ = 0;  // index of the root's level
    std::size_t top_ = 0;   // index of the deepest level in use
    std::size_t open_count_ = 0;
    bool any_rules_ = false;
    bool global_loaded_ = false;
    std::unique_ptr<IgnoreRules> global_;
    std::string scratch_;
};

std::expected<Summary, std::error_code> Walker::run(std::string_view root_view) {
    const std::string root(root_view);
    sys::FileDescriptor root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_fd.valid()) return std::unexpected(std::error_code(errno, std::generic_category()));
    set_up_parents(root);
    root_ = levels_.size();
    top_ = root_ - 1;  // enter() moves to the next level
    enter(std::move(root_fd), path_.size(), root_ > 0 ? levels_[root_ - 1].repo : -1);

    Summary summary;
    const std::size_t root_len = levels_[root_].path_len;
    while (true) {
        Level& level = levels_[top_];
        if (level.next >= level.items.size()) {
            if (top_ == root_) break;
            if (level.fd.valid()) --open_count_;
            level.fd.reset();
            level.dot_ignore.reset();
            level.gitignore.reset();
            level.info_exclude.reset();
            --top_;
            continue;
        }
        if (!level.fd.valid() && !reopen(top_)) {
            level.next = level.items.size();
            continue;
        }
        const Item item = level.items[level.next++];
        const char* c_name = level.names.data() + item.offset;
        const std::string_view name(c_name, item.length);
        Kind kind = kind_of_dtype(item.type);
        if (kind == Kind::unknown) {
            struct stat st {};
            if (::fstatat(level.fd.get(), c_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                kind = kind_of_mode(st.st_mode);
        }
        path_.resize(level.path_len);
        path_.push_back('/');
        path_.append(name);
        const bool is_dir = kind == Kind::dir;
        if (ignored(top_, name, is_dir)) continue;

        const Entry entry{level.fd.get(), name, std::string_view(path_).substr(root_len + 1), kind,
                          static_cast<std::uint32_t>(top_ - root_ + 1)};
        const Next next = visit_(entry);
        ++summary.reported;
        if (next == Next::stop) {
            summary.stopped = true;
            break;
        }
        if (!is_dir || next == Next::skip_dir) continue;

        sys::FileDescriptor child(::openat(level.fd.get(), c_name, kFolderFlags));
        if (!child.valid()) {
            problem(Stage::open_folder, path_, errno);
            continue;
        }
        if (open_count_ >= options_.max_open_folders && top_ != root_) {
            level.fd.reset();  // reopened from an open ancestor when its walk resumes
            --open_count_;
        }
        enter(std::move(child), path_.size(), level.repo);  // may move `level`
    }
    return summary;
}

// Records the root's parent folders (from "/" down) as levels without listings, so that their
// ignore files and repository markers count. Without an absolute path there are none.
void Walker::set_up_parents(const std::string& root_arg) {
    char* real = ::realpath(root_arg.c_str(), nullptr);
    if (real == nullptr) {
        problem(Stage::locate_root, root_arg, errno);
        path_ = root_arg;
        while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
        if (path_ == "/") path_.clear();
        return;
    }
    path_ = real;
    std::free(real);
    if (path_ == "/") path_.clear();

    std::string folder;
    for (std::size_t slash = 0; slash < path_.size(); slash = path_.find('/', slash + 1)) {
        folder.assign(path_, 0, slash);
        if (folder.empty()) folder = "/";
        sys::FileDescriptor fd(::open(folder.c_str(), kLookupFlags));
        const long parent_repo = levels_.empty() ? -1 : levels_.back().repo;
        Level& level = levels_.emplace_back();
        level.path_len = slash;
        level.repo = parent_repo;
        if (!fd.valid()) continue;
        Markers markers;
        struct stat st {};
        if (::fstatat(fd.get(), ".git", &st, AT_SYMLINK_NOFOLLOW) == 0) {
            markers.repo = true;
            markers.git = S_ISDIR(st.st_mode);
        }
        if (::fstatat(fd.get(), ".jj", &st, AT_SYMLINK_NOFOLLOW) == 0) markers.repo = true;
        markers.dot_ignore = true;  // load() treats a missing file as no file
        markers.gitignore = true;
        if (markers.repo) level.repo = static_cast<long>(levels_.size() - 1);
        load_rules(fd.get(), levels_.size() - 1, markers);
    }
}

// Pushes a folder: reads its listing whole and loads the ignore files it holds.
void Walker::enter(sys::FileDescriptor fd, std::size_t path_len, long parent_repo) {
    ++top_;
    if (top_ == levels_.size()) levels_.emplace_back();
    Level& level = levels_[top_];
    level.fd = std::move(fd);
    ++open_count_;
    level.path_len = path_len;
    level.next = 0;
    level.names.clear();
    level.items.clear();
    const Markers markers = read_listing(level);
    level.repo = markers.repo ? static_cast<long>(top_) : parent_repo;
    load_rules(level.fd.get(), top_, markers);
}

Markers Walker::read_listing(Level& level) {
    Markers markers;
    sys::FileDescriptor dup_fd(::fcntl(level.fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!dup_fd.valid()) {
        problem(Stage::read_folder, std::string_view(path_).substr(0, level.path_len), errno);
        return markers;
    }
    auto dir = sys::Dir::adopt(std::move(dup_fd));
    if (!dir) {
        problem(Stage::read_folder, std::string_view(path_).substr(0, level.path_len),
                dir.error().code);
        return markers;
    }
    for (;;) {
        auto next = dir->next();
        if (!next) {
            problem(Stage::read_folder, std::string_view(path_).substr(0, level.path_len),
                    next.error().code);
            break;
        }
        const dirent* e = *next;
        if (e == nullptr) break;
        const char* n = e->d_name;
        if (n[0] == '.') {
            const std::string_view hidden(n);
            if (hidden == ".git") {
                markers.repo = true;
                markers.git = e->d_type == DT_DIR || e->d_type == DT_UNKNOWN;
            } else if (hidden == ".jj") {
                markers.repo = true;
            } else if (hidden == ".ignore") {
                markers.dot_ignore = true;
            } else if (hidden == ".gitignore") {
                markers.gitignore = true;
            }
            continue;
        }
        const std::size_t length = std::strlen(n);
        level.items.push_back(Item{level.names.size(), length, e->d_type});
        level.names.append(n, length + 1);
    }
    return markers;
}

void Walker::load_rules(int dir_fd, std::size_t index, const Markers& markers) {
    const std::size_t path_len = levels_[index].path_len;
    // Ignore files inside the tree are never followed when they are links.
    if (markers.dot_ignore)
        load(dir_fd, ".ignore", O_NOFOLLOW, path_len, levels_[index].dot_ignore);
    if (levels_[index].repo < 0) return;
    ensure_global();
    if (markers.gitignore)
        load(dir_fd, ".gitignore", O_NOFOLLOW, path_len, levels_[index].gitignore);
    if (markers.git) load(dir_fd, ".git/info/exclude", 0, path_len, levels_[index].info_exclude);
}

void Walker::load(int dir_fd, const char* name, int extra_flags, std::size_t path_len,
                  std::unique_ptr<IgnoreRules>& into) {
    into.reset();
    auto content = read_whole(dir_fd, name, extra_flags);
    if (!content) {
        const int code = content.error().code;
        if (code != ENOENT && code != ENOTDIR) {
            problem(Stage::read_ignore_file, path_.substr(0, path_len) + "/" + name, code);
        }
        return;
    }
    auto rules = std::make_unique<IgnoreRules>(IgnoreRules::parse(*content));
    if (rules->empty()) return;
    into = std::move(rules);
    any_rules_ = true;
}

// The global excludes file, read once per walk and only when a repository is met.
void Walker::ensure_global() {
    if (global_loaded_) return;
    global_loaded_ = true;
    auto from_env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
    const auto home = options_.home ? options_.home : from_env("HOME");
    const auto xdg =
        options_.xdg_config_home ? options_.xdg_config_home : from_env("XDG_CONFIG_HOME");
    auto read_config = [this](const std::string& file) -> std::optional<std::string> {
        auto content = read_whole(AT_FDCWD, file.c_str(), 0);
        if (content) return std::move(*content);
        const int code = content.error().code;
        if (code != ENOENT && code != ENOTDIR) problem(Stage::read_git_config, file, code);
        return std::nullopt;
    };
    const auto file = detail::global_excludes_path(home, xdg, read_config);
    if (!file) return;
    auto content = read_whole(AT_FDCWD, file->c_str(), 0);
    if (content) {
        auto rules = std::make_unique<IgnoreRules>(IgnoreRules::parse(*content));
        if (!rules->empty()) {
            global_ = std::move(rules);
            any_rules_ = true;
        }
    } else if (content.error().code != ENOENT && content.error().code != ENOTDIR) {
        problem(Stage::read_ignore_file, *file, content.error().code);
    }
}

// Reopens a folder whose descriptor was closed while its subfolders were walked, one component
// at a time from the nearest open ancestor (the root is never closed).
bool Walker::reopen(std::size_t index) {
    std::size_t open = index - 1;
    while (open > root_ && !levels_[open].fd.valid()) --open;
    sys::FileDescriptor current;
    for (std::size_t k = open + 1; k <= index; ++k) {
        const std::size_t from = levels_[k - 1].path_len + 1;
        scratch_.assign(path_, from, levels_[k].path_len - from);
        const int base = current.valid() ? current.get() : levels_[open].fd.get();
        sys::FileDescriptor next(::openat(base, scratch_.c_str(), kFolderFlags));
        if (!next.valid()) {
            problem(Stage::open_folder, std::string_view(path_).substr(0, levels_[k].path_len),
                    errno);
            return false;
        }
        current = std::move(next);
    }
    levels_[index].fd = std::move(current);
    ++open_count_;
    return true;
}

// The deepest folder's files decide first; in one folder ".ignore" before ".gitignore", the
// latter only up to the nearest repository root; then that repository's info/exclude, then the
// global file. The path buffer holds the entry's path.
bool Walker::ignored(std::size_t index, std::string_view name, bool is_dir) const {
    if (!any_rules_) return false;
    const std::string_view path(path_);
    const long repo = levels_[index].repo;
    for (std::size_t k = index + 1; k-- > 0;) {
        const Level& level = levels_[k];
        if (!level.dot_ignore && !level.gitignore) continue;
        const auto from_base = path.substr(level.path_len + 1);
        if (level.dot_ignore) {
            if (auto d = level.dot_ignore->decide(from_base, name, is_dir)) return *d;
        }
        if (level.gitignore && repo >= 0 && static_cast<long>(k) >= repo) {
            if (auto d = level.gitignore->decide(from_base, name, is_dir)) return *d;
        }
    }
    if (repo < 0) return false;
    const auto from_repo = path.substr(levels_[static_cast<std::size_t>(repo)].path_len + 1);
    if (const auto& info = levels_[static_cast<std::size_t>(repo)].info_exclude) {
        if (auto d = info->decide(from_repo, name, is_dir)) return *d;
    }
    if (global_) {
        if (auto d = global_->decide(from_repo, name, is_dir)) return *d;
    }
    return false;
}

}  // namespace

std::expected<Summary, std::error_code> walk(std::string_view root, const Visitor& visit,
                                             const Options& options,
                                             const ProblemSink& on_problem) {
    if (!visit) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    try {
        Walker walker(visit, options, on_problem);
        return walker.run(root);
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
}

}  // namespace tolvane::walk
