// The logging facade and the logging plug-in's building blocks.
//
// A record is (level, target, source location, message). Every component logs under its own
// target ("casement", the application's own, ...) through the same facade. One global level
// decides which records pass; a record that does not pass costs one comparison and is never
// formatted. Records that pass go to every installed output in order (standard output, then
// the log file), each output writing whole lines under its own lock, on the thread that
// produced the record.
//
// Line layout: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message\n", the time in UTC.
//
// Threads: logging is safe from any thread. `install`, `set_max_level` and `reset` are meant for
// start-up (and tests), before other threads log.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <sys/descriptor.hpp>

namespace casement {

class Plugin;

namespace log {

// The target of the framework's own records.
inline constexpr std::string_view kFrameworkTarget = "casement";

// From silent to most verbose. A record's own level is never Off.
enum class Level : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE" ("OFF" for Off).
std::string_view level_name(Level level);

// The level chosen by the value of an environment variable: exactly "off", "error", "info",
// "debug" or "trace"; anything else, including "warn", other cases, spaces, the empty text, a
// value that is not valid UTF-8 and nullptr (unset), gives Warn.
Level level_from_env(const char* value);

namespace detail {
inline std::atomic<Level> max_level{Level::Off};
}  // namespace detail

// The configured level; Off until a logger is installed.
inline Level max_level() {
    return detail::max_level.load(std::memory_order_relaxed);
}
void set_max_level(Level level);

// Whether a record of `level` passes the configured level.
inline bool enabled(Level level) {
    return level != Level::Off && level <= max_level();
}

// One record as the outputs see it.
struct Record {
    Level level = Level::Warn;
    std::string_view target;
    std::string_view file;
    std::uint32_t line = 0;
    std::string_view message;
};

// The record's line: time stamp (UTC), target, level name, a space, the message and "\n".
std::string format_line(const Record& record, std::chrono::system_clock::time_point when);

// The record's detailed form, used when an output fails:
// Record { level: Warn, target: "t", file: "f.cpp", line: 12, message: "m" }
std::string debug_form(const Record& record);

// Text in quoted form: inside double quotes; '"' and '\' escaped by a backslash; "\n", "\t",
// "\r" and "\0" for those control characters; every other control character (U+0001 to U+001F,
// U+007F and U+0080 to U+009F) as "\u{h}" with lower-case hex digits and no leading zeros;
// each byte that is not part of valid UTF-8 (stray continuation bytes, truncated or overlong
// sequences, surrogates, values past U+10FFFF) as "\xNN" with two lower-case hex digits. Other
// characters stand as they are.
std::string quote(std::string_view bytes);

// Formats as quote(bytes) only when the record is actually formatted, e.g.
// log(Level::Warn, "t", "read failed for {}", Quoted{path}).
struct Quoted {
    std::string_view bytes;
};

// Writes a record whose message is already built to every output (if it passes the level).
void write(const Record& record);

// A format string that also captures the caller's source location.
template <class... Args>
struct FormatAt {
    fmt::format_string<Args...> format;
    std::source_location where;

    template <class S>
    requires std::is_convertible_v<const S&, std::string_view>
    consteval FormatAt(const S& text, std::source_location loc = std::source_location::current())
        : format(text), where(loc) {}
};

namespace detail {
// Formats and writes; never throws (a formatting failure is written as the message).
void emit(Level level, std::string_view target, const std::source_location& where,
          fmt::string_view format, fmt::format_args args) noexcept;

template <class... FormatArgs, class... Args>
void emit_if_enabled(Level level, std::string_view target, const FormatAt<FormatArgs...>& format,
                     Args&... args) {
    if (!enabled(level)) return;
    emit(level, target, format.where, fmt::string_view(format.format),
         fmt::make_format_args(args...));
}
}  // namespace detail

// Checks the level first; the arguments are formatted only for a record that passes.
template <class... Args>
void log(Level level, std::string_view target, FormatAt<std::type_identity_t<Args>...> format,
         Args&&... args) {
    detail::emit_if_enabled(level, target, format, args...);
}
template <class... Args>
void error(std::string_view target, FormatAt<std::type_identity_t<Args>...> format,
           Args&&... args) {
    detail::emit_if_enabled(Level::Error, target, format, args...);
}
template <class... Args>
void warn(std::string_view target, FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
    detail::emit_if_enabled(Level::Warn, target, format, args...);
}
template <class... Args>
void info(std::string_view target, FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
    detail::emit_if_enabled(Level::Info, target, format, args...);
}
template <class... Args>
void debug(std::string_view target, FormatAt<std::type_identity_t<Args>...> format,
           Args&&... args) {
    detail::emit_if_enabled(Level::Debug, target, format, args...);
}
template <class... Args>
void trace(std::string_view target, FormatAt<std::type_identity_t<Args>...> format,
           Args&&... args) {
    detail::emit_if_enabled(Level::Trace, target, format, args...);
}

// As log(), but the arguments are not even evaluated for a record that does not pass.
#define CASEMENT_LOG(level, target, ...)                                                       \
    do {                                                                                       \
        if (::casement::log::enabled(level)) ::casement::log::log(level, target, __VA_ARGS__); \
    } while (0)

// ---- configuration ----

// Standard output (file descriptor 1).
struct StdoutOutput {};
// The per-application log folder; the file is `file_name` (else the product name) with the
// extension "log".
struct LogFolderOutput {
    std::optional<std::string> file_name;
};
// A folder of the caller's choice; the file name is formed as for LogFolderOutput.
struct FolderOutput {
    std::filesystem::path folder;
    std::optional<std::string> file_name;
};
using Output = std::variant<StdoutOutput, LogFolderOutput, FolderOutput>;

inline constexpr std::uint64_t kDefaultMaxFileSize = 40'000;

struct Settings {
    Level level = Level::Trace;
    std::vector<Output> outputs{StdoutOutput{}, LogFolderOutput{}};
    std::uint64_t max_file_size = kDefaultMaxFileSize;
};

// What the log file's place and name are derived from.
struct AppIdentity {
    std::string product_name;  // the file name: "<product name>.log"
    std::string identifier;    // the folder under the state home, e.g. "com.example.app"
};

// The per-application state folder: <state home>/<identifier>, where the state home is
// $XDG_STATE_HOME when it is an absolute path, else <home>/.local/state with the home from
// $HOME (when non-empty), else from the password database. Fails when no home is found.
[[nodiscard]] std::expected<std::filesystem::path, std::string> state_folder(
    std::string_view identifier);
// The same from given values (nullptr for unset); `passwd_home` stands for the password
// database's entry.
[[nodiscard]] std::expected<std::filesystem::path, std::string> state_folder_from(
    std::string_view identifier, const char* xdg_state_home, const char* home,
    const char* passwd_home);

// The per-application log folder: the folder "logs" in the state folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> log_folder(
    std::string_view identifier);
[[nodiscard]] std::expected<std::filesystem::path, std::string> log_folder_from(
    std::string_view identifier, const char* xdg_state_home, const char* home,
    const char* passwd_home);

// The log file's path: `folder` joined with `name`, its extension set to "log" (a last dotted
// part of the name is replaced).
std::filesystem::path log_file_path(const std::filesystem::path& folder, std::string_view name);

// Opens the outputs (creating a missing log folder with its parents, mode 0777 less the umask,
// and opening the log file for appending, 0666 less the umask), then sets the level and makes
// the outputs current, replacing any earlier ones. The file is opened even at level Off. On
// failure nothing changes and the error text says what failed.
[[nodiscard]] std::expected<void, std::string> install(const Settings& settings,
                                                       const AppIdentity& identity);

// Removes the outputs and sets the level to Off.
void reset();

// The logging plug-in: named "log", no page commands; its initialisation installs `settings`
// with the product name and identifier of the application's configuration.
std::unique_ptr<Plugin> make_plugin(Settings settings);

// ---- the size-limited log file ----

// A file opened for appending that never grows past `limit` bytes: when a write would take it
// past the limit, the file is deleted and a new, empty file of the same name is started. A
// single line longer than the limit is written whole into an empty file. Lines that could not
// be written stay buffered and go out with the next append. Not thread-safe: the caller locks.
class LogFile {
  public:
    // Opens (creating) `path` for appending and takes its size from the open file; a file that
    // already holds `limit` bytes or more is rotated at once.
    [[nodiscard]] static std::expected<LogFile, std::string> open(
        std::filesystem::path path, std::uint64_t limit = kDefaultMaxFileSize);

    LogFile(LogFile&& other) noexcept = default;
    LogFile& operator=(LogFile&& other) noexcept = default;
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile() = default;

    // Adds `line` to the buffer and writes the buffer out (rotating first when needed). On
    // failure the buffer keeps its lines and the error text is returned.
    [[nodiscard]] std::expected<void, std::string> append(std::string_view line);

    const std::filesystem::path& path() const { return path_; }
    std::uint64_t size() const { return size_; }
    std::size_t buffered() const { return buffer_.size(); }
    bool is_open() const { return fd_.valid(); }

  private:
    LogFile(std::filesystem::path path, std::uint64_t limit)
        : path_(std::move(path)), limit_(limit) {}
    [[nodiscard]] std::expected<void, std::string> open_file();
    [[nodiscard]] std::expected<void, std::string> rotate();
    [[nodiscard]] std::expected<void, std::string> flush();
    void close_file();

    std::filesystem::path path_;
    std::uint64_t limit_ = kDefaultMaxFileSize;
    sys::FileDescriptor fd_;
    std::uint64_t size_ = 0;
    std::string buffer_;
};

}  // namespace log
}  // namespace casement

template <>
struct fmt::formatter<casement::log::Quoted> : fmt::formatter<fmt::string_view> {
    auto format(const casement::log::Quoted& q, fmt::format_context& ctx) const {
        const std::string text = casement::log::quote(q.bytes);
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(text), ctx);
    }
};
