// Path rules: which vault paths and relative paths the commands accept, and where they lead.
#pragma once

#include <string>
#include <string_view>

#include "error.hpp"

namespace tolvane {

// Checks that `vault_path` is absolute and an existing directory (following links) and returns
// it canonicalised: the vault root.
Result<std::string> validate_vault(std::string_view vault_path);

// Checks `rel_path` (text exactly as the page sent it), then resolves it inside the vault root:
// an existing target fully resolved, a missing one as its nearest existing ancestor resolved
// followed by the remaining components. Fails when the result would leave the vault root.
Result<std::string> safe_join(std::string_view vault_path, std::string_view rel_path);

// A relative path resolved inside its vault: the vault root that validate_vault gave on the way,
// and safe_join's result. For callers that need both without canonicalising the vault twice.
struct VaultTarget {
    std::string root;
    std::string path;
};
Result<VaultTarget> resolve_in_vault(std::string_view vault_path, std::string_view rel_path);

}  // namespace tolvane
