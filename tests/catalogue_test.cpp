// The permission catalogue built from its generated constant tables holds exactly what the
// manifest files say: the framework's catalogue (as the context carries it) and a fixture
// whose manifests use every optional field and JSON values at the edges of their kinds.
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "casement/context.hpp"
#include "catalogue_tables.hpp"
#include "tolvane_context.hpp"

namespace catalogue_fixture {
// Gives the generated tables for the fixture manifests, which catalogue_tables::build turns into a
// catalogue.
const casement::catalogue_tables::Tables& permission_tables();
}  // namespace catalogue_fixture

namespace fs = std::filesystem;
using casement::PermissionEntry;
using casement::PermissionManifest;
using casement::PermissionSetEntry;
using Json = nlohmann::json;
using Catalogue = std::map<std::string, PermissionManifest>;

namespace {

// ---- the manifests as their files say, read here on their own ----

std::vector<std::string> strings(const Json& array) {
    // nlohmann throws if the value is not an array of strings, so a malformed manifest fails the
    // test.
    return array.get<std::vector<std::string>>();
}

PermissionSetEntry read_set(const Json& json, std::string identifier) {
    PermissionSetEntry set;
    set.identifier = std::move(identifier);
    // An absent description reads as an empty string, while permissions is required and at throws
    // without it.
    set.description = json.value("description", "");
    set.permissions = strings(json.at("permissions"));
    return set;
}

PermissionEntry read_entry(const Json& json) {
    PermissionEntry entry;
    entry.identifier = json.at("identifier").get<std::string>();
    // A description, platforms or version that is absent stays unset rather than becoming empty.
    if (json.contains("description")) entry.description = json["description"].get<std::string>();
    if (json.contains("commands")) {
        // With a commands object but no allow or deny inside it, the missing list becomes empty.
        entry.allow = strings(json["commands"].value("allow", Json::array()));
        entry.deny = strings(json["commands"].value("deny", Json::array()));
    }
    if (json.contains("scope")) {
        const Json& scope = json["scope"];
        // Each scope list stays unset when absent and becomes an empty vector when present but
        // empty; the comparison keeps these two cases apart.
        if (scope.contains("allow"))
            entry.scope_allow = std::vector<Json>(scope["allow"].begin(), scope["allow"].end());
        if (scope.contains("deny"))
            entry.scope_deny = std::vector<Json>(scope["deny"].begin(), scope["deny"].end());
    }
    if (json.contains("platforms")) entry.platforms = strings(json["platforms"]);
    if (json.contains("version")) entry.version = json["version"].get<std::uint32_t>();
    return entry;
}

// Reads every .json file directly in dir, not in subdirectories; the manifest's key is the map
// key, and because emplace does not overwrite, the first file with a key wins.
Catalogue read_manifests(const fs::path& dir) {
    Catalogue catalogue;
    for (const auto& file : fs::directory_iterator(dir)) {
        if (file.path().extension() != ".json") continue;
        std::ifstream in(file.path());
        const Json json = Json::parse(in);
        PermissionManifest manifest;
        manifest.key = json.at("key").get<std::string>();
        manifest.default_permission = read_set(json.at("default"), "default");
        // permissions and sets may be absent and then read as empty; default is required.
        for (const auto& entry : json.value("permissions", Json::array()))
            manifest.permissions.emplace(entry.at("identifier").get<std::string>(),
                                         read_entry(entry));
        for (const auto& set : json.value("sets", Json::array())) {
            std::string identifier = set.at("identifier").get<std::string>();
            manifest.permission_sets.emplace(identifier, read_set(set, identifier));
        }
        if (json.contains("globalScopeSchema"))
            manifest.global_scope_schema = json["globalScopeSchema"];
        catalogue.emplace(manifest.key, std::move(manifest));
    }
    return catalogue;
}

// ---- comparing, with each JSON value's kind and each number's exact bits ----

bool same_json(const Json& a, const Json& b) {
    // Comparing kinds first matters because nlohmann's == treats numbers of different kinds as
    // equal, for example the integer 1 and the float 1.0, or a signed and an unsigned integer.
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case Json::value_t::number_float:
            // Floats must match bit for bit, so -0.0 and 0.0, which == calls equal, count as
            // different.
            return std::bit_cast<std::uint64_t>(a.get<double>()) ==
                   std::bit_cast<std::uint64_t>(b.get<double>());
        case Json::value_t::array:
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!same_json(a[i], b[i])) return false;
            return true;
        case Json::value_t::object:
            if (a.size() != b.size()) return false;
            // Objects of equal size whose every key in a is found in b with the same value hold
            // the same members.
            for (auto it = a.begin(); it != a.end(); ++it)
                if (!b.contains(it.key()) || !same_json(it.value(), b[it.key()])) return false;
            return true;
        default:
            // Null, booleans, strings and integers of one kind compare by value.
            return a == b;
    }
}

bool same_values(const std::optional<std::vector<Json>>& a,
                 const std::optional<std::vector<Json>>& b) {
    // An absent list and a present empty list are different.
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i)
        if (!same_json((*a)[i], (*b)[i])) return false;
    return true;
}

void expect_same_set(const PermissionSetEntry& want, const PermissionSetEntry& got,
                     const std::string& where) {
    EXPECT_EQ(got.identifier, want.identifier) << where;
    EXPECT_EQ(got.description, want.description) << where;
    EXPECT_EQ(got.permissions, want.permissions) << where;
}

void expect_same_catalogue(const Catalogue& want, const Catalogue& got) {
    ASSERT_EQ(got.size(), want.size());
    // Both catalogues are std::maps, so walking them side by side pairs entries by sorted key once
    // the sizes match; a failed ASSERT returns from this helper at the first key mismatch.
    for (auto w = want.begin(), g = got.begin(); w != want.end(); ++w, ++g) {
        const auto& [key, manifest] = *w;
        ASSERT_EQ(g->first, key);
        const PermissionManifest& built = g->second;
        EXPECT_EQ(built.key, manifest.key);
        expect_same_set(manifest.default_permission, built.default_permission, key + " default");
        ASSERT_EQ(built.permissions.size(), manifest.permissions.size()) << key;
        for (auto we = manifest.permissions.begin(), ge = built.permissions.begin();
             we != manifest.permissions.end(); ++we, ++ge) {
            const std::string where = key + " " + we->first;
            ASSERT_EQ(ge->first, we->first) << key;
            const PermissionEntry &a = we->second, &b = ge->second;
            EXPECT_EQ(b.identifier, a.identifier) << where;
            EXPECT_EQ(b.allow, a.allow) << where;
            EXPECT_EQ(b.deny, a.deny) << where;
            EXPECT_EQ(b.description, a.description) << where;
            EXPECT_TRUE(same_values(a.scope_allow, b.scope_allow)) << where;
            EXPECT_TRUE(same_values(a.scope_deny, b.scope_deny)) << where;
            EXPECT_EQ(b.platforms, a.platforms) << where;
            EXPECT_EQ(b.version, a.version) << where;
        }
        ASSERT_EQ(built.permission_sets.size(), manifest.permission_sets.size()) << key;
        for (auto ws = manifest.permission_sets.begin(), gs = built.permission_sets.begin();
             ws != manifest.permission_sets.end(); ++ws, ++gs) {
            ASSERT_EQ(gs->first, ws->first) << key;
            expect_same_set(ws->second, gs->second, key + " " + ws->first);
        }
        // A schema must be present on both sides or on neither, and when present it is compared
        // bit for bit.
        EXPECT_EQ(built.global_scope_schema.has_value(), manifest.global_scope_schema.has_value())
            << key;
        if (built.global_scope_schema && manifest.global_scope_schema) {
            EXPECT_TRUE(same_json(*manifest.global_scope_schema, *built.global_scope_schema))
                << key;
        }
    }
}

TEST(CatalogueTables, TheContextCarriesTheFrameworkManifestsAsTheirFilesSayThem) {
    const Catalogue want = read_manifests(CASEMENT_PERMISSIONS_DIR);
    // The framework's directory holds 15 manifest files.
    ASSERT_EQ(want.size(), 15u);
    expect_same_catalogue(want, tolvane::inner({}).value().access_table.catalogue);
}

TEST(CatalogueTables, KeepEveryFieldAndEveryJsonValueOfTheManifests) {
    const Catalogue want = read_manifests(CATALOGUE_FIXTURE_DIR);
    const Catalogue got = casement::catalogue_tables::build(catalogue_fixture::permission_tables());
    expect_same_catalogue(want, got);

    // The fixture reaches what it is there for, and the comparison sees it.
    const PermissionManifest& edge = got.at("edge:values");
    // The 41 bytes include an embedded NUL, so the built text must keep its full length rather
    // than stop at the NUL.
    EXPECT_EQ(edge.default_permission.description.size(), 41u);  // with its NUL byte
    EXPECT_EQ(edge.default_permission.permissions.back(), "plain:default");
    const PermissionEntry& all = edge.permissions.at("allow-everything");
    ASSERT_TRUE(all.scope_allow);
    const std::vector<Json>& values = *all.scope_allow;
    // The 17 values cover null, booleans, UINT64_MAX as unsigned, INT64_MIN as signed, "-0" as an
    // integer, a negative-zero float, the smallest positive subnormal double, a string holding a
    // NUL, an empty array and object, and an object with a NUL in one key and an empty key.
    ASSERT_EQ(values.size(), 17u);
    EXPECT_TRUE(values[0].is_null());
    EXPECT_EQ(values[1], true);
    EXPECT_EQ(values[4].get<std::uint64_t>(), UINT64_MAX);
    EXPECT_TRUE(values[5].is_number_integer() && !values[5].is_number_unsigned());
    EXPECT_EQ(values[5].get<std::int64_t>(), INT64_MIN);
    EXPECT_TRUE(values[7].is_number_integer());  // "-0" reads as an integer
    EXPECT_TRUE(std::signbit(values[9].get<double>()));
    EXPECT_EQ(values[11].get<double>(), 5e-324);
    EXPECT_EQ(values[13].get<std::string>(), std::string("nul\0byte", 8));
    EXPECT_TRUE(values[14].is_array() && values[14].empty());
    EXPECT_TRUE(values[15].is_object() && values[15].empty());
    EXPECT_EQ(values[16].at(std::string("k\0ey", 4)).get<double>(), -2.25);
    EXPECT_TRUE(values[16].at("a").at(1).at("b").is_null());
    EXPECT_EQ(values[16].at("").get<std::string>(), "empty key");
    // 4294967295 is the largest value a std::uint32_t version can hold.
    EXPECT_EQ(all.version, 4294967295u);
    EXPECT_EQ(all.platforms, (std::vector<std::string>{"linux", "macOS"}));

    const PermissionEntry& nothing = edge.permissions.at("deny-nothing");
    // The optional fields are present and empty here, and they must not collapse into being
    // absent.
    ASSERT_TRUE(nothing.scope_allow && nothing.platforms);  // present and empty
    EXPECT_TRUE(nothing.scope_allow->empty() && nothing.platforms->empty());
    EXPECT_FALSE(nothing.scope_deny || nothing.description || nothing.version);
    EXPECT_FALSE(edge.permissions.at("scope-deny-only").scope_allow);
    ASSERT_TRUE(edge.global_scope_schema);
    EXPECT_EQ(edge.global_scope_schema->at("n").get<std::uint64_t>(), 3u);

    // The minimal manifest has only a key and a default with no description, so its default
    // description reads as empty and everything else stays empty or unset.
    const PermissionManifest& plain = got.at("plain");
    EXPECT_TRUE(plain.permissions.empty() && plain.permission_sets.empty());
    EXPECT_EQ(plain.default_permission.description, "");
    EXPECT_TRUE(plain.default_permission.permissions.empty());
    EXPECT_FALSE(plain.global_scope_schema);
}

}  // namespace
