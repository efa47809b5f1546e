#include "vaults.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <casement/log.hpp>
#include <sys/descriptor.hpp>
#include <sys/files.hpp>

#include "files.hpp"
#include "json.hpp"
#include "logging.hpp"
#include "path.hpp"
#include "utf8.hpp"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// A list of folders is a few lines; anything much larger is not one.
constexpr std::size_t kMaxFileBytes = 1 << 20;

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
    sys::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT) return FileContent{true, {}, std::nullopt};
        return unusable("cannot open: " + os_text(errno));
    }
    struct stat metadata {};
    if (::fstat(fd.get(), &metadata) != 0) return unusable("cannot inspect: " + os_text(errno));
    if (!S_ISREG(metadata.st_mode)) return unusable("not a regular file");
    if (static_cast<std::uint64_t>(metadata.st_size) > kMaxFileBytes) {
        return unusable("larger than 1 MiB");
    }

    auto text = sys::read_all(fd.get(), kMaxFileBytes);
    if (!text && text.error().code == EFBIG) return unusable("larger than 1 MiB");
    if (!text) return unusable("cannot read: " + os_text(text.error().code));

    auto parsed = json::parse(*text);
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

// Replaced atomically (sys::replace_file): after a crash the file holds the old list or the new
// one, never a part of either. A folder that cannot be flushed after the rename is reported
// like any other failure to save.
Result<void> write_atomically(const fs::path& file, std::string_view text) {
    const fs::path folder = file.parent_path();
    // Mode 0777 less the umask, as the log folder.
    if (auto made = sys::make_folders(folder.native()); !made) {
        return fail(TolvaneError::from(made.error()));
    }
    const sys::FileDescriptor dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return fail_errno(errno);

    const std::string name = file.filename().native();
    sys::ReplaceOptions options;
    options.temporary_name = [&] { return name + ".tmp-" + sys::random_suffix(); };
    options.mode = 0600;  // the user's own list
    auto replaced = sys::replace_file(dir.get(), name, text, options);
    if (!replaced) return fail(TolvaneError::from(replaced.error().error));
    if (replaced->folder_flush) return fail(TolvaneError::from(*replaced->folder_flush));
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
    std::string root = TRY(validate_vault(folder));
    // The file is JSON text, and the page names vaults in UTF-8 text only.
    if (check_utf8(root)) return fail(TolvaneError::invalid_path("vault_path: not UTF-8"));

    std::lock_guard lock(mutex_);
    merge_file();  // what another run of the shell added meanwhile
    add(root);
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
    std::string root = TRY(validate_vault(vault_path));
    if (!chosen_vaults().admits(root)) {
        return fail(TolvaneError::permission_denied("vault_path: not a vault the user chose"));
    }
    return root;
}

}  // namespace tolvane
