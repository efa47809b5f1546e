// The two kinds of log output, as spdlog sinks: a file descriptor (standard output) and the
// size-limited log file. Each writes whole lines under its own lock; a line that cannot be
// written is reported on standard error and the program goes on.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include "casement/log.hpp"

namespace casement::log {

Level from_spdlog(spdlog::level::level_enum level);

// The record that an spdlog message stands for (views into the message).
Record record_of(const spdlog::details::log_msg& msg);

// Writes the "Error performing logging." block for `record` to standard error.
void report_failure(const Record& record, std::string_view error);

// An output sink: always writes this system's line layout (patterns and formatters given to it
// are ignored) and never throws.
class OutputSink : public spdlog::sinks::sink {
  public:
    void log(const spdlog::details::log_msg& msg) final;
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;
    void flush() override {}

    // Writes `line`, the formatted form of `record` (formatted once for all outputs); a failure
    // is reported on standard error.
    virtual void write_line(const Record& record, std::string_view line) noexcept = 0;
};

class FdSink final : public OutputSink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    void write_line(const Record& record, std::string_view line) noexcept override;

  private:
    std::mutex mutex_;
    int fd_;
};

class FileSink final : public OutputSink {
  public:
    explicit FileSink(LogFile file) : file_(std::move(file)) {}
    void write_line(const Record& record, std::string_view line) noexcept override;

  private:
    std::mutex mutex_;
    LogFile file_;
};

}  // namespace casement::log
