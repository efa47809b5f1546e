// The permission catalogue as constant tables, and the context's manifests built from them.
// The generator writes the tables of a catalogue into one source file, compiled once per
// build; a context builds its `PermissionManifest` records from them when it is created. The
// tables need nothing of the records' types, so their source compiles in about a second.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace casement {
struct PermissionManifest;  // casement/context.hpp
}  // namespace casement

namespace casement::catalogue_tables {

// `count` consecutive rows of a table, from `first`.
struct Rows {
    std::uint32_t first = 0, count = 0;
};

enum class JsonKind : std::uint8_t { Null, Boolean, Unsigned, Signed, Real, String, Array, Object };

// One node of a JSON value flattened depth first: an array or an object is followed by its
// `count` members, each a whole value, and each member of an object carries its key. Numbers
// keep the kind that reading the manifest gave them.
struct JsonNode {
    JsonKind kind = JsonKind::Null;
    std::string_view key;   // the member's key, when its parent is an object
    std::string_view text;  // String
    bool boolean = false;
    std::uint64_t unsigned_number = 0;
    std::int64_t signed_number = 0;
    double real = 0;
    std::uint32_t count = 0;  // Array, Object
};

struct Entry {
    std::string_view identifier;
    Rows allow, deny;  // of texts
    std::optional<std::string_view> description;
    std::optional<Rows> scope_allow, scope_deny;  // `count` values, the first at node `first`
    std::optional<Rows> platforms;                // of texts
    std::optional<std::uint32_t> version;
};

struct Set {
    std::string_view identifier, description;
    Rows members;  // of texts
};

struct Manifest {
    std::string_view key;
    Set default_set;
    Rows entries;                                      // of entries, in identifier order
    Rows sets;                                         // of sets, in identifier order
    std::optional<std::uint32_t> global_scope_schema;  // the value at this node
};

struct Tables {
    std::span<const Manifest> manifests;  // in key order
    std::span<const Entry> entries;
    std::span<const Set> sets;
    std::span<const std::string_view> texts;
    std::span<const JsonNode> json;
};

// The catalogue the tables describe: group key -> manifest.
std::map<std::string, PermissionManifest> build(const Tables& tables);

}  // namespace casement::catalogue_tables

namespace casement {

// The tables of the framework's permission catalogue, generated from its permission manifests
// (casement/permissions). A context's catalogue is catalogue_tables::build(permission_tables()).
const catalogue_tables::Tables& permission_tables();

}  // namespace casement
