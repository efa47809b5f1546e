#include "emit_catalogue.hpp"

#include <cstdint>
#include <limits>
#include <map>
#include <vector>

#include "cpp_literal.hpp"

namespace codegen {
namespace {

using casement::PermissionEntry;
using casement::PermissionManifest;
using casement::PermissionSetEntry;

// A string_view literal: it keeps any NUL byte of the text.
std::string view(std::string_view text) {
    return cpp_string(text) + "sv";
}

std::string rows(std::size_t first, std::size_t count) {
    return "{" + std::to_string(first) + ", " + std::to_string(count) + "}";
}

// The rows of each table, written in the order they are added. Every field of a row is
// written ("{}" for a default), so that no initializer is missing.
struct Tables {
    std::vector<std::string> texts, json, entries, sets, manifests;
    std::map<std::vector<std::string>, std::size_t> lists;  // a list of texts -> its first row

    // The rows of `texts` holding `items`; a list that is already there is shared.
    std::string text_rows(const std::vector<std::string>& items) {
        if (items.empty()) return "{}";
        auto [list, added] = lists.try_emplace(items, texts.size());
        if (added)
            for (const auto& item : items) texts.push_back(view(item));
        return rows(list->second, items.size());
    }

    // Adds the nodes of one value, depth first; `key` is the member's key inside an object.
    void add_json(const nlohmann::json& value, const std::string* key = nullptr) {
        using Type = nlohmann::json::value_t;
        std::string kind = "Null", text = "{}", boolean = "{}", unsigned_number = "{}",
                    signed_number = "{}", real = "{}", count = "{}";
        switch (value.type()) {
            case Type::boolean:
                kind = "Boolean";
                boolean = value.get<bool>() ? "true" : "false";
                break;
            case Type::number_unsigned:
                kind = "Unsigned";
                unsigned_number = std::to_string(value.get<std::uint64_t>()) + "u";
                break;
            case Type::number_integer: {
                kind = "Signed";
                const auto number = value.get<std::int64_t>();
                // The lowest value has no literal of its own.
                signed_number = number == std::numeric_limits<std::int64_t>::min()
                                    ? "std::numeric_limits<std::int64_t>::min()"
                                    : std::to_string(number);
                break;
            }
            case Type::number_float:
                kind = "Real";
                real = cpp_double(value.get<double>());
                break;
            case Type::string:
                kind = "String";
                text = view(value.get_ref<const std::string&>());
                break;
            case Type::array:
                kind = "Array";
                count = std::to_string(value.size()) + "u";
                break;
            case Type::object:
                kind = "Object";
                count = std::to_string(value.size()) + "u";
                break;
            default:
                break;
        }
        json.push_back("{JsonKind::" + kind + ", " + (key ? view(*key) : "{}") + ", " + text +
                       ", " + boolean + ", " + unsigned_number + ", " + signed_number + ", " +
                       real + ", " + count + "}");
        if (value.is_array())
            for (const auto& item : value) add_json(item);
        if (value.is_object())
            for (auto it = value.begin(); it != value.end(); ++it) add_json(it.value(), &it.key());
    }

    // The rows of `values` as written one after the other into `json`.
    std::string json_values(const std::vector<nlohmann::json>& values) {
        std::size_t first = json.size();
        for (const auto& value : values) add_json(value);
        return "Rows" + rows(first, values.size());
    }

    std::string set_row(const PermissionSetEntry& set) {
        return "{" + view(set.identifier) + ", " + view(set.description) + ", " +
               text_rows(set.permissions) + "}";
    }

    void add_entry(const PermissionEntry& entry) {
        std::string row = "{" + view(entry.identifier) + ", " + text_rows(entry.allow) + ", " +
                          text_rows(entry.deny) + ", ";
        row += entry.description ? view(*entry.description) : "{}";
        row += ", " + (entry.scope_allow ? json_values(*entry.scope_allow) : "{}");
        row += ", " + (entry.scope_deny ? json_values(*entry.scope_deny) : "{}");
        row += ", " + (entry.platforms ? "Rows" + text_rows(*entry.platforms) : "{}");
        row += ", " + (entry.version ? std::to_string(*entry.version) + "u" : "{}") + "}";
        entries.push_back(std::move(row));
    }

    void add_manifest(const PermissionManifest& manifest) {
        std::size_t first_entry = entries.size(), first_set = sets.size();
        for (const auto& [id, entry] : manifest.permissions) add_entry(entry);
        for (const auto& [id, set] : manifest.permission_sets) sets.push_back(set_row(set));
        std::string schema = "{}";
        if (manifest.global_scope_schema) {
            schema = std::to_string(json.size()) + "u";
            add_json(*manifest.global_scope_schema);
        }
        manifests.push_back("{" + view(manifest.key) + ", " + set_row(manifest.default_permission) +
                            ", " + rows(first_entry, manifest.permissions.size()) + ", " +
                            rows(first_set, manifest.permission_sets.size()) + ", " + schema + "}");
    }
};

void emit_table(std::ostream& out, const char* type, const char* name,
                const std::vector<std::string>& rows) {
    out << "\nconstexpr std::array<" << type << ", " << rows.size() << "> " << name << " = ";
    if (rows.empty()) {
        out << "{};\n";
        return;
    }
    out << "{{\n";
    for (const auto& row : rows) out << "    " << row << ",\n";
    out << "}};\n";
}

}  // namespace

void emit_catalogue_source(std::ostream& out, const Catalogue& catalogue,
                           const std::string& name_space) {
    Tables tables;
    for (const auto& [key, manifest] : catalogue.manifests) tables.add_manifest(manifest);

    out << "// Generated by casement-codegen from the permission manifests. Do not edit.\n"
        << "#include <array>\n#include <cstdint>\n#include <limits>\n#include <string_view>\n\n"
        << "#include \"catalogue_tables.hpp\"\n\n"
        << "namespace " << name_space << " {\nnamespace {\n\n"
        << "using namespace std::string_view_literals;\n"
        << "using casement::catalogue_tables::Entry;\n"
        << "using casement::catalogue_tables::JsonKind;\n"
        << "using casement::catalogue_tables::JsonNode;\n"
        << "using casement::catalogue_tables::Manifest;\n"
        << "using casement::catalogue_tables::Rows;\n"
        << "using casement::catalogue_tables::Set;\n";
    emit_table(out, "std::string_view", "kTexts", tables.texts);
    emit_table(out, "JsonNode", "kJson", tables.json);
    emit_table(out, "Entry", "kEntries", tables.entries);
    emit_table(out, "Set", "kSets", tables.sets);
    emit_table(out, "Manifest", "kManifests", tables.manifests);
    out << "\n}  // namespace\n\n"
        << "const casement::catalogue_tables::Tables& permission_tables() {\n"
        << "    static constexpr casement::catalogue_tables::Tables kTables{\n"
        << "        kManifests, kEntries, kSets, kTexts, kJson};\n"
        << "    return kTables;\n"
        << "}\n\n}  // namespace " << name_space << "\n";
}

}  // namespace codegen
