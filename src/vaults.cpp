#include "vaults.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include <casement/log.hpp>

#include "files.hpp"
#include "json.hpp"
#include "logging.hpp"
#include "path.hpp"
#include "utf8.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// A list of folders is a few lines; anything much larger is not one.
constexpr off_t kMaxFileBytes = 1 << 20;

// The "/"-separated pieces of a path that name something: empty pieces and "." are dropped.
std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view piece = path.substr(start, end - start);
        if (!piece.empty() && piece != ".") out.push_back(piece);
        start = end + 1;
    }
    return out;
}

// By whole components: "/v/notes/a" lies within "/v/notes", "/v/notes-old" does not.
bool lies_within(std::string_view path, std::string_view folder) {
    const auto inner = components(path);
    const auto outer = components(folder);
    return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::string os_text(int code) {
    return TolvaneError::from_errno(code).message();
}

// What the file holds: nothing when it is missing, its folders, or why it cannot be used.
struct FileContent {
    bool missing = false;
    std::vector<std::string> folders;
    std::optional<std::string> problem;
};

FileContent unusable(std::string problem) {
    return FileContent{false, {}, std::move(problem)};
}

FileContent read_list(const fs::path& file) {
    // Non-blocking: a FIFO put in its place must not hang the start.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT) return FileContent{true, {}, std::nullopt};
        return unusable("cannot open: " + os_text(errno));
    }
    struct stat metadata {};
    if (::fstat(fd.get(), &metadata) != 0) return unusable("cannot inspect: " + os_text(errno));
    if (!S_ISREG(metadata.st_mode)) return unusable("not a regular file");
    if (metadata.st_size > kMaxFileBytes) return unusable("larger than 1 MiB");

    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return unusable("cannot read: " + os_text(errno));
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > static_cast<std::size_t>(kMaxFileBytes)) {
            return unusable("larger than 1 MiB");
        }
    }

    auto parsed = json::parse(text);
    if (!parsed) return unusable("not JSON: " + parsed.error());
    const json::Value::Array* items = parsed->if_array();
    if (!items) return unusable("not an array of absolute paths");
    FileContent content;
    for (const json::Value& item : *items) {
        const std::string* folder = item.if_string();
        if (!folder || !folder->starts_with('/') || folder->find('\0') != std::string::npos) {
            return unusable("not an array of absolute paths");
        }
        content.folders.push_back(*folder);
    }
    return content;
}

std::string encode_list(const std::vector<std::string>& folders) {
    std::string text = "[";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        text += i == 0 ? "\n  " : ",\n  ";
        append_json_string(text, folders[i]);
    }
    text += folders.empty() ? "]\n" : "\n]\n";
    return text;
}

// Temporary file in the same folder, flushed, renamed over `file`, then the folder flushed: after
// a crash the file holds the old list or the new one, never a part of either.
Result<void> write_atomically(const fs::path& file, std::string_view text) {
    const fs::path folder = file.parent_path();
    std::error_code made;
    fs::create_directories(folder, made);  // mode 0777 less the umask, as the log folder
    if (made) return fail(TolvaneError::from_errno(made.value()));

    std::string temporary = file.string() + ".tmp-XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.valid()) return fail_errno(errno);
    auto written = write_all(fd.get(), text);
    if (written && ::fsync(fd.get()) != 0) written = fail_errno(errno);
    if (written) written = fd.close();
    if (written && ::rename(temporary.c_str(), file.c_str()) != 0) written = fail_errno(errno);
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || ::fsync(dir.get()) != 0) return fail_errno(errno);
    return {};
}

// "<file>.bad-<UTC time>", with a counter when that name is taken; never replaces a file.
std::optional<fs::path> move_aside(const fs::path& file, int& error) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = file.string() + ".bad-" + stamp;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string aside = attempt == 0 ? base : base + "-" + std::to_string(attempt);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return aside;
        }
        if (errno != EEXIST) break;
    }
    error = errno;
    return std::nullopt;
}

}  // namespace

void ChosenVaults::use_file(fs::path file) {
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
    file_left_alone_ = false;
    merge_file();
}

void ChosenVaults::merge_file() {
    if (!file_ || file_left_alone_) return;
    FileContent content = read_list(*file_);
    if (!content.problem) {
        for (std::string& folder : content.folders) add(std::move(folder));
        return;
    }
    int error = 0;
    if (auto aside = move_aside(*file_, error)) {
        TV_WARN("vaults: {} is unusable ({}); kept aside as {}", tolvane::quoted(file_->native()),
                *content.problem, tolvane::quoted(aside->native()));
    } else {
        file_left_alone_ = true;
        TV_WARN(
            "vaults: {} is unusable ({}) and cannot be moved aside: {}; it is left alone and "
            "chosen vaults are remembered for this run only",
            tolvane::quoted(file_->native()), *content.problem, os_text(error));
    }
}

void ChosenVaults::add(std::string folder) {
    const bool known = std::any_of(folders_.begin(), folders_.end(), [&](const std::string& f) {
        return components(f) == components(folder);
    });
    if (!known) folders_.push_back(std::move(folder));
}

Result<std::string> ChosenVaults::remember(std::string_view folder) {
    auto root = validate_vault(folder);
    if (!root) return root;
    // The file is JSON text, and the page names vaults in UTF-8 text only.
    if (check_utf8(*root)) return fail(TolvaneError::invalid_path("vault_path: not UTF-8"));

    std::lock_guard lock(mutex_);
    merge_file();  // what another run of the shell added meanwhile
    add(*root);
    if (file_ && !file_left_alone_) {
        if (auto saved = write_atomically(*file_, encode_list(folders_)); !saved) {
            TV_WARN("vaults: saving {} failed: {}", tolvane::quoted(file_->native()),
                    saved.error().message());
        }
    }
    return root;
}

void ChosenVaults::forget(std::string_view folder) {
    std::lock_guard lock(mutex_);
    std::erase_if(folders_,
                  [&](const std::string& f) { return components(f) == components(folder); });
}

bool ChosenVaults::admits(std::string_view root) const {
    std::lock_guard lock(mutex_);
    return std::any_of(folders_.begin(), folders_.end(),
                       [&](const std::string& folder) { return lies_within(root, folder); });
}

std::vector<std::string> ChosenVaults::folders() const {
    std::lock_guard lock(mutex_);
    return folders_;
}

ChosenVaults& chosen_vaults() {
    // Never destroyed: a runtime worker may still remember a folder while the process exits.
    static ChosenVaults* store = new ChosenVaults;
    return *store;
}

void open_chosen_vaults(std::string_view identifier) {
    auto folder = casement::log::state_folder(identifier);
    if (!folder) {
        TV_WARN("vaults: no state folder ({}); chosen vaults are remembered for this run only",
                folder.error());
        return;
    }
    chosen_vaults().use_file(*folder / kVaultsFileName);
}

Result<std::string> validate_chosen_vault(std::string_view vault_path) {
    auto root = validate_vault(vault_path);
    if (!root) return root;
    if (!chosen_vaults().admits(*root)) {
        return fail(TolvaneError::permission_denied("vault_path: not a vault the user chose"));
    }
    return root;
}

}  // namespace tolvane
