// Permission manifests and capability files, and resolving the capabilities through the
// manifests into the allowed- and denied-command tables.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "casement/context.hpp"
#include "diagnostic.hpp"

namespace codegen {

// The catalogue: group key -> manifest, with the file each came from (for diagnostics).
struct Catalogue {
    std::map<std::string, casement::PermissionManifest> manifests;
    std::map<std::string, std::string> files;
};

// Reads every manifest file and checks it: unique keys and identifiers, and every member of
// every set (the default set included) resolving to an entry or a set.
Result<Catalogue> read_manifests(const std::vector<std::filesystem::path>& files);

// One grant: the windows (or web views) and origin it holds for, the permissions it names
// ("group:identifier") and the application commands it allows by name.
struct Capability {
    std::string file;
    std::string identifier;
    casement::Origin origin;
    std::vector<std::string> windows, webviews;
    std::vector<std::string> permissions;
    std::vector<std::string> commands;
};

Result<Capability> read_capability(const std::filesystem::path& file);

struct ResolvedTables {
    std::map<std::string, std::vector<casement::AllowedCommand>> allowed, denied;
    std::vector<std::string> application_keys;  // the keys that grants name by command
};

// Whether two grants hold for the same origin, windows, web views and scope.
bool same_grant(const casement::AllowedCommand& a, const casement::AllowedCommand& b);

// The plug-in name under which a group's commands are keyed: the group key without "core:".
std::string plugin_of_group(std::string_view group_key);

// Resolves every capability through the catalogue. An unknown group (no manifest) or an
// unknown permission fails, naming the capability file and the entry.
Result<ResolvedTables> resolve(const std::vector<Capability>& capabilities,
                               const Catalogue& catalogue);

}  // namespace codegen
