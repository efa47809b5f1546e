#include "path.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vaults.hpp"

namespace tolvane {
namespace {

constexpr std::size_t kMaxRelPathBytes = 1024;

// Exists in the sense of the commands: stat succeeds, following symbolic links. Any failure
// (missing, broken link, no search permission, a file where a folder is expected) is "no".
bool exists(const std::string& path) {
    struct stat metadata {};
    return ::stat(path.c_str(), &metadata) == 0;
}

// realpath(3): absolute, every link resolved, no "." or ".." and no trailing separator.
Result<std::string> canonicalise(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return fail_errno(errno);
    return std::string(resolved.get());
}

// Both arguments are canonical, so comparing whole components reduces to: equal, or `root`
// followed by a separator. "/v/notes-old" is not within "/v/notes".
bool within(std::string_view path, std::string_view root) {
    if (root == "/") return true;
    if (!path.starts_with(root)) return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

bool has_parent_reference(std::string_view text) {
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('/', start);
        const std::string_view piece = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (piece == "..") return true;
        if (end == std::string_view::npos) return false;
        start = end + 1;
    }
}

bool is_control(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Decodes `text` as UTF-8 and reports whether any code point is a C0 or C1 control. A byte
// sequence that is not valid UTF-8 stands for one U+FFFD (not a control) and decoding resumes
// at the next byte, so an ASCII control byte is always seen as itself.
bool has_control_char(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            if (is_control(lead)) return true;
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t value = 0;
        char32_t minimum = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, value = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, value = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, value = lead & 0x07, minimum = 0x10000;
        } else {
            ++i;  // a stray continuation byte or a lead byte no valid sequence starts with
            continue;
        }
        std::size_t used = 1;
        while (used < length && i + used < n && (bytes[i + used] & 0xC0) == 0x80) {
            value = (value << 6) | (bytes[i + used] & 0x3F);
            ++used;
        }
        const bool valid = used == length && value >= minimum && value <= 0x10FFFF &&
                           !(value >= 0xD800 && value <= 0xDFFF);
        if (valid && is_control(value)) return true;
        // A truncated sequence is skipped up to the byte that broke it.
        i += valid ? length : used;
    }
    return false;
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The checks on the relative path's text, in the order that decides which message is given.
std::optional<TolvaneError> check_rel_path(std::string_view rel) {
    if (rel.empty()) return TolvaneError::invalid_path("rel_path: empty");
    if (rel.size() > kMaxRelPathBytes) {
        return TolvaneError::invalid_path("rel_path: too long (" + std::to_string(rel.size()) +
                                          ")");
    }
    if (rel.front() == '/')
        return TolvaneError::invalid_path("rel_path: absolute path not allowed");
    if (has_parent_reference(rel)) {
        return TolvaneError::invalid_path("rel_path: parent reference not allowed");
    }
    if (rel.find('\\') != std::string_view::npos) {
        return TolvaneError::invalid_path("rel_path: backslash not allowed");
    }
    if (has_control_char(rel)) {
        return TolvaneError::invalid_path("rel_path: control char not allowed");
    }
    if (rel.size() >= 2 && rel[1] == ':' && is_ascii_letter(rel[0])) {
        return TolvaneError::invalid_path("rel_path: drive prefix not allowed");
    }
    return std::nullopt;
}

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens the folder `name` in `dir` without following a link. Fails with ELOOP for a symbolic
// link, ENOTDIR for anything else that is not a folder.
int open_folder_at(int dir, const std::string& name) {
    const int fd = ::openat(dir, name.c_str(), kFolderFlags);
    if (fd >= 0 || errno != ENOTDIR) return fd;
    struct stat metadata {};
    const bool link = ::fstatat(dir, name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(metadata.st_mode);
    errno = link ? ELOOP : ENOTDIR;
    return -1;
}

TolvaneError escapes_vault() {
    return TolvaneError::invalid_path("rel_path: escapes vault");
}

}  // namespace

// The "/"-separated pieces of `path` that name something: empty pieces and "." are dropped.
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

Result<std::string> validate_vault(std::string_view vault_path) {
    if (!vault_path.starts_with('/')) {
        return fail(TolvaneError::invalid_path("vault_path: must be absolute"));
    }
    // A path with a NUL byte names nothing; passing it on would silently cut it short.
    const std::string path(vault_path);
    struct stat metadata {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &metadata) != 0 ||
        !S_ISDIR(metadata.st_mode)) {
        return fail(TolvaneError::invalid_path("vault_path: not a directory"));
    }
    return canonicalise(path);
}

Result<VaultTarget> resolve_in_vault(std::string_view vault_path, std::string_view rel_path) {
    if (auto refusal = check_rel_path(rel_path)) return fail(std::move(*refusal));

    std::string root = TRY(validate_chosen_vault(vault_path));

    // The relative path's names only: a trailing separator or "." after a link must not turn the
    // test below into "not there" and so leave the link itself unresolved.
    std::string joined = root;
    for (const std::string_view piece : components(rel_path)) {
        if (!joined.ends_with('/')) joined += '/';
        joined.append(piece);
    }

    if (exists(joined)) {
        std::string target = TRY(canonicalise(joined));
        if (!within(target, root)) return fail(escapes_vault());
        return VaultTarget{std::move(root), std::move(target)};
    }

    // A missing target: resolve its nearest existing ancestor and keep the rest as written,
    // without empty or "." pieces. The ancestor is a prefix of the joined path's components,
    // so the remainder can always be taken.
    const std::vector<std::string_view> parts = components(joined);
    for (std::size_t kept = parts.size(); kept-- > 0;) {
        std::string ancestor = "/";
        for (std::size_t i = 0; i < kept; ++i) {
            if (i > 0) ancestor += '/';
            ancestor.append(parts[i]);
        }
        if (!exists(ancestor)) continue;

        std::string result = TRY(canonicalise(ancestor));
        if (!within(result, root)) return fail(escapes_vault());

        for (std::size_t i = kept; i < parts.size(); ++i) {
            if (!result.ends_with('/')) result += '/';
            result.append(parts[i]);
        }
        return VaultTarget{std::move(root), std::move(result)};
    }
    return fail(TolvaneError::other("vault ancestor not found"));
}

Result<std::string> safe_join(std::string_view vault_path, std::string_view rel_path) {
    return TRY(resolve_in_vault(vault_path, rel_path)).path;
}

Result<VaultEntry> open_in_vault(std::string_view vault_path, std::string_view rel_path) {
    VaultTarget target = TRY(resolve_in_vault(vault_path, rel_path));

    sys::FileDescriptor root(::open("/", kFolderFlags));
    if (!root.valid()) return fail_errno(errno);
    for (const std::string_view piece : components(target.root)) {
        sys::FileDescriptor next(open_folder_at(root.get(), std::string(piece)));
        if (!next.valid()) return fail_errno(errno);
        root = std::move(next);
    }

    // Both paths are canonical or built of whole names, and the target lies within the root.
    VaultEntry entry{std::move(target.root), std::move(target.path), std::move(root), {}, {}};
    const std::string_view below =
        std::string_view(entry.path).substr(entry.root == "/" ? 0 : entry.root.size());
    for (const std::string_view piece : components(below)) entry.folders.emplace_back(piece);
    if (!entry.folders.empty()) {
        entry.name = std::move(entry.folders.back());
        entry.folders.pop_back();
    }
    return entry;
}

Result<sys::FileDescriptor> open_parent(const VaultEntry& entry, bool create) {
    sys::FileDescriptor folder(::fcntl(entry.root_fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!folder.valid()) return fail_errno(errno);
    for (const std::string& name : entry.folders) {
        sys::FileDescriptor next(open_folder_at(folder.get(), name));
        if (!next.valid()) {
            int error = errno;
            if (!create) return fail_errno(error == ELOOP ? ENOENT : error);
            if (error == ENOENT) {
                if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                    return fail_errno(errno);
                next = sys::FileDescriptor(open_folder_at(folder.get(), name));
                error = errno;
            }
            // Another writer may have made the folder meanwhile; only a folder will do.
            if (!next.valid())
                return fail_errno(error == ELOOP || error == ENOTDIR ? EEXIST : error);
        }
        folder = std::move(next);
    }
    return folder;
}

}  // namespace tolvane
