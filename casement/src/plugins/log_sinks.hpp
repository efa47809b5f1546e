// The two kinds of log output, as spdlog sinks: a file descriptor (standard output) and the
// size-limited log file. Each writes whole lines under its own lock; a line that cannot be
// written is reported on standard error and the program goes on.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

#include "casement/log.hpp"

namespace casement::log {

spdlog::level::level_enum to_spdlog(Level level);
Level from_spdlog(spdlog::level::level_enum level);

// The record that an spdlog message stands for (views into the message).
Record record_of(const spdlog::details::log_msg& msg);

// Writes the "Error performing logging." block for `msg` to standard error.
void report_failure(const spdlog::details::log_msg& msg, std::string_view error);

// An output sink: always writes this system's line layout (patterns and formatters given to it
// are ignored) and never throws.
class OutputSink : public spdlog::sinks::sink {
  public:
    void set_pattern(const std::string& pattern) override;
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override;
    void flush() override {}

    // Writes one record with the given time stamp.
    void write(const Record& record, std::chrono::system_clock::time_point when);
};

class FdSink final : public OutputSink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    void log(const spdlog::details::log_msg& msg) override;

  private:
    std::mutex mutex_;
    int fd_;
};

class FileSink final : public OutputSink {
  public:
    explicit FileSink(LogFile file) : file_(std::move(file)) {}
    void log(const spdlog::details::log_msg& msg) override;

  private:
    std::mutex mutex_;
    LogFile file_;
};

}  // namespace casement::log
