// Log outputs: standard output and the size-limited log file.
#include "log/log_sinks.hpp"

#include <unistd.h>

#include <string_view>

#include <sys/files.hpp>

namespace casement::log {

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

std::mutex& stderr_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void report_failure(const Record& record, std::string_view error) {
    // No line feed at the end: the block is written exactly as it is documented.
    const std::string block = fmt::format(
        "Error performing logging.\n\tattempted to log: {}\n\trecord: {}\n\t"
        "logging error: {}",
        record.message, debug_form(record), error);
    std::lock_guard lock(stderr_mutex());
    (void)sys::write_all(STDERR_FILENO, block);
}

void OutputSink::log(const spdlog::details::log_msg& msg) {
    try {
        const Record record = record_of(msg);
        write_line(record, format_line(record, msg.time));
    } catch (...) {  // NOLINT(bugprone-empty-catch): a lost line cannot be logged
        // Out of memory: the line is lost.
    }
}

void OutputSink::set_pattern(const std::string&) {}
void OutputSink::set_formatter(std::unique_ptr<spdlog::formatter>) {}

void FdSink::write_line(const Record& record, std::string_view line) noexcept {
    try {
        sys::Result<void> written;
        {
            std::lock_guard lock(mutex_);
            written = sys::write_all(fd_, line);
        }
        if (!written) report_failure(record, written.error().text());
    } catch (...) {  // NOLINT(bugprone-empty-catch): a lost line cannot be logged
        // Out of memory: the failure goes unreported.
    }
}

void FileSink::write_line(const Record& record, std::string_view line) noexcept {
    try {
        std::expected<void, std::string> written;
        {
            std::lock_guard lock(mutex_);
            written = file_.append(line);
        }
        if (!written) report_failure(record, written.error());
    } catch (...) {  // NOLINT(bugprone-empty-catch): a lost line cannot be logged
        // Out of memory: the line is lost.
    }
}

}  // namespace casement::log
