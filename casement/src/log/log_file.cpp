// The size-limited log file: append, delete-and-restart rotation, and a buffer that keeps the
// lines a failed write could not place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <sys/files.hpp>
#include <sys/try.hpp>

#include "casement/log.hpp"

namespace casement::log {

namespace {

std::string path_error(std::string_view what, const std::filesystem::path& path, int code) {
    return fmt::format("{} {}: {}", what, quote(path.native()), sys::os_error_text(code));
}

}  // namespace

std::expected<LogFile, std::string> LogFile::open(std::filesystem::path path, std::uint64_t limit) {
    LogFile file(std::move(path), limit);
    TRY(file.open_file());
    if (file.size_ >= file.limit_) TRY(file.rotate());
    return file;
}

void LogFile::close_file() {
    fd_.reset();
}

std::expected<void, std::string> LogFile::open_file() {
    close_file();
    sys::FileDescriptor fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(path_error("cannot open the log file", path_, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return std::unexpected(path_error("cannot read the size of the log file", path_, errno));
    }
    fd_ = std::move(fd);
    size_ = static_cast<std::uint64_t>(st.st_size);
    return {};
}

std::expected<void, std::string> LogFile::rotate() {
    close_file();
    // The file may have been deleted (or replaced) while it was open: only what is under the
    // name now is removed.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && ::unlink(path_.c_str()) != 0) {
        return std::unexpected(path_error("cannot delete the log file", path_, errno));
    }
    return open_file();
}

std::expected<void, std::string> LogFile::flush() {
    if (buffer_.empty()) return {};
    if (!fd_.valid()) TRY(open_file());
    if (size_ != 0 && size_ + buffer_.size() > limit_) TRY(rotate());
    std::size_t done = 0;
    if (auto written = sys::write_all(fd_.get(), buffer_, &done); !written) {
        // What reached the file stays there; only the rest is kept for the next attempt.
        buffer_.erase(0, done);
        size_ += done;
        return std::unexpected(
            path_error("cannot write the log file", path_, written.error().code));
    }
    size_ += done;
    buffer_.clear();
    return {};
}

std::expected<void, std::string> LogFile::append(std::string_view line) {
    buffer_.append(line);
    return flush();
}

}  // namespace casement::log
