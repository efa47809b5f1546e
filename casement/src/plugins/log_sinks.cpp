// Log outputs: standard output and the size-limited log file.
#include "plugins/log_sinks.hpp"

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace casement::log {

// Maps this system's levels onto spdlog's. Error becomes err, so spdlog's critical is never
// produced here.
spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Off:
            return spdlog::level::off;
        case Level::Error:
            return spdlog::level::err;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Info:
            return spdlog::level::info;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Trace:
            return spdlog::level::trace;
    }
    // Reached only for a value outside the enumerators, such as an integer cast to Level; it falls
    // back to warn.
    return spdlog::level::warn;
}

// critical and err both map to Error, so a round trip through to_spdlog turns critical into err.
// off and any other value map to Off.
Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::critical:
        case spdlog::level::err:
            return Level::Error;
        case spdlog::level::warn:
            return Level::Warn;
        case spdlog::level::info:
            return Level::Info;
        case spdlog::level::debug:
            return Level::Debug;
        case spdlog::level::trace:
            return Level::Trace;
        default:
            return Level::Off;
    }
}

// The record holds views into `msg`, so it is valid only while `msg` lives. A null source file
// name becomes an empty view, and a negative line number becomes 0.
Record record_of(const spdlog::details::log_msg& msg) {
    return Record{
        from_spdlog(msg.level),
        std::string_view(msg.logger_name.data(), msg.logger_name.size()),
        msg.source.filename ? std::string_view(msg.source.filename) : std::string_view(),
        static_cast<std::uint32_t>(msg.source.line < 0 ? 0 : msg.source.line),
        std::string_view(msg.payload.data(), msg.payload.size()),
    };
}

namespace {

// Writes all of `text` to `fd`, repeating after interruptions and short writes. Returns 0 or
// the errno of the failure.
int write_all(int fd, std::string_view text) {
    // Each successful write drops the bytes it took and retries the rest. A short write of 3 bytes
    // out of 10, for example, leaves 7 for the next call.
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            // An interrupted write is retried. Any other errno ends the loop and leaves the
            // remaining text unwritten.
            if (errno == EINTR) continue;
            return errno;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// A function-local static, shared by every failure report, so blocks from different sinks or
// threads do not interleave on standard error.
std::mutex& stderr_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

// The result of writing the report is discarded, since a failure here has nowhere further to be
// reported.
void report_failure(const spdlog::details::log_msg& msg, std::string_view error) {
    const Record record = record_of(msg);
    // No line feed at the end: the block is written exactly as it is documented.
    const std::string block = fmt::format(
        "Error performing logging.\n\tattempted to log: {}\n\trecord: {}\n\t"
        "logging error: {}",
        record.message, debug_form(record), error);
    // The block is formatted before locking, so only the write itself is serialized.
    std::lock_guard lock(stderr_mutex());
    (void)write_all(STDERR_FILENO, block);
}

void OutputSink::set_pattern(const std::string&) {}
void OutputSink::set_formatter(std::unique_ptr<spdlog::formatter>) {}

// Builds an spdlog message from a Record and passes it to this sink's own log. Direct writes and
// spdlog's writes therefore go through one path.
void OutputSink::write(const Record& record, std::chrono::system_clock::time_point when) {
    // spdlog's source location wants a terminated file name.
    const std::string file(record.file);
    const spdlog::details::log_msg msg(
        when, spdlog::source_loc(file.c_str(), static_cast<int>(record.line), nullptr),
        spdlog::string_view_t(record.target.data(), record.target.size()), to_spdlog(record.level),
        spdlog::string_view_t(record.message.data(), record.message.size()));
    log(msg);
}

// The line is formatted outside the lock, and the lock covers only the write, so concurrent lines
// stay whole.
void FdSink::log(const spdlog::details::log_msg& msg) {
    try {
        const std::string line = format_line(record_of(msg), msg.time);
        int code = 0;
        {
            std::lock_guard lock(mutex_);
            code = write_all(fd_, line);
        }
        // The failure is reported after the sink's lock is released, under the separate
        // standard-error lock.
        if (code != 0) report_failure(msg, os_error_text(code));
    } catch (...) {
        // Out of memory: the line is lost.
    }
}

// The file sink follows the same pattern, but its failure text is the error string that
// LogFile::append returns.
void FileSink::log(const spdlog::details::log_msg& msg) {
    try {
        const std::string line = format_line(record_of(msg), msg.time);
        std::expected<void, std::string> written;
        {
            std::lock_guard lock(mutex_);
            written = file_.append(line);
        }
        if (!written) report_failure(msg, written.error());
    } catch (...) {
        // Out of memory: the line is lost.
    }
}

}  // namespace casement::log
