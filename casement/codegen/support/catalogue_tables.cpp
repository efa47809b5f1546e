/*
 * Rebuilds the permission catalogue from flat constant tables, in which manifest, entry and set
 * rows point into shared arrays of texts and JSON nodes through (first, count) ranges. build walks
 * the manifest rows in order and turns each one into maps of PermissionEntry and
 * PermissionSetEntry. JSON scopes and schemas become nlohmann::json again by reading the nodes in
 * preorder.
 */
#include "catalogue_tables.hpp"

#include <utility>
#include <vector>

#include "casement/context.hpp"

namespace casement::catalogue_tables {
namespace {

// Copies rows.count strings starting at rows.first; a count of zero gives an empty vector.
std::vector<std::string> texts(const Tables& tables, Rows rows) {
    auto items = tables.texts.subspan(rows.first, rows.count);
    return {items.begin(), items.end()};
}

// The value whose first node is `node`; leaves `node` just past its last node.
nlohmann::json value(const Tables& tables, std::size_t& node) {
    // Nodes are stored in preorder: a container holds its child count and its children follow at
    // once, so each recursive call moves past a whole subtree. For example, [1, {"a": true}] takes
    // four nodes: Array(2), Unsigned 1, Object(1), and Boolean under key "a".
    const JsonNode& at = tables.json[node++];
    switch (at.kind) {
        case JsonKind::Null:
            return nullptr;
        case JsonKind::Boolean:
            return at.boolean;
        case JsonKind::Unsigned:
            return at.unsigned_number;
        case JsonKind::Signed:
            return at.signed_number;
        case JsonKind::Real:
            return at.real;
        case JsonKind::String:
            return std::string(at.text);
        case JsonKind::Array: {
            nlohmann::json array = nlohmann::json::array();
            for (std::uint32_t i = 0; i < at.count; ++i) array.push_back(value(tables, node));
            return array;
        }
        case JsonKind::Object: {
            nlohmann::json object = nlohmann::json::object();
            for (std::uint32_t i = 0; i < at.count; ++i) {
                // The member's key sits on its own first node and is read before value() moves
                // past that node.
                std::string key(tables.json[node].key);
                nlohmann::json member = value(tables, node);
                // emplace keeps the first member when a key repeats.
                object.emplace(std::move(key), std::move(member));
            }
            return object;
        }
    }
    return nullptr;
}

// Here rows counts top-level values, not nodes; each value() call consumes a whole subtree, so two
// values can span many nodes.
std::vector<nlohmann::json> values(const Tables& tables, Rows rows) {
    std::vector<nlohmann::json> out;
    out.reserve(rows.count);
    std::size_t node = rows.first;
    for (std::uint32_t i = 0; i < rows.count; ++i) out.push_back(value(tables, node));
    return out;
}

PermissionSetEntry permission_set(const Tables& tables, const Set& row) {
    PermissionSetEntry set;
    set.identifier = row.identifier;
    set.description = row.description;
    set.permissions = texts(tables, row.members);
    return set;
}

PermissionEntry permission(const Tables& tables, const Entry& row) {
    PermissionEntry entry;
    entry.identifier = row.identifier;
    entry.allow = texts(tables, row.allow);
    entry.deny = texts(tables, row.deny);
    // The optional columns are filled in only when present; an absent one leaves the entry's
    // default.
    if (row.description) entry.description = std::string(*row.description);
    if (row.scope_allow) entry.scope_allow = values(tables, *row.scope_allow);
    if (row.scope_deny) entry.scope_deny = values(tables, *row.scope_deny);
    if (row.platforms) entry.platforms = texts(tables, *row.platforms);
    entry.version = row.version;
    return entry;
}

}  // namespace

std::map<std::string, PermissionManifest> build(const Tables& tables) {
    std::map<std::string, PermissionManifest> catalogue;
    // Every table runs in key order, so each record goes in at the end of its map.
    for (const Manifest& row : tables.manifests) {
        PermissionManifest manifest;
        manifest.key = row.key;
        manifest.default_permission = permission_set(tables, row.default_set);
        // A manifest's entries and sets are contiguous slices of the shared tables.
        for (const Entry& entry : tables.entries.subspan(row.entries.first, row.entries.count))
            manifest.permissions.emplace_hint(manifest.permissions.end(), entry.identifier,
                                              permission(tables, entry));
        for (const Set& set : tables.sets.subspan(row.sets.first, row.sets.count))
            manifest.permission_sets.emplace_hint(manifest.permission_sets.end(), set.identifier,
                                                  permission_set(tables, set));
        // The schema is a single JSON value starting at the stored node index.
        if (row.global_scope_schema) {
            std::size_t node = *row.global_scope_schema;
            manifest.global_scope_schema = value(tables, node);
        }
        // The key is copied first because manifest is moved in the same call, and the order in
        // which arguments are evaluated is unspecified.
        std::string key = manifest.key;
        catalogue.emplace_hint(catalogue.end(), std::move(key), std::move(manifest));
    }
    return catalogue;
}

}  // namespace casement::catalogue_tables
