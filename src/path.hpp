// Path rules: which vault paths and relative paths the commands accept, and where they lead.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <sys/descriptor.hpp>

#include "error.hpp"

namespace tolvane {

// Checks that `vault_path` is absolute and an existing directory (following links) and returns
// it canonicalised: the vault root.
Result<std::string> validate_vault(std::string_view vault_path);

// Checks `rel_path` (text exactly as the page sent it), then resolves it inside the vault root:
// an existing target fully resolved, a missing one as its nearest existing ancestor resolved
// followed by the remaining components. Fails when the result would leave the vault root.
// Empty and "." pieces name nothing: 'link/', 'link/.' and 'link' resolve alike.
Result<std::string> safe_join(std::string_view vault_path, std::string_view rel_path);

// A relative path resolved inside its vault: the vault root that validate_vault gave on the way,
// and safe_join's result. For callers that need both without canonicalising the vault twice.
struct VaultTarget {
    std::string root;
    std::string path;
};
Result<VaultTarget> resolve_in_vault(std::string_view vault_path, std::string_view rel_path);

// A relative path resolved inside its vault and reachable through descriptors: the commands open
// the vault root and walk from it one name at a time, never following a link, so that a folder
// replaced by a link after the checks above cannot lead them out of the vault.
struct VaultEntry {
    std::string root;                  // the vault root, as validate_vault gives it
    std::string path;                  // safe_join's result
    sys::FileDescriptor root_fd;       // the vault root's folder (O_PATH)
    std::vector<std::string> folders;  // the names from the root down to the target's folder
    std::string name;                  // the target's own name; empty for the vault root itself
};

// resolve_in_vault, then the vault root opened from "/" one name at a time without following a
// link (the canonical root has none; one found there now is an error).
Result<VaultEntry> open_in_vault(std::string_view vault_path, std::string_view rel_path);

// The folder that holds `entry.name` (the vault root itself when `folders` is empty), opened
// (O_PATH: search permission suffices) from the root one name at a time, never following a link.
// Without `create`, a missing folder fails with ENOENT, and so does a symbolic link in the way:
// it leads nowhere inside, as a broken link does. With `create`, missing folders are made (0777
// less the umask) and anything but a folder in the way fails with EEXIST.
Result<sys::FileDescriptor> open_parent(const VaultEntry& entry, bool create);

// The "/"-separated pieces of `path` that name something: empty pieces and "." are dropped.
[[nodiscard]] std::vector<std::string_view> components(std::string_view path);

}  // namespace tolvane
