// The built-in "path" plug-in: POSIX path text operations and the application's base
// directories.
//
// Base directories (by camelCase name, or by number in this order starting at 1):
//   audio, document, download, picture, public, video, desktop, template: the XDG user folders
//   cache: $XDG_CACHE_HOME or ~/.cache        appCache: <cache>/<identifier>
//   config: $XDG_CONFIG_HOME or ~/.config     appConfig: <config>/<identifier>
//   data, localData: $XDG_DATA_HOME or ~/.local/share
//   appData, appLocalData: <data>/<identifier>
//   appLog: ($XDG_STATE_HOME or ~/.local/state)/<identifier>/logs
//   executable: $XDG_BIN_HOME or ~/.local/bin  font: <data>/fonts   home: $HOME
//   resource: the running program's folder     runtime: $XDG_RUNTIME_DIR
//   temp: $TMPDIR or /tmp
// XDG variables that do not hold an absolute path are ignored, as the XDG rules ask.
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <memory>

#include <sys/executable.hpp>

#include "../backend.hpp"
#include "builtins.hpp"
#include "path_commands.hpp"

namespace casement::detail {
namespace posix_path {
namespace {

// Splits on every slash and keeps empty segments: "/a//b/" gives "", "a", "", "b", "". The `at <=
// size` condition lets a trailing slash produce the last empty segment, and the npos break ends
// the loop.
std::vector<std::string_view> segments_of(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at <= path.size()) {
        const auto slash = path.find('/', at);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        out.push_back(path.substr(at, end - at));
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    return out;
}

// The segments of `path` with "", "." and ".." resolved; ".." above the root is dropped for an
// absolute path and kept for a relative one.
std::string collapse(std::string_view path, bool absolute) {
    // A stack of kept segments; empty segments and "." are skipped.
    std::vector<std::string_view> stack;
    for (const auto segment : segments_of(path)) {
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            // A ".." pops the last real segment. At the root of an absolute path it vanishes
            // ("/../a" gives "a", which the caller prefixes with "/"). In a relative path it is
            // kept ("../../a" stays as it is), and a kept ".." is never popped by a later one.
            if (!stack.empty() && stack.back() != "..") {
                stack.pop_back();
            } else if (!absolute) {
                stack.push_back(segment);
            }
            continue;
        }
        stack.push_back(segment);
    }
    // Rejoins with single slashes and no leading slash; the callers add "/" for absolute paths.
    std::string out;
    for (const auto segment : stack) {
        if (!out.empty()) out += '/';
        out += segment;
    }
    return out;
}

// A lone "/" is kept, so the root never becomes empty; "a//" becomes "a".
std::string_view strip_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

// Only a leading slash counts, so "" is not absolute.
bool is_absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

// Examples: "" gives "."; "a/./b/../c/" gives "a/c/"; "/.." gives "/"; "a/.." gives "."; "./"
// gives "./", because a trailing slash is put back after the "." filler.
std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    const bool absolute = is_absolute(path);
    const bool trailing = path.back() == '/';
    std::string out = collapse(path, absolute);
    if (out.empty() && !absolute) out = ".";
    if (!out.empty() && trailing) out += '/';
    return absolute ? "/" + out : out;
}

// Empty segments are skipped, so ["", "a", "", "b"] gives "a/b", and with no non-empty segment the
// answer is ".". The result is normalized: ["/a", "../b"] gives "/b".
std::string join(const std::vector<std::string>& segments) {
    std::string joined;
    for (const auto& segment : segments) {
        if (segment.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += segment;
    }
    return joined.empty() ? "." : normalize(joined);
}

// Walks the segments right to left, prepending each one until an absolute segment is reached.
// ["/x", "/a", "b"] stops at "/a" and gives "/a/b". If no segment is absolute, cwd is prefixed.
// The result never keeps a trailing slash, and it becomes "." if it is relative and empty.
std::string resolve(const std::vector<std::string>& segments, std::string_view cwd) {
    std::string resolved;
    bool absolute = false;
    for (auto it = segments.rbegin(); it != segments.rend() && !absolute; ++it) {
        if (it->empty()) continue;
        resolved = resolved.empty() ? *it : std::string(*it).append("/").append(resolved);
        absolute = is_absolute(*it);
    }
    if (!absolute) {
        resolved = resolved.empty() ? std::string(cwd) : std::string(cwd) + "/" + resolved;
        absolute = is_absolute(cwd);
    }
    std::string out = collapse(resolved, absolute);
    if (absolute) return "/" + out;
    return out.empty() ? "." : out;
}

// "/a/b/" gives "b" and "/" gives "". The extension is removed only when the base is longer than
// it: ("x.txt", ".txt") gives "x", but (".txt", ".txt") stays ".txt".
std::string basename(std::string_view path, std::string_view ext) {
    path = strip_trailing_slashes(path);
    if (path == "/") return "";
    const auto slash = path.rfind('/');
    std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
        base.remove_suffix(ext.size());
    return std::string(base);
}

// "a" gives "."; "/a" gives "/"; "/a//b/" gives "/a", because the slashes between the folder and
// the last segment are also stripped.
std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    path = strip_trailing_slashes(path);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    std::string_view dir = strip_trailing_slashes(path.substr(0, slash));
    if (dir.empty()) return "/";
    return std::string(dir);
}

// Answers without the dot: "a.tar.gz" gives "gz" and "a." gives "". Leading dots do not start an
// extension, so ".bashrc" and "..." both give "".
std::string extname(std::string_view path) {
    const std::string base = basename(path);
    const auto stem_start = base.find_first_not_of('.');
    if (stem_start == std::string::npos) return "";
    const auto dot = base.rfind('.');
    if (dot == std::string::npos || dot < stem_start) return "";
    return base.substr(dot + 1);
}

}  // namespace posix_path

namespace {

// One row of the table mapping base directories to their names, used for lookups in both
// directions.
struct DirectoryName {
    BaseDirectory dir;
    std::string_view name;
};

// Its size (23) also bounds the numbers that base_directory_from_json accepts.
constexpr std::array<DirectoryName, 23> kDirectoryNames{{
    {BaseDirectory::Audio, "audio"},
    {BaseDirectory::Cache, "cache"},
    {BaseDirectory::Config, "config"},
    {BaseDirectory::Data, "data"},
    {BaseDirectory::LocalData, "localData"},
    {BaseDirectory::Document, "document"},
    {BaseDirectory::Download, "download"},
    {BaseDirectory::Picture, "picture"},
    {BaseDirectory::Public, "public"},
    {BaseDirectory::Video, "video"},
    {BaseDirectory::Resource, "resource"},
    {BaseDirectory::Temp, "temp"},
    {BaseDirectory::AppConfig, "appConfig"},
    {BaseDirectory::AppData, "appData"},
    {BaseDirectory::AppLocalData, "appLocalData"},
    {BaseDirectory::AppCache, "appCache"},
    {BaseDirectory::AppLog, "appLog"},
    {BaseDirectory::Desktop, "desktop"},
    {BaseDirectory::Executable, "executable"},
    {BaseDirectory::Font, "font"},
    {BaseDirectory::Home, "home"},
    {BaseDirectory::Runtime, "runtime"},
    {BaseDirectory::Template, "template"},
}};

// Used for error messages; "unknown" is returned only for values absent from the table.
std::string_view name_of(BaseDirectory dir) {
    for (const auto& entry : kDirectoryNames)
        if (entry.dir == dir) return entry.name;
    return "unknown";
}

// An empty variable is treated the same as an unset one.
std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

}  // namespace

// Names must match exactly and case-sensitively ("appData", not "appdata"). An integer from 1 to
// 23 is cast straight to the enum. Zero, 24, negatives, non-integer numbers and other JSON types
// give nullopt.
std::optional<BaseDirectory> base_directory_from_json(const nlohmann::json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        for (const auto& entry : kDirectoryNames)
            if (entry.name == text) return entry.dir;
        return std::nullopt;
    }
    if (value.is_number_integer() || value.is_number_unsigned()) {
        const auto n = value.get<std::int64_t>();
        if (n >= 1 && n <= static_cast<std::int64_t>(kDirectoryNames.size()))
            return static_cast<BaseDirectory>(n);
    }
    return std::nullopt;
}

// Reads the environment once: HOME (or the password database), the listed variables that are set
// and non-empty, the user folders the backend reports, the program's folder and the working
// directory. Anything it cannot find stays empty, and resolve_base_directory reports it as
// unknown.
DirectoryEnvironment DirectoryEnvironment::from_environment(std::string identifier) {
    DirectoryEnvironment env;
    env.identifier = std::move(identifier);
    if (auto home = env_value("HOME")) {
        env.home = *home;
    } else {
        // HOME unset: the password database, as the login would have set it.
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        // sysconf answers -1 when there is no fixed limit; 16384 bytes are used then.
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        // getpwuid_r can return 0 with found null when there is no entry, so both are checked. On
        // any failure home stays empty.
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir)
            env.home = found->pw_dir;
    }
    // Relative values are stored as well; the absolute-path rule is applied when a directory is
    // resolved.
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME",
                             "XDG_BIN_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
        if (auto value = env_value(name)) env.vars[name] = *value;
    const std::pair<BaseDirectory, backend::UserFolder> user_dirs[] = {
        {BaseDirectory::Audio, backend::UserFolder::Music},
        {BaseDirectory::Document, backend::UserFolder::Documents},
        {BaseDirectory::Download, backend::UserFolder::Download},
        {BaseDirectory::Picture, backend::UserFolder::Pictures},
        {BaseDirectory::Public, backend::UserFolder::PublicShare},
        {BaseDirectory::Video, backend::UserFolder::Videos},
        {BaseDirectory::Desktop, backend::UserFolder::Desktop},
        {BaseDirectory::Template, backend::UserFolder::Templates},
    };
    // Folders the backend cannot report are left out of user_dirs, and resolving one of them then
    // gives "it is not set for this user".
    for (const auto& [dir, which] : user_dirs)
        if (auto path = backend::user_folder(which)) env.user_dirs[dir] = std::move(*path);
    // The folder is the dirname of the executable's path; it stays empty if that path is unknown.
    if (const auto exe = sys::current_executable())
        env.executable_dir = posix_path::dirname(exe->native());
    // getcwd with a null buffer allocates the result, hence the free. On failure cwd stays empty,
    // and "resolve" then falls back to "/".
    if (char* cwd = ::getcwd(nullptr, 0)) {
        env.cwd = cwd;
        std::free(cwd);
    }
    return env;
}

std::expected<std::string, std::string> resolve_base_directory(BaseDirectory dir,
                                                               const DirectoryEnvironment& env) {
    // Gives messages such as "resolve_directory: the appCache folder is unknown: the home folder
    // is not set".
    const auto missing = [&](std::string_view what) {
        return std::unexpected("resolve_directory: the " + std::string(name_of(dir)) +
                               " folder is unknown: " + std::string(what));
    };
    // An XDG variable counts only when it holds an absolute path.
    const auto xdg = [&](const char* var,
                         std::string_view fallback) -> std::expected<std::string, std::string> {
        // A relative XDG_CACHE_HOME such as "cache" is ignored in favour of the fallback, while
        // "/var/c/" is used normalized, keeping its trailing slash.
        if (const auto found = env.vars.find(var);
            found != env.vars.end() && posix_path::is_absolute(found->second))
            return posix_path::normalize(found->second);
        if (!posix_path::is_absolute(env.home)) return missing("the home folder is not set");
        // With HOME "/home/u" and the fallback ".local/share", the result is
        // "/home/u/.local/share".
        return posix_path::join({env.home, std::string(fallback)});
    };
    const auto app = [&](std::expected<std::string, std::string> base,
                         std::string_view tail = {}) -> std::expected<std::string, std::string> {
        // An error from the base passes through unchanged, so a missing home is reported before a
        // bad identifier.
        if (!base) return base;
        // The identifier becomes one folder level, so an empty one, one containing a slash, "."
        // and ".." are all refused. With the identifier "my.app", HOME "/home/u" and no
        // XDG_DATA_HOME, AppData gives "/home/u/.local/share/my.app". AppLog appends "logs", and
        // the empty default tail is dropped by join.
        if (env.identifier.empty() || env.identifier.find('/') != std::string::npos ||
            env.identifier == "." || env.identifier == "..")
            return missing("the application identifier is not a folder name");
        return posix_path::join({*base, env.identifier, std::string(tail)});
    };
    switch (dir) {
        case BaseDirectory::Home:
            if (!posix_path::is_absolute(env.home)) return missing("the home folder is not set");
            return posix_path::normalize(env.home);
        case BaseDirectory::Cache:
            return xdg("XDG_CACHE_HOME", ".cache");
        case BaseDirectory::Config:
            return xdg("XDG_CONFIG_HOME", ".config");
        case BaseDirectory::Data:
        // On this platform Data and LocalData resolve alike, as do AppData and AppLocalData.
        case BaseDirectory::LocalData:
            return xdg("XDG_DATA_HOME", ".local/share");
        case BaseDirectory::AppCache:
            return app(xdg("XDG_CACHE_HOME", ".cache"));
        case BaseDirectory::AppConfig:
            return app(xdg("XDG_CONFIG_HOME", ".config"));
        case BaseDirectory::AppData:
        case BaseDirectory::AppLocalData:
            return app(xdg("XDG_DATA_HOME", ".local/share"));
        case BaseDirectory::AppLog:
            return app(xdg("XDG_STATE_HOME", ".local/state"), "logs");
        case BaseDirectory::Executable:
            return xdg("XDG_BIN_HOME", ".local/bin");
        // Fails whenever the data folder cannot be found; otherwise it is "<data>/fonts".
        case BaseDirectory::Font: {
            auto data = xdg("XDG_DATA_HOME", ".local/share");
            if (!data) return data;
            return posix_path::join({*data, "fonts"});
        }
        // Runtime has no fallback: an unset or relative XDG_RUNTIME_DIR is an error.
        case BaseDirectory::Runtime:
            if (const auto found = env.vars.find("XDG_RUNTIME_DIR");
                found != env.vars.end() && posix_path::is_absolute(found->second))
                return posix_path::normalize(found->second);
            return missing("XDG_RUNTIME_DIR is not set");
        case BaseDirectory::Temp:
            if (const auto found = env.vars.find("TMPDIR");
                found != env.vars.end() && posix_path::is_absolute(found->second))
                return posix_path::normalize(found->second);
            // Temp always resolves, to "/tmp" when TMPDIR is unset, empty or relative.
            return std::string("/tmp");
        case BaseDirectory::Resource:
            if (!posix_path::is_absolute(env.executable_dir))
                return missing("the program's folder is not known");
            // Returned as stored, without normalizing.
            return env.executable_dir;
        // The remaining values are the eight user folders read from the backend when the
        // environment was captured.
        default:
            if (const auto found = env.user_dirs.find(dir); found != env.user_dirs.end())
                return posix_path::normalize(found->second);
            return missing("it is not set for this user");
    }
}

namespace {

// Every element must be a string; ["a", 1] fails, naming the type of the number.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> string_list(
    const Args& args, std::string_view key) {
    auto value = TRY(args.required<nlohmann::json>(key));
    if (!value.is_array())
        return std::unexpected(
            args.invalid(key, "expected an array of strings, got " + Args::type_name(value)));
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string())
            return std::unexpected(
                args.invalid(key, "expected an array of strings, found " + Args::type_name(item)));
        out.push_back(item.get<std::string>());
    }
    return out;
}

using PathFn = CommandResult (*)(const Args&, const DirectoryEnvironment&);

using PathCommand = Command<PathFn>;

constexpr CommandTable kPathCommands{std::array{
    PathCommand{"basename", RunsOn::MainThread, Takes::JsonOrBytes,
                [](const Args& a, const DirectoryEnvironment&) -> CommandResult {
                    auto path = TRY(a.required<std::string>("path"));
                    auto ext = TRY(a.optional<std::string>("ext"));
                    // An extension given without its dot still names the dotted suffix.
                    std::string suffix = ext.value_or("");
                    if (!suffix.empty() && suffix.front() != '.') suffix.insert(0, 1, '.');
                    return posix_path::basename(path, suffix);
                }},
    PathCommand{"dirname", RunsOn::MainThread, Takes::JsonOrBytes,
                [](const Args& a, const DirectoryEnvironment&) -> CommandResult {
                    auto path = TRY(a.required<std::string>("path"));
                    return posix_path::dirname(path);
                }},
    PathCommand{"extname", RunsOn::MainThread, Takes::JsonOrBytes,
                [](const Args& a, const DirectoryEnvironment&) -> CommandResult {
                    auto path = TRY(a.required<std::string>("path"));
                    return posix_path::extname(path);
                }},
    PathCommand{"is_absolute", RunsOn::MainThread, Takes::JsonOrBytes,
                [](const Args& a, const DirectoryEnvironment&) -> CommandResult {
                    auto path = TRY(a.required<std::string>("path"));
                    return posix_path::is_absolute(path);
                }},
    PathCommand{"join", RunsOn::MainThread, Takes::JsonOrBytes,
                [](const Args& a, const DirectoryEnvironment&) -> CommandResult {
                    auto paths = TRY(string_list(a, "paths"));
                    return posix_path::join(paths);
                }},
    PathCommand{"normalize", RunsOn::MainThread, Takes::JsonOrBytes,
                [](const Args& a, const DirectoryEnvironment&) -> CommandResult {
                    auto path = TRY(a.required<std::string>("path"));
                    return posix_path::normalize(path);
                }},
    PathCommand{"resolve", RunsOn::MainThread, Takes::JsonOrBytes,
                [](const Args& a, const DirectoryEnvironment& env) -> CommandResult {
                    auto paths = TRY(string_list(a, "paths"));
                    // With no known working directory, relative inputs are resolved against "/".
                    return posix_path::resolve(paths, env.cwd.empty() ? "/" : env.cwd);
                }},
    PathCommand{"resolve_directory", RunsOn::MainThread, Takes::JsonOrBytes,
                [](const Args& a, const DirectoryEnvironment& env) -> CommandResult {
                    // The directory may be a name or a number. The dump uses replace, so invalid
                    // UTF-8 in the given value cannot throw while the error message is built.
                    auto value = TRY(a.required<nlohmann::json>("directory"));
                    const auto dir = base_directory_from_json(value);
                    if (!dir)
                        return std::unexpected(a.invalid(
                            "directory", "unknown base directory " +
                                             value.dump(-1, ' ', false,
                                                        nlohmann::json::error_handler_t::replace)));
                    auto path = TRY(a.optional<std::string>("path"));
                    auto base = TRY(resolve_base_directory(*dir, env));
                    // A missing or empty path answers the base itself. Otherwise the two are
                    // joined and normalized: base "/home/u/.cache" with path "a/b" gives
                    // "/home/u/.cache/a/b".
                    if (!path || path->empty()) return base;
                    return posix_path::join({base, *path});
                }},
}};

class PathPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "path"; }
    // The environment is read only here; changes to variables or to the working directory after
    // initialize are not seen.
    std::expected<void, Error> initialize(const AppHandle& app, const nlohmann::json&) override {
        env_ = DirectoryEnvironment::from_environment(app.context().config.identifier);
        return {};
    }
    // Binds the captured environment into each call, so the bodies take only the arguments and
    // env_.
    bool handle(const AppHandle& app, Invoke& call) override {
        return run_plugin_command(kPathCommands, app, call,
                                  [this](auto body, const AppHandle&, Invoke&, const Args& args) {
                                      return body(args, env_);
                                  });
    }
    std::vector<std::string_view> commands() const override { return kPathCommands.names(); }

  private:
    // Default-constructed until initialize fills it.
    DirectoryEnvironment env_;
};

}  // namespace

// Like the plug-in's handle, but with an environment the caller supplies; nullopt is returned only
// for unknown command names.
std::optional<CommandResult> run_path_command(std::string_view command, const Args& args,
                                              const DirectoryEnvironment& env) {
    const auto* entry = kPathCommands.find(command);
    if (!entry) return std::nullopt;
    return entry->body(args, env);
}

std::unique_ptr<Plugin> make_path_plugin() {
    return std::make_unique<PathPlugin>();
}

}  // namespace casement::detail
