// The logging facade: level rule, line layout, quoted form, and dispatch to the installed
// outputs.
#include "casement/log.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/files.hpp>
#include <sys/try.hpp>

#include "log/log_sinks.hpp"

namespace casement::log {

// Gives the upper-case word that format_line puts in each line; a value outside the enumerators
// falls through to "WARN".
std::string_view level_name(Level level) {
    switch (level) {
        case Level::Off:
            return "OFF";
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    return "WARN";
}

// A null pointer, an unknown word, "warn" itself and any other spelling all give Warn. The match
// is case-sensitive, so "INFO" gives Warn, not Info.
Level level_from_env(const char* value) {
    if (value == nullptr) return Level::Warn;
    // Exact byte comparison: a value that is not valid UTF-8 can never match.
    const std::string_view text(value);
    if (text == "off") return Level::Off;
    if (text == "error") return Level::Error;
    if (text == "info") return Level::Info;
    if (text == "debug") return Level::Debug;
    if (text == "trace") return Level::Trace;
    return Level::Warn;
}

void set_max_level(Level level) {
    // The relaxed store publishes only the level value itself; no other data is ordered with it.
    detail::max_level.store(level, std::memory_order_relaxed);
}

// The time is shown in UTC to whole seconds, since to_time_t drops the fraction. The fields are
// corrected because tm_year counts from 1900 and tm_mon from zero. Example: the epoch with target
// "app", level Warn and message "hi" gives "[1970-01-01][00:00:00][app][WARN] hi\n".
std::string format_line(const Record& record, std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                       record.target, level_name(record.level), record.message);
}

namespace {

// The mixed-case name used by debug_form, with the same fallback as level_name.
std::string_view level_debug_name(Level level) {
    switch (level) {
        case Level::Off:
            return "Off";
        case Level::Error:
            return "Error";
        case Level::Warn:
            return "Warn";
        case Level::Info:
            return "Info";
        case Level::Debug:
            return "Debug";
        case Level::Trace:
            return "Trace";
    }
    return "Warn";
}

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it does not start with one.
std::size_t utf8_sequence(std::string_view s, char32_t& cp) {
    // `s` must not be empty; quote calls this only while bytes remain. The lead byte sets the
    // length, the payload bits and the smallest code point that length may carry. Continuation
    // bytes (0x80 to 0xBF) and 0xF8 and above match no branch and give 0.
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::size_t len = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < len) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // This rejects overlong forms, values past U+10FFFF and surrogates. For example, C0 80 decodes
    // to 0, which is below the minimum of 0x80. E2 82 AC decodes to 0x20AC with length 3.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

// The reserve covers the two quote marks; each escape grows the string further.
std::string quote(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    out.push_back('"');
    while (!bytes.empty()) {
        char32_t cp = 0;
        const std::size_t len = utf8_sequence(bytes, cp);
        // Only the first byte of a bad sequence is shown and consumed, so decoding starts again at
        // the next byte. For example, FF 41 becomes \xffA.
        if (len == 0) {
            fmt::format_to(std::back_inserter(out), "\\x{:02x}",
                           static_cast<unsigned char>(bytes[0]));
            bytes.remove_prefix(1);
            continue;
        }
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}",
                                   static_cast<std::uint32_t>(cp));
                } else {
                    out.append(bytes.substr(0, len));
                }
        }
        bytes.remove_prefix(len);
    }
    out.push_back('"');
    return out;
}

// The three text fields go through quote, so control characters and bad UTF-8 cannot break the
// one-line form; the line number is printed bare.
std::string debug_form(const Record& record) {
    return fmt::format("Record {{ level: {}, target: {}, file: {}, line: {}, message: {} }}",
                       level_debug_name(record.level), quote(record.target), quote(record.file),
                       record.line, quote(record.message));
}

// ---- dispatch ----

namespace {

using Outputs = std::vector<std::shared_ptr<OutputSink>>;

// Replaced only by install/reset (start-up); read by every record.
std::atomic<std::shared_ptr<const Outputs>> g_outputs;

}  // namespace

void write(const Record& record) {
    if (!enabled(record.level)) return;
    // The loaded shared_ptr keeps this set of outputs alive for the whole loop, even if install or
    // reset replaces g_outputs meanwhile. A null set means nothing is installed, and the record is
    // dropped.
    const std::shared_ptr<const Outputs> outputs = g_outputs.load(std::memory_order_acquire);
    if (!outputs) return;
    try {
        // One line for every output, with one time stamp.
        const std::string line = format_line(record, std::chrono::system_clock::now());
        // Every output receives the same formatted text, in the order the settings listed them.
        for (const auto& output : *outputs) output->write_line(record, line);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a lost record cannot be logged
        // Out of memory: the record is dropped.
    }
}

namespace detail {

void emit(Level level, std::string_view target, const std::source_location& where,
          fmt::string_view format, fmt::format_args args) noexcept {
    try {
        std::string message;
        try {
            // A format string that does not fit its arguments does not lose the record; the error
            // text becomes the message instead.
            message = fmt::vformat(format, args);
        } catch (const fmt::format_error& e) {
            message = fmt::format("<format error: {}>", e.what());
        }
        write(Record{level, target, where.file_name(), where.line(), message});
    } catch (...) {  // NOLINT(bugprone-empty-catch): a lost record cannot be logged
        // Out of memory while logging: the record is dropped rather than crash the caller.
    }
}

}  // namespace detail

// ---- folder and installation ----

std::expected<std::filesystem::path, std::string> state_folder_from(std::string_view identifier,
                                                                    const char* xdg_state_home,
                                                                    const char* home,
                                                                    const char* passwd_home) {
    std::filesystem::path state;
    // A relative XDG_STATE_HOME is invalid and is ignored.
    if (xdg_state_home != nullptr && xdg_state_home[0] == '/') {
        state = xdg_state_home;
    } else {
        const char* base = (home != nullptr && home[0] != '\0') ? home : passwd_home;
        if (base == nullptr || base[0] == '\0') {
            return std::unexpected(std::string("could not determine the home folder"));
        }
        state = std::filesystem::path(base) / ".local" / "state";
    }
    return state / identifier;
}

std::expected<std::filesystem::path, std::string> state_folder(std::string_view identifier) {
    const char* passwd_home = nullptr;
    struct passwd entry {};
    struct passwd* found = nullptr;
    // If the lookup fails or finds no entry, passwd_home stays null. pw_dir points into `storage`,
    // which outlives the call that uses it.
    std::string storage(16384, '\0');
    if (getpwuid_r(getuid(), &entry, storage.data(), storage.size(), &found) == 0 &&
        found != nullptr) {
        passwd_home = found->pw_dir;
    }
    return state_folder_from(identifier, std::getenv("XDG_STATE_HOME"), std::getenv("HOME"),
                             passwd_home);
}

std::expected<std::filesystem::path, std::string> log_folder_from(std::string_view identifier,
                                                                  const char* xdg_state_home,
                                                                  const char* home,
                                                                  const char* passwd_home) {
    // TRY passes an error from state_folder_from back unchanged.
    return TRY(state_folder_from(identifier, xdg_state_home, home, passwd_home)) / "logs";
}

std::expected<std::filesystem::path, std::string> log_folder(std::string_view identifier) {
    return TRY(state_folder(identifier)) / "logs";
}

std::filesystem::path log_file_path(const std::filesystem::path& folder, std::string_view name) {
    std::filesystem::path file = folder / name;
    // The extension is replaced, not appended: "app" and "app.txt" both become "app.log", and
    // "a.b" becomes "a.log".
    file.replace_extension("log");
    return file;
}

namespace {

[[nodiscard]] std::expected<void, std::string> ensure_folder(const std::filesystem::path& folder) {
    struct stat st {};
    // Any existing path is accepted as it is; only a missing one leads to creating the folders.
    if (::stat(folder.c_str(), &st) == 0) return {};
    if (auto made = sys::make_folders(folder.native()); !made) {  // mode 0777 less the umask
        return std::unexpected(fmt::format("cannot create the log folder {}: {}",
                                           quote(folder.native()), made.error().text()));
    }
    return {};
}

[[nodiscard]] std::expected<std::shared_ptr<OutputSink>, std::string> open_file_output(
    const std::filesystem::path& folder, const std::optional<std::string>& file_name,
    const Settings& settings, const AppIdentity& identity) {
    TRY(ensure_folder(folder));
    const std::filesystem::path path =
        log_file_path(folder, file_name ? *file_name : identity.product_name);
    // Opening may rotate at once when the existing file is already at or over its limit.
    return std::make_shared<FileSink>(TRY(LogFile::open(path, settings.max_file_size)));
}

}  // namespace

std::expected<void, std::string> install(const Settings& settings, const AppIdentity& identity) {
    // The whole list is built before anything is published. If any output fails to open, TRY
    // returns early, and the level and the outputs already installed stay as they were.
    // Alternatives matching none of the three branches are skipped.
    auto outputs = std::make_shared<Outputs>();
    for (const Output& output : settings.outputs) {
        if (std::holds_alternative<StdoutOutput>(output)) {
            outputs->push_back(std::make_shared<FdSink>(STDOUT_FILENO));
        } else if (const auto* dir = std::get_if<LogFolderOutput>(&output)) {
            // The log folder is worked out again for each LogFolderOutput entry.
            const auto folder = TRY(log_folder(identity.identifier));
            outputs->push_back(TRY(open_file_output(folder, dir->file_name, settings, identity)));
        } else if (const auto* custom = std::get_if<FolderOutput>(&output)) {
            outputs->push_back(
                TRY(open_file_output(custom->folder, custom->file_name, settings, identity)));
        }
    }
    set_max_level(settings.level);
    g_outputs.store(std::move(outputs), std::memory_order_release);
    return {};
}

void reset() {
    // The level drops to Off before the outputs are cleared, so the level check stops new records
    // first. Any record that passes anyway finds a null set and is dropped.
    set_max_level(Level::Off);
    g_outputs.store(nullptr, std::memory_order_release);
}

}  // namespace casement::log
