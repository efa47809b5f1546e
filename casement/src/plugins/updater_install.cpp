// Installing an update on Linux: the verified executable replaces the running one atomically.
// The running process keeps its mapping of the old file; the new one is used from the next start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "casement/updater.hpp"
#include "plugins/unique_fd.hpp"

namespace casement::updater {
namespace {

using detail::UniqueFd;

std::string os_error(std::string_view what, const std::filesystem::path& path) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}

// Removes the temporary file unless the install got as far as renaming it.
struct TempGuard {
    std::filesystem::path path;
    bool keep = false;
    ~TempGuard() {
        if (!keep) ::unlink(path.c_str());
    }
};

}  // namespace

std::expected<void, std::string> replace_executable(std::span<const std::uint8_t> bytes,
                                                    const std::filesystem::path& target) {
    if (bytes.empty()) return std::unexpected("the update is empty");
    if (bytes.size() >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b)
        return std::unexpected(
            "the update is a compressed archive; only a plain executable can be installed");
    if (target.filename().empty())
        return std::unexpected("invalid executable path " + target.string());

    const auto folder =
        target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::string pattern = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int raw_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (raw_fd < 0) return std::unexpected(os_error("cannot create a temporary file in", folder));
    UniqueFd fd(raw_fd);
    TempGuard temp{pattern};

    if (detail::write_all(fd.get(), bytes.data(), bytes.size()) != 0)
        return std::unexpected(os_error("cannot write", temp.path));
    if (::fsync(fd.get()) != 0) return std::unexpected(os_error("cannot sync", temp.path));
    if (::fchmod(fd.get(), 0755) != 0)
        return std::unexpected(os_error("cannot make executable", temp.path));
    if (fd.close() != 0) return std::unexpected(os_error("cannot write", temp.path));
    if (::rename(temp.path.c_str(), target.c_str()) != 0)
        return std::unexpected(os_error("cannot replace", target));
    temp.keep = true;

    // The rename is durable only once the folder is synced.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0 || ::fsync(dir.get()) != 0)
        return std::unexpected(os_error("installed, but cannot sync the folder", folder));
    return {};
}

}  // namespace casement::updater
