/*
 * Reads permission manifests and capability files from JSON, checks them, and resolves the
 * capabilities into allowed- and denied-command tables. Each JSON object is read through its own
 * JsonFields, which names the file and entry path in any Diagnostic, and TRY hands the first
 * failure straight back to the caller. read_manifests keys every manifest by its group and, only
 * once all files are read, checks that each set member names something in the catalogue. resolve
 * then splits each capability's "group:identifier" references, expands sets depth first through
 * expand, and files every reached entry's commands under "plugin:<name>|<command>", with duplicate
 * grants removed by same_grant.
 */
#include "access.hpp"

#include <algorithm>
#include <set>

#include <sys/try.hpp>

#include "context_support.hpp"
#include "json_fields.hpp"

namespace codegen {
namespace {

using casement::PermissionEntry;
using casement::PermissionManifest;
using casement::PermissionSetEntry;
using Json = nlohmann::json;

// Builds the entry path used in diagnostics, e.g. ("urls", 2) gives "urls[2]".
std::string indexed(std::string_view key, std::size_t i) {
    return std::string(key) + "[" + std::to_string(i) + "]";
}

// The objects of an array under `key` (absent reads as empty).
Result<std::vector<JsonFields>> read_objects(JsonFields& fields, std::string_view key) {
    // A null pointer means the key is absent, which yields an empty vector rather than an error.
    const Json* array = TRY(fields.find(key));
    std::vector<JsonFields> items;
    if (!array) return items;
    if (!array->is_array())
        return std::unexpected(fields.error(key, "must be an array, not " + type_name(*array)));
    // Each element gets its own JsonFields named key[i], so an error inside element 3 of "sets" is
    // reported at "sets[3]".
    for (std::size_t i = 0; i < array->size(); ++i)
        items.push_back(
            TRY(JsonFields::open(fields.file(), fields.entry(indexed(key, i)), (*array)[i])));
    return items;
}

// The optional tells an absent key (nullopt) from a present but empty array; the elements are
// copied as raw JSON of any type.
Result<std::optional<std::vector<Json>>> read_values(JsonFields& fields, std::string_view key) {
    const Json* array = TRY(fields.find(key));
    if (!array) return std::optional<std::vector<Json>>();
    if (!array->is_array())
        return std::unexpected(fields.error(key, "must be an array, not " + type_name(*array)));
    return std::optional<std::vector<Json>>(std::vector<Json>(array->begin(), array->end()));
}

// The identifier comes from the caller: "default" for the default set, or a value the caller has
// already read from these same fields.
Result<PermissionSetEntry> read_set(JsonFields& fields, std::string identifier) {
    PermissionSetEntry set;
    set.identifier = std::move(identifier);
    auto description = TRY(fields.string("description"));
    auto members = TRY(fields.strings("permissions"));
    TRY(fields.finish());
    set.description = description.value_or("");
    // finish runs before this check, so the object's other fields are checked before a missing
    // member list is reported.
    if (!members) return std::unexpected(fields.error("permissions", "is missing"));
    set.permissions = std::move(*members);
    return set;
}

Result<PermissionEntry> read_entry(JsonFields& fields) {
    PermissionEntry entry;
    entry.identifier = TRY(fields.required_string("identifier"));
    entry.description = TRY(fields.string("description"));
    if (const Json* commands = TRY(fields.find("commands"))) {
        auto command_fields =
            TRY(JsonFields::open(fields.file(), fields.entry("commands"), *commands));
        auto allow = TRY(command_fields.strings("allow"));
        auto deny = TRY(command_fields.strings("deny"));
        TRY(command_fields.finish());
        if (allow) entry.allow = std::move(*allow);
        if (deny) entry.deny = std::move(*deny);
    }
    if (const Json* scope = TRY(fields.find("scope"))) {
        auto scope_fields = TRY(JsonFields::open(fields.file(), fields.entry("scope"), *scope));
        auto allow = TRY(read_values(scope_fields, "allow"));
        auto deny = TRY(read_values(scope_fields, "deny"));
        TRY(scope_fields.finish());
        // The optionals are kept as they are, so a scope with an empty "allow" array still counts
        // as scoped, and resolve rejects any entry that has either one.
        entry.scope_allow = std::move(allow);
        entry.scope_deny = std::move(deny);
    }
    entry.platforms = TRY(fields.strings("platforms"));
    // Accepts only whole numbers from 1 to 4294967295: NaN fails the range test because every
    // comparison with it is false, 0 fails it, and 2.5 fails the round trip (cast 2, 2.0 != 2.5).
    // The range test comes first, so the cast only sees values that fit.
    if (auto version = TRY(fields.number("version"))) {
        double v = *version;
        if (!(v >= 1 && v <= 4294967295.0) ||
            v != static_cast<double>(static_cast<std::uint32_t>(v)))
            return std::unexpected(fields.error("version", "must be a positive whole number"));
        entry.version = static_cast<std::uint32_t>(v);
    }
    TRY(fields.finish());
    return entry;
}

Result<PermissionManifest> read_manifest(const std::filesystem::path& file) {
    const Json json = TRY(read_json_file(file));
    auto fields = TRY(JsonFields::open(file.string(), "", json));
    PermissionManifest manifest;
    manifest.key = TRY(fields.required_string("key"));
    // An empty key would leave the group with no name to be referred to by.
    if (manifest.key.empty()) return std::unexpected(fields.error("key", "must not be empty"));

    const Json* default_set = TRY(fields.find("default"));
    if (!default_set) return std::unexpected(fields.error("default", "is missing"));
    auto default_fields = TRY(JsonFields::open(file.string(), "default", *default_set));
    manifest.default_permission = TRY(read_set(default_fields, "default"));

    // Entries are read before sets so that each set identifier can be checked against the entries
    // already stored.
    for (auto& entry_fields : TRY(read_objects(fields, "permissions"))) {
        PermissionEntry entry = TRY(read_entry(entry_fields));
        // "default" is reserved for the default set, which names_member and expand treat
        // separately.
        if (entry.identifier.empty() || entry.identifier == "default")
            return std::unexpected(entry_fields.error(
                "identifier", "\"" + entry.identifier + "\" cannot name a permission"));
        // The identifier is copied first because the entry is moved into emplace, which inserts
        // nothing and returns false when the key already exists.
        std::string id = entry.identifier;
        if (!manifest.permissions.emplace(id, std::move(entry)).second)
            return std::unexpected(
                entry_fields.error("identifier", "\"" + id + "\" is given twice"));
    }
    for (auto& set_fields : TRY(read_objects(fields, "sets"))) {
        const std::string identifier = TRY(set_fields.required_string("identifier"));
        PermissionSetEntry set = TRY(read_set(set_fields, identifier));
        // A set may not share a name with an entry, since expand looks entries up first and would
        // never reach such a set.
        if (identifier.empty() || identifier == "default" ||
            manifest.permissions.contains(identifier))
            return std::unexpected(set_fields.error(
                "identifier", "\"" + identifier + "\" cannot name a permission set"));
        if (!manifest.permission_sets.emplace(identifier, std::move(set)).second)
            return std::unexpected(
                set_fields.error("identifier", "\"" + identifier + "\" is given twice"));
    }
    // The schema is kept as raw JSON, without checks.
    if (const Json* schema = TRY(fields.find("globalScopeSchema")))
        manifest.global_scope_schema = *schema;
    TRY(fields.finish());
    return manifest;
}

// A reference "group:identifier" split at its last colon; a bare identifier stays in `group`.
std::pair<std::string, std::string> split_reference(std::string_view reference,
                                                    std::string_view group) {
    // Splits at the last colon, so the group itself may contain colons: "core:fs:allow-read" gives
    // group "core:fs" and identifier "allow-read".
    std::size_t colon = reference.rfind(':');
    if (colon == std::string_view::npos) return {std::string(group), std::string(reference)};
    return {std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
}

// Whether `identifier` names something a set member or a grant may refer to.
bool names_member(const PermissionManifest& manifest, const std::string& identifier) {
    // "default" always matches, since every manifest read by read_manifest holds a default set.
    return identifier == "default" || manifest.permissions.contains(identifier) ||
           manifest.permission_sets.contains(identifier);
}

// Members without a group resolve in this manifest's own group; the files lookup succeeds because
// read_manifests fills files and manifests together.
Result<void> check_members(const Catalogue& catalogue, const PermissionManifest& manifest,
                           const PermissionSetEntry& set, const std::string& entry) {
    for (std::size_t i = 0; i < set.permissions.size(); ++i) {
        auto [group, identifier] = split_reference(set.permissions[i], manifest.key);
        auto other = catalogue.manifests.find(group);
        std::string where = entry + ".permissions[" + std::to_string(i) + "]";
        const std::string& file = catalogue.files.at(manifest.key);
        // Members may point into other groups, which is why this check runs only after every
        // manifest has been read.
        if (other == catalogue.manifests.end())
            return std::unexpected(
                Diagnostic{file, where, "no permission manifest for the group \"" + group + "\""});
        if (!names_member(other->second, identifier))
            return std::unexpected(
                Diagnostic{file, where, "unknown permission \"" + set.permissions[i] + "\""});
    }
    return {};
}

// Collects the entries that `identifier` of `group` reaches, expanding sets depth first in
// their stored order; a set already visited is not expanded again.
void expand(const Catalogue& catalogue, const std::string& group, const std::string& identifier,
            std::set<std::pair<std::string, std::string>>& visited,
            std::vector<std::pair<std::string, const PermissionEntry*>>& out) {
    // The (group, identifier) pair guards against cycles: if set A lists B and B lists A, A and B
    // are each expanded once and the second visit to A stops here.
    if (!visited.emplace(group, identifier).second) return;
    // at() relies on the group having been checked by check_members or resolve first.
    const PermissionManifest& manifest = catalogue.manifests.at(group);
    if (auto entry = manifest.permissions.find(identifier); entry != manifest.permissions.end()) {
        out.emplace_back(group, &entry->second);
        return;
    }
    // Anything not found among the entries is either "default" or a set, as names_member or
    // check_members has already confirmed.
    const PermissionSetEntry& set = identifier == "default"
                                        ? manifest.default_permission
                                        : manifest.permission_sets.at(identifier);
    for (const std::string& member : set.permissions) {
        // A member without a group takes the group of the set that lists it, not the group of the
        // capability's reference.
        auto [member_group, member_id] = split_reference(member, group);
        expand(catalogue, member_group, member_id, visited, out);
    }
}

// Allows only ASCII letters, digits, "_" and "-", and rejects empty names: "open-file_2" passes,
// "fs:read" does not.
bool valid_command_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-';
    });
}

// table[key] creates an empty list for a new key; the linear scan keeps the first copy of each
// grant, in insertion order.
void add_grant(std::map<std::string, std::vector<casement::AllowedCommand>>& table,
               const std::string& key, const casement::AllowedCommand& grant) {
    auto& entries = table[key];
    for (const auto& existing : entries)
        if (same_grant(existing, grant)) return;
    entries.push_back(grant);
}

}  // namespace

// The vectors compare element by element in order, so the same windows listed in another order
// count as a different grant.
bool same_grant(const casement::AllowedCommand& a, const casement::AllowedCommand& b) {
    return a.origin.kind == b.origin.kind && a.origin.urls == b.origin.urls &&
           a.windows == b.windows && a.webviews == b.webviews && a.scope_id == b.scope_id;
}

// Removes one leading "core:" only: "core:fs" gives "fs", and "mine" stays "mine".
std::string plugin_of_group(std::string_view group_key) {
    constexpr std::string_view core = "core:";
    if (group_key.starts_with(core)) return std::string(group_key.substr(core.size()));
    return std::string(group_key);
}

// Works in two passes, so a set may refer to a group whose file comes later in the list; a
// duplicate key is reported against the later file and names the earlier one.
Result<Catalogue> read_manifests(const std::vector<std::filesystem::path>& files) {
    Catalogue catalogue;
    for (const auto& file : files) {
        PermissionManifest manifest = TRY(read_manifest(file));
        std::string key = manifest.key;
        if (catalogue.manifests.contains(key))
            return std::unexpected(Diagnostic{
                file.string(), "key",
                "the group \"" + key + "\" is also defined in " + catalogue.files.at(key)});
        catalogue.files.emplace(key, file.string());
        catalogue.manifests.emplace(key, std::move(manifest));
    }
    // std::map walks the groups in key order, so when several are wrong the error reported is from
    // the first key in that order.
    for (const auto& [key, manifest] : catalogue.manifests) {
        TRY(check_members(catalogue, manifest, manifest.default_permission, "default"));
        for (const auto& [id, set] : manifest.permission_sets)
            TRY(check_members(catalogue, manifest, set, "sets \"" + id + "\""));
    }
    return catalogue;
}

Result<Capability> read_capability(const std::filesystem::path& file) {
    const Json json = TRY(read_json_file(file));
    auto fields = TRY(JsonFields::open(file.string(), "", json));
    Capability capability;
    capability.file = file.string();
    capability.identifier = TRY(fields.required_string("identifier"));
    // A description of the wrong type still fails here, even though the value is dropped.
    TRY(fields.string("description"));  // checked, not kept
    if (auto windows = TRY(fields.strings("windows"))) capability.windows = std::move(*windows);
    if (auto webviews = TRY(fields.strings("webviews"))) capability.webviews = std::move(*webviews);
    // At least one window or web view pattern is required; the error is reported at "windows"
    // either way.
    if (capability.windows.empty() && capability.webviews.empty())
        return std::unexpected(fields.error("windows", "names no window and no web view"));
    // Each pattern is checked as a glob, and an error names its place, e.g. "webviews[1]".
    for (const auto& [key, patterns] :
         {std::pair{"windows", &capability.windows}, std::pair{"webviews", &capability.webviews}})
        for (std::size_t i = 0; i < patterns->size(); ++i)
            if (auto ok = casement::context_support::check_glob((*patterns)[i]); !ok)
                return std::unexpected(fields.error(
                    indexed(key, i), "\"" + (*patterns)[i] +
                                         "\" does not compile as a glob pattern: " + ok.error()));

    // Without "remote" the origin stays a default-constructed casement::Origin.
    if (const Json* remote = TRY(fields.find("remote"))) {
        auto remote_fields = TRY(JsonFields::open(file.string(), "remote", *remote));
        auto urls = TRY(remote_fields.strings("urls"));
        TRY(remote_fields.finish());
        // A remote origin needs at least one URL pattern; both an absent and an empty "urls" fail.
        if (!urls || urls->empty())
            return std::unexpected(remote_fields.error("urls", "names no URL pattern"));
        for (std::size_t i = 0; i < urls->size(); ++i)
            if (auto ok = casement::context_support::check_glob((*urls)[i]); !ok)
                return std::unexpected(remote_fields.error(
                    indexed("urls", i),
                    "\"" + (*urls)[i] + "\" does not compile as a glob pattern: " + ok.error()));
        capability.origin.kind = casement::Origin::Kind::Remote;
        capability.origin.urls = std::move(*urls);
    }

    if (auto permissions = TRY(fields.strings("permissions")))
        capability.permissions = std::move(*permissions);
    if (auto commands = TRY(fields.strings("commands"))) capability.commands = std::move(*commands);
    // Permission references are not checked here; resolve checks them against the catalogue.
    for (std::size_t i = 0; i < capability.commands.size(); ++i)
        if (!valid_command_name(capability.commands[i]))
            return std::unexpected(fields.error(
                indexed("commands", i),
                "\"" + capability.commands[i] + "\" is not an application command name"));
    TRY(fields.finish());
    return capability;
}

// Builds one grant per capability and copies it under every key that the capability reaches; the
// first bad reference stops the whole resolution.
Result<ResolvedTables> resolve(const std::vector<Capability>& capabilities,
                               const Catalogue& catalogue) {
    ResolvedTables tables;
    for (const Capability& capability : capabilities) {
        casement::AllowedCommand grant;
        grant.origin = capability.origin;
        grant.windows = capability.windows;
        grant.webviews = capability.webviews;

        for (std::size_t i = 0; i < capability.permissions.size(); ++i) {
            const std::string& reference = capability.permissions[i];
            std::string where = indexed("permissions", i);
            // Unlike set members, a capability must always name the group, so the empty default
            // group passed to split_reference is never used.
            if (reference.find(':') == std::string::npos)
                return std::unexpected(
                    Diagnostic{capability.file, where,
                               "\"" + reference + "\" names no group (write group:identifier)"});
            auto [group, identifier] = split_reference(reference, "");
            auto manifest = catalogue.manifests.find(group);
            if (manifest == catalogue.manifests.end())
                return std::unexpected(
                    Diagnostic{capability.file, where,
                               std::string("no permission manifest for the group \"")
                                   .append(group)
                                   .append("\" (in \"")
                                   .append(reference)
                                   .append("\")")});
            if (!names_member(manifest->second, identifier))
                return std::unexpected(
                    Diagnostic{capability.file, where, "unknown permission \"" + reference + "\""});

            // The visited set is new for each reference, so an entry reached by two references is
            // expanded twice and add_grant drops the repeated grant.
            std::set<std::pair<std::string, std::string>> visited;
            std::vector<std::pair<std::string, const PermissionEntry*>> reached;
            expand(catalogue, group, identifier, visited, reached);
            for (const auto& [entry_group, entry] : reached) {
                // A scoped entry anywhere in the expansion fails the capability, even when it is
                // reached through a set.
                if (entry->scope_allow || entry->scope_deny)
                    return std::unexpected(Diagnostic{capability.file, where,
                                                      "reaches the scoped permission \"" +
                                                          entry_group + ":" + entry->identifier +
                                                          "\", which a grant cannot carry"});
                // For example, group "core:fs" with command "read" gives the key "plugin:fs|read".
                std::string prefix = "plugin:" + plugin_of_group(entry_group) + "|";
                for (const auto& command : entry->allow)
                    add_grant(tables.allowed, prefix + command, grant);
                for (const auto& command : entry->deny)
                    add_grant(tables.denied, prefix + command, grant);
            }
        }
        // Application commands are keyed by their bare name, with no plugin prefix;
        // application_keys keeps the first-seen order without repeats.
        for (const std::string& command : capability.commands) {
            add_grant(tables.allowed, command, grant);
            if (std::find(tables.application_keys.begin(), tables.application_keys.end(),
                          command) == tables.application_keys.end())
                tables.application_keys.push_back(command);
        }
    }
    return tables;
}

}  // namespace codegen
