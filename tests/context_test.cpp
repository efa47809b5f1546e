// The compiled-in application context: the access table and the permission catalogue it was
// resolved from, the configuration, the identity, the icon, semantic versions, and the
// generator failing on inputs that do not resolve.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "context_support.hpp"
#include "tolvane_context.hpp"

namespace fs = std::filesystem;
using casement::AppContext;
using casement::PermissionManifest;

namespace {

// Built once, on the first call, from an empty asset table, and shared by every test that follows;
// value() takes the context out of the result of inner.
const AppContext& context() {
    static const AppContext built = tolvane::inner({}).value();
    return built;
}

// Looks a group up by its catalogue key, such as "core:window" or "dialog"; the groups of the core
// plug-in carry the "core:" prefix, the others do not.
const PermissionManifest& manifest(const std::string& key) {
    return context().access_table.catalogue.at(key);
}

// The built-in and plug-in commands the page may call, by plug-in.
const std::map<std::string, std::vector<std::string>> kAllowedPluginCommands = {
    {"app",
     {"bundle_type", "casement_version", "identifier", "name", "register_listener",
      "remove_listener", "supports_multiple_windows", "version"}},
    {"dialog", {"message", "open", "save"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"process", {"exit", "restart"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
};

// The app's own commands stand in the table under their bare names, with no "plugin:" prefix;
// there are nine of them, the count checked against the table below.
const std::vector<std::string> kVaultCommands = {
    "tolvane_fs_list_files",  "tolvane_fs_read_file",    "tolvane_fs_write_file",
    "tolvane_fs_delete_file", "tolvane_fs_choose_vault", "tolvane_fs_watch_start",
    "tolvane_fs_watch_stop",  "tolvane_sync_pull",       "tolvane_sync_push"};

// Merges the vault commands as they are with each plug-in command written as
// "plugin:<plugin>|<command>", so "open" under "dialog" becomes "plugin:dialog|open".
std::set<std::string> expected_keys() {
    std::set<std::string> keys(kVaultCommands.begin(), kVaultCommands.end());
    for (const auto& [plugin, commands] : kAllowedPluginCommands)
        for (const auto& command : commands) keys.insert("plugin:" + plugin + "|" + command);
    return keys;
}

// Every allowed key must carry exactly one entry that admits it from a local origin with no URLs,
// in the window labelled "main" only, for no particular web view and without a scope.
TEST(AccessTable, AdmitsExactlyTheGrantedKeysEachOnceFromTheMainWindowLocally) {
    const auto& table = context().access_table;
    std::set<std::string> keys;
    std::size_t plugin_keys = 0;
    for (const auto& [key, entries] : table.allowed) {
        keys.insert(key);
        if (key.starts_with("plugin:")) ++plugin_keys;
        // Asserted rather than expected, so front() below is never called on an empty list.
        ASSERT_EQ(entries.size(), 1u) << key;
        const auto& entry = entries.front();
        EXPECT_EQ(entry.origin.kind, casement::Origin::Kind::Local) << key;
        EXPECT_TRUE(entry.origin.urls.empty()) << key;
        EXPECT_EQ(entry.windows, std::vector<std::string>{"main"}) << key;
        EXPECT_TRUE(entry.webviews.empty()) << key;
        EXPECT_FALSE(entry.scope_id) << key;
    }
    // 101 is the sum of the lists above: 8 + 3 + 4 + 5 + 22 + 8 + 2 + 1 + 12 + 4 + 4 + 28.
    EXPECT_EQ(plugin_keys, 101u);
    EXPECT_EQ(keys.size() - plugin_keys, 9u);
    // Comparing whole sets also catches a key that is present but misspelled, which the two counts
    // alone would let through.
    EXPECT_EQ(keys, expected_keys());
    // The grant lists no denials and no scopes, so every other part of the table stays empty.
    EXPECT_TRUE(table.denied.empty());
    EXPECT_TRUE(table.command_scopes.empty());
    EXPECT_TRUE(table.global_scopes.empty());
}

// Commands the catalogue knows but the grant leaves out must have no key, including
// "tolvane_fs_read", which differs only slightly from the vault command names.
TEST(AccessTable, RefusedCommandsHaveCatalogueEntriesButNoKey) {
    const auto& allowed = context().access_table.allowed;
    for (const char* key :
         {"plugin:app|app_hide", "plugin:app|set_dock_visibility", "plugin:dialog|confirm",
          "plugin:dialog|ask", "plugin:log|log", "plugin:fs|read_file", "plugin:fs|write_file",
          "plugin:window|set_title", "plugin:webview|print", "plugin:webview|set_webview_zoom",
          "plugin:webview|create_webview_window", "tolvane_fs_read"})
        EXPECT_FALSE(allowed.contains(key)) << key;
    // These lookups show the refused commands do have manifest entries, so their absence from the
    // table comes from the grant and not from a missing manifest.
    EXPECT_TRUE(manifest("core:app").permissions.contains("allow-app-hide"));
    EXPECT_TRUE(manifest("log").permissions.contains("allow-log"));
    EXPECT_TRUE(manifest("core:window").permissions.contains("allow-set-title"));
}

// Expands a permission reference through the catalogue the way the build resolved the grants:
// sets depth first in their stored order, "group:set" members naming other groups.
void expand(const std::string& group, const std::string& identifier, std::set<std::string>& allowed,
            std::set<std::string>& denied) {
    // An identifier found among the manifest's plain entries ends the recursion and adds keys; any
    // other identifier is taken to be a set whose members are expanded in turn.
    const auto& m = manifest(group);
    if (auto entry = m.permissions.find(identifier); entry != m.permissions.end()) {
        // Drops the five characters of "core:", so entries of "core:window" give keys under
        // "plugin:window|", while a group such as "dialog" keeps its own name.
        std::string plugin = group.starts_with("core:") ? group.substr(5) : group;
        for (const auto& c : entry->second.allow) allowed.insert("plugin:" + plugin + "|" + c);
        for (const auto& c : entry->second.deny) denied.insert("plugin:" + plugin + "|" + c);
        return;
    }
    // "default" is checked by name because the default set is kept apart from permission_sets; any
    // other unknown set name makes at() fail.
    const auto& set =
        identifier == "default" ? m.default_permission : m.permission_sets.at(identifier);
    for (const auto& member : set.permissions) {
        // The last colon splits the member, because group keys hold colons of their own:
        // "core:path:default" gives the group "core:path" and the set "default". A member with no
        // colon, such as "allow-version", stays in the current group.
        auto colon = member.rfind(':');
        if (colon == std::string::npos)
            expand(group, member, allowed, denied);
        else
            expand(member.substr(0, colon), member.substr(colon + 1), allowed, denied);
    }
}

TEST(PermissionCatalogue, CoreDefaultSetYieldsTheBuiltInCommandsOfTheTable) {
    std::set<std::string> allowed, denied;
    // Expanding the core default reaches every core sub-group through its own default set.
    expand("core", "default", allowed, denied);
    EXPECT_TRUE(denied.empty());

    std::map<std::string, std::size_t> per_plugin;
    // 7 is the length of "plugin:", so "plugin:menu|popup" counts under "menu".
    for (const auto& key : allowed) ++per_plugin[key.substr(7, key.find('|') - 7)];
    const std::map<std::string, std::size_t> expected = {
        {"app", 8},       {"event", 4}, {"image", 5},   {"menu", 22},  {"path", 8},
        {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
    EXPECT_EQ(per_plugin, expected);  // 60 core commands and 32 of web views and windows

    // Only the table's keys for the nine core plug-ins are gathered here; the starts_with check
    // leaves out the vault commands, which have no prefix.
    std::set<std::string> table_keys;
    for (const auto& [key, entries] : context().access_table.allowed)
        if (expected.contains(key.substr(7, key.find('|') - 7)) && key.starts_with("plugin:"))
            table_keys.insert(key);
    EXPECT_EQ(allowed, table_keys);

    // The plug-in defaults of the grant complete the table.
    for (const char* group : {"dialog", "process", "updater"})
        expand(group, "default", allowed, denied);
    // After the three plug-in defaults are added the expansion must equal every plug-in key of the
    // table: 92 core keys plus 3 for dialog, 2 for process and 4 for updater make 101.
    std::set<std::string> plugin_keys;
    for (const auto& [key, entries] : context().access_table.allowed)
        if (key.starts_with("plugin:")) plugin_keys.insert(key);
    EXPECT_EQ(allowed, plugin_keys);
    // No expanded set denies anything, which agrees with the table's empty deny list.
    EXPECT_TRUE(denied.empty());
}

// Expected sizes for one manifest: its plain entries, its named sets, and the members of its
// default set.
struct ManifestCount {
    const char* key;
    std::size_t permissions, sets, default_members;
};

TEST(PermissionCatalogue, HoldsFifteenManifestsWithTheirCounts) {
    // Each plain group has an allow and a deny entry per command, so 30 entries under "core:app"
    // means 15 commands; the core default member counts repeat the per-plug-in counts checked
    // earlier (8, 4, 5, 22, 8, 1, 12, 4, 28).
    const ManifestCount kCounts[] = {{"core", 0, 0, 9},
                                     {"core:app", 30, 0, 8},
                                     {"core:event", 8, 0, 4},
                                     {"core:image", 10, 0, 5},
                                     {"core:menu", 44, 0, 22},
                                     {"core:path", 16, 0, 8},
                                     {"core:resources", 2, 0, 1},
                                     {"core:tray", 24, 0, 12},
                                     {"core:webview", 36, 0, 4},
                                     {"core:window", 156, 0, 28},
                                     {"dialog", 10, 0, 3},
                                     {"fs", 140, 151, 3},
                                     {"log", 2, 0, 1},
                                     {"process", 4, 0, 2},
                                     {"updater", 8, 0, 4}};
    const auto& catalogue = context().access_table.catalogue;
    ASSERT_EQ(catalogue.size(), 15u);
    std::size_t permissions = 0, sets = 0;
    // The rows are walked in step with the catalogue's iterator, so they must be listed in the
    // catalogue's own key order; the assert stops the walk before it reads past the end.
    auto it = catalogue.begin();
    for (const auto& count : kCounts) {
        ASSERT_NE(it, catalogue.end());
        // Byte-wise key order puts "core" before "core:app", since a prefix sorts first, and puts
        // all "core:" groups before "dialog".
        EXPECT_EQ(it->first, count.key);  // the catalogue runs in key order
        const auto& m = it->second;
        EXPECT_EQ(m.key, count.key);
        EXPECT_EQ(m.permissions.size(), count.permissions) << count.key;
        EXPECT_EQ(m.permission_sets.size(), count.sets) << count.key;
        EXPECT_EQ(m.default_permission.identifier, "default") << count.key;
        EXPECT_EQ(m.default_permission.description, "") << count.key;
        EXPECT_EQ(m.default_permission.permissions.size(), count.default_members) << count.key;
        EXPECT_FALSE(m.global_scope_schema) << count.key;
        // No entry or set is named "default", so the name always reaches the default set in
        // expand.
        EXPECT_FALSE(m.permissions.contains("default")) << count.key;
        EXPECT_FALSE(m.permission_sets.contains("default")) << count.key;
        for (const auto& [id, entry] : m.permissions) {
            EXPECT_EQ(entry.identifier, id);
            EXPECT_FALSE(entry.description) << id;
            EXPECT_FALSE(entry.platforms) << id;
            EXPECT_FALSE(entry.version) << id;
            EXPECT_FALSE(entry.scope_deny) << id;
        }
        for (const auto& [id, set] : m.permission_sets) {
            EXPECT_EQ(set.identifier, id);
            EXPECT_EQ(set.description, "");
            // Sets and plain entries share no identifiers, so expand, which tries the entries
            // first, never hides a set behind an entry.
            EXPECT_FALSE(m.permissions.contains(id)) << id;
        }
        permissions += m.permissions.size();
        sets += m.permission_sets.size();
        ++it;
    }
    // 490 is the sum of the permissions column above; fs holds all 151 sets.
    EXPECT_EQ(permissions, 490u);
    EXPECT_EQ(sets, 151u);
}

using Members = std::vector<std::string>;

TEST(PermissionCatalogue, DefaultSetsKeepTheirStoredOrder) {
    // The core default lists its sub-groups in stored order, not sorted: "core:path" comes before
    // "core:event". Vector equality checks that order member by member.
    const std::map<std::string, Members> kDefaults = {
        {"core",
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
          "core:tray:default"}},
        {"core:app",
         {"allow-version", "allow-name", "allow-casement-version", "allow-identifier",
          "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
          "allow-supports-multiple-windows"}},
        {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        {"core:path",
         {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
          "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"}},
        {"core:webview",
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
          "allow-internal-toggle-devtools"}},
        {"dialog", {"allow-message", "allow-save", "allow-open"}},
        {"fs", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}},
        {"log", {"allow-log"}},
        {"process", {"allow-exit", "allow-restart"}},
        {"updater",
         {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
    };
    for (const auto& [key, members] : kDefaults)
        EXPECT_EQ(manifest(key).default_permission.permissions, members) << key;
    // The 28 window members are checked only by count and by their first and last member.
    const auto& window = manifest("core:window").default_permission.permissions;
    ASSERT_EQ(window.size(), 28u);
    EXPECT_EQ(window.front(), "allow-get-all-windows");
    EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
}

TEST(PermissionCatalogue, PlainGroupsFollowTheNamingRuleInKeyOrder) {
    // Each entry of a plain group names a single command; its identifier is "allow-" or "deny-"
    // followed by the command with underscores turned into hyphens.
    const auto& window = manifest("core:window").permissions;
    const auto& allow = window.at("allow-set-visible-on-all-workspaces");
    EXPECT_EQ(allow.allow, Members{"set_visible_on_all_workspaces"});
    EXPECT_TRUE(allow.deny.empty());
    const auto& deny = window.at("deny-set-visible-on-all-workspaces");
    EXPECT_TRUE(deny.allow.empty());
    EXPECT_EQ(deny.deny, Members{"set_visible_on_all_workspaces"});
    EXPECT_TRUE(manifest("core:tray").permissions.contains("allow-set-show-menu-on-left-click"));
    EXPECT_TRUE(manifest("core:resources").permissions.contains("deny-close"));

    // position gives the index of an identifier in the map's iteration order, or the list's size
    // if it is absent.
    std::vector<std::string> order;
    for (const auto& [id, entry] : window) order.push_back(id);
    auto position = [&](const char* id) {
        return std::find(order.begin(), order.end(), id) - order.begin();
    };
    // These pairs show plain byte order: "maximizable" precedes "maximized" because 'b' is below
    // 'e', "set-size" precedes its longer form as a prefix, "size" precedes "skip" because 'i' is
    // below 'k', and every "allow-" entry precedes every "deny-" entry.
    EXPECT_LT(position("allow-is-maximizable"), position("allow-is-maximized"));
    EXPECT_LT(position("allow-set-size"), position("allow-set-size-constraints"));
    EXPECT_LT(position("allow-set-size-constraints"), position("allow-set-skip-taskbar"));
    EXPECT_LT(position("allow-unminimize"), position("deny-activity-name"));
    for (const auto& [key, m] : context().access_table.catalogue) {
        // dialog and fs are left out because their entries break the one-command naming rule, as
        // the next two tests show.
        if (key == "dialog" || key == "fs") continue;
        for (const auto& [id, entry] : m.permissions) {
            EXPECT_EQ(entry.allow.size() + entry.deny.size(), 1u) << key << " " << id;
            std::string command = entry.allow.empty() ? entry.deny.front() : entry.allow.front();
            std::replace(command.begin(), command.end(), '_', '-');
            EXPECT_EQ(id, (entry.allow.empty() ? "deny-" : "allow-") + command) << key;
        }
    }
}

TEST(PermissionCatalogue, DialogStemsShareTheMessageCommand) {
    // ask, confirm and message all grant or deny the same "message" command, so their identifiers
    // cannot be derived from the command name.
    const auto& dialog = manifest("dialog").permissions;
    const std::map<std::string, std::pair<Members, Members>> kEntries = {
        {"allow-ask", {{"message"}, {}}},     {"allow-confirm", {{"message"}, {}}},
        {"allow-message", {{"message"}, {}}}, {"allow-open", {{"open"}, {}}},
        {"allow-save", {{"save"}, {}}},       {"deny-ask", {{}, {"message"}}},
        {"deny-confirm", {{}, {"message"}}},  {"deny-message", {{}, {"message"}}},
        {"deny-open", {{}, {"open"}}},        {"deny-save", {{}, {"save"}}}};
    ASSERT_EQ(dialog.size(), kEntries.size());
    for (const auto& [id, commands] : kEntries) {
        EXPECT_EQ(dialog.at(id).allow, commands.first) << id;
        EXPECT_EQ(dialog.at(id).deny, commands.second) << id;
    }
}

TEST(PermissionCatalogue, FileSystemGroupFamilies) {
    const auto& fs_manifest = manifest("fs");
    const auto& entries = fs_manifest.permissions;
    const auto& sets = fs_manifest.permission_sets;
    // Allow and deny need not mirror each other here: allowing write_file also grants open and
    // write, while the deny entry names write_file alone.
    EXPECT_EQ(entries.at("allow-write-file").allow, (Members{"write_file", "open", "write"}));
    EXPECT_EQ(entries.at("deny-write-file").deny, Members{"write_file"});
    EXPECT_EQ(entries.at("allow-read-text-file-lines").allow,
              (Members{"read_text_file_lines", "read_text_file_lines_next"}));
    EXPECT_EQ(entries.at("deny-read-text-file-lines").deny, Members{"read_text_file_lines"});
    EXPECT_EQ(entries.at("allow-read-text-file-lines-next").allow,
              Members{"read_text_file_lines_next"});
    EXPECT_EQ(entries.at("read-meta").allow,
              (Members{"read_dir", "stat", "lstat", "fstat", "exists", "size"}));
    EXPECT_EQ(entries.at("read-all").allow.size(), 14u);
    EXPECT_EQ(entries.at("read-all").allow.front(), "read_dir");
    EXPECT_EQ(entries.at("write-all").allow.front(), "mkdir");
    EXPECT_EQ(entries.at("create-app-specific-dirs").allow, (Members{"mkdir", "scope-app-index"}));
    EXPECT_EQ(entries.at("read-app-specific-dirs-recursive").allow.back(), "scope-app-recursive");
    EXPECT_TRUE(entries.contains("allow-read"));
    EXPECT_TRUE(sets.contains("allow-app-read"));
    EXPECT_FALSE(sets.contains("create-app-specific-dirs"));
    EXPECT_FALSE(sets.contains("scope-app-index"));
    // These entries grant nothing and carry no scope; "deny-default" uses two of them as members.
    for (const char* id : {"scope", "deny-webview-data-linux", "deny-webview-data-windows"}) {
        const auto& e = entries.at(id);
        EXPECT_TRUE(e.allow.empty() && e.deny.empty() && !e.scope_allow && !e.platforms) << id;
    }
    EXPECT_EQ(sets.at("deny-default").permissions,
              (Members{"deny-webview-data-linux", "deny-webview-data-windows"}));
    EXPECT_EQ(sets.at("allow-app-read").permissions, (Members{"read-all", "scope-app"}));
    EXPECT_EQ(sets.at("allow-video-write-recursive").permissions,
              (Members{"write-all", "scope-video-recursive"}));
    EXPECT_EQ(sets.at("allow-home-meta").permissions, (Members{"read-meta", "scope-home-index"}));

    // Each scope value must be an object holding only "path"; the lambda dereferences scope_allow,
    // so it is only called on entries known to carry one.
    auto paths = [&](const char* id) {
        Members out;
        for (const auto& value : *entries.at(id).scope_allow) {
            EXPECT_EQ(value.size(), 1u);
            out.push_back(value.at("path").get<std::string>());
        }
        return out;
    };
    EXPECT_EQ(paths("scope-app-index"),
              (Members{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
    EXPECT_EQ(paths("scope-app").size(), 10u);
    EXPECT_EQ(paths("scope-app")[1], "$APPCONFIG/*");
    EXPECT_EQ(paths("scope-app-recursive")[9], "$APPLOG/**");
    EXPECT_EQ(paths("scope-temp"), (Members{"$TEMP", "$TEMP/*"}));
    EXPECT_EQ(paths("scope-template-recursive"), (Members{"$TEMPLATE", "$TEMPLATE/**"}));
    std::size_t scoped = 0, values = 0;
    for (const auto& [id, e] : entries)
        if (e.scope_allow) {
            ++scoped;
            values += e.scope_allow->size();
        }
    // 75 entries carry a scope, 145 path values between them.
    EXPECT_EQ(scoped, 75u);
    EXPECT_EQ(values, 145u);
}

TEST(Configuration, IdentityUrlsAndSecurity) {
    const auto& config = context().config;
    EXPECT_EQ(config.identifier, "inc.morvel.tolvane");
    EXPECT_EQ(config.identifier.size(), 18u);
    EXPECT_EQ(config.product_name, "Tolvane");
    EXPECT_EQ(config.version, "0.1.0-beta");
    EXPECT_FALSE(config.main_binary_name);
    EXPECT_FALSE(config.macos_private_api || config.with_global_api || config.linux_app_id);
    EXPECT_EQ(config.bundle.icon, Members{"icons/icon.png"});

    // The main window opens the app URL ("index.html" stands for it), never the dev URL.
    EXPECT_EQ(config.app_url, "https://app.tolvane.test/");
    EXPECT_EQ(config.dev_url, "http://localhost:3000/");
    EXPECT_NE(config.app_url, config.dev_url);
    // The configuration defines one window, and its URL is the relative "index.html".
    ASSERT_EQ(config.windows.size(), 1u);
    EXPECT_EQ(config.windows[0].url, "index.html");

    const auto& security = config.security;
    // No content security policy, no extra headers or capabilities, the asset protocol switched
    // off with an empty scope, the plain pattern, and no frozen prototype.
    EXPECT_FALSE(security.csp || security.dev_csp);
    EXPECT_TRUE(security.headers.empty() && security.capabilities.empty());
    EXPECT_FALSE(security.dangerous_disable_asset_csp_modification);
    EXPECT_FALSE(security.asset_protocol.enabled);
    EXPECT_TRUE(security.asset_protocol.scope.empty());
    EXPECT_EQ(security.pattern, casement::Pattern::Plain);
    EXPECT_FALSE(security.freeze_prototype);
}

TEST(Configuration, MainWindowDiffersFromTheDefaultsOnlyInItsSizesTitleAndDragDrop) {
    const auto& window = context().config.windows.at(0);
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "Tolvane");
    EXPECT_EQ(window.width, 1280.0);
    EXPECT_EQ(window.height, 840.0);
    EXPECT_EQ(window.min_width, 960.0);
    EXPECT_EQ(window.min_height, 640.0);
    EXPECT_FALSE(window.max_width || window.max_height);
    EXPECT_FALSE(window.drag_drop_enabled);
    EXPECT_TRUE(window.resizable && window.create);

    // The copy takes back the defaults for the six fields expected to differ, then the whole
    // structure is compared, so any other field changed in the configuration makes the equality
    // fail.
    casement::WindowSettings reset = window;
    const casement::WindowSettings defaults;
    reset.title = defaults.title;
    reset.width = defaults.width;
    reset.height = defaults.height;
    reset.min_width = defaults.min_width;
    reset.min_height = defaults.min_height;
    reset.drag_drop_enabled = defaults.drag_drop_enabled;
    EXPECT_TRUE(reset == defaults);
    // The defaults are 800 by 600, so the main window's 1280 by 840 really does differ from them.
    EXPECT_EQ(defaults.width, 800.0);
    EXPECT_EQ(defaults.height, 600.0);
    EXPECT_EQ(defaults.scroll_bar_style, "default");
}

std::string base64_decode(const std::string& text) {
    // EVP_DecodeBlock writes three bytes for every four characters, so this buffer fits the whole
    // output.
    std::string out(text.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return {};
    // EVP_DecodeBlock counts the bytes that padding '=' stands for as well, so the trailing '='
    // signs, at most two, are subtracted. The 152-character key text has none and decodes to 152 /
    // 4 * 3 = 114 bytes.
    out.resize(static_cast<std::size_t>(n) - std::count(text.end() - 2, text.end(), '='));
    return out;
}

TEST(Configuration, UpdaterIsTheOnlyPluginWithSettings) {
    const auto& plugins = context().config.plugins;
    ASSERT_EQ(plugins.size(), 1u);
    const auto& updater = plugins.at("updater");
    ASSERT_TRUE(updater.is_object());
    // A third key would mean more than the endpoint and the key had been set for the updater.
    EXPECT_EQ(updater.size(), 2u);  // endpoints and pubkey; transport security not weakened

    const auto& endpoints = updater.at("endpoints");
    ASSERT_TRUE(endpoints.is_array());
    ASSERT_EQ(endpoints.size(), 1u);
    const std::string endpoint = endpoints[0].get<std::string>();
    EXPECT_EQ(endpoint.size(), 74u);
    EXPECT_TRUE(endpoint.starts_with("https://"));
    // The endpoint ends in template placeholders for target, architecture and current version,
    // which are left unfilled in the configuration.
    EXPECT_TRUE(endpoint.ends_with("/{{target}}/{{arch}}/{{current_version}}/latest.json"));

    const std::string pubkey = updater.at("pubkey").get<std::string>();
    EXPECT_EQ(pubkey.size(), 152u);
    // The decoded key file is two 56-character lines, each ending in a newline at index 56 and
    // 113.
    const std::string file = base64_decode(pubkey);
    ASSERT_EQ(file.size(), 114u);
    EXPECT_EQ(file[56], '\n');
    EXPECT_EQ(file[113], '\n');
    const std::string comment = file.substr(0, 56), key_line = file.substr(57, 56);
    EXPECT_TRUE(comment.starts_with("untrusted comment: "));
    // From offset 40 the comment line holds 16 characters, which must all be upper-case hex
    // digits.
    const std::string key_id = comment.substr(40);
    EXPECT_EQ(key_id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    const std::string key = base64_decode(key_line);
    // The second line decodes to 42 bytes: the two letters "Ed", 8 id bytes at indices 2 to 9, and
    // 32 bytes more.
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
    // The comment's key id is the key's 8 id bytes as a little-endian number.
    char hex[17];
    // Reads the id bytes from index 9 down to 2 so the most significant byte is printed first;
    // each snprintf writes two digits and a terminator that the next call overwrites, and hex
    // holds 16 digits plus the last terminator.
    for (int i = 0; i < 8; ++i)
        std::snprintf(hex + 2 * i, 3, "%02X", static_cast<unsigned char>(key[9 - i]));
    EXPECT_EQ(key_id, std::string(hex));
}

TEST(Context, IdentityIconAssetsAndScripts) {
    const auto& identity = context().package_info;
    EXPECT_EQ(identity.name, "Tolvane");
    EXPECT_EQ(identity.version.to_string(), "0.1.0-beta");
    EXPECT_EQ(identity.version.pre, "beta");
    EXPECT_EQ(identity.version.build, "");
    EXPECT_EQ(identity.package_name, "tolvane-desktop");
    EXPECT_FALSE(identity.authors.empty());
    EXPECT_FALSE(identity.description.empty());
    EXPECT_FALSE(context().app_icon);
    EXPECT_FALSE(context().global_scripts);
    EXPECT_TRUE(context().assets.assets.empty());

    const auto& icon = context().default_window_icon;
    EXPECT_EQ(icon.width, 512u);
    EXPECT_EQ(icon.height, 512u);
    // 512 by 512 pixels at four bytes each is 1048576 bytes.
    ASSERT_EQ(icon.rgba.size(), 1048576u);
    // Alpha is the fourth byte of a pixel, so the centre pixel (256, 256) is read at (256 * 512 +
    // 256) * 4 + 3 = 525315. The four corners are fully transparent and the centre fully opaque.
    auto alpha = [&](std::size_t x, std::size_t y) { return icon.rgba[(y * 512 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(511, 0), 0);
    EXPECT_EQ(alpha(0, 511), 0);
    EXPECT_EQ(alpha(511, 511), 0);
    EXPECT_EQ(alpha(256, 256), 255);

    // The handed-in asset table is placed unchanged; the pixels are shared, not copied.
    casement::WebAssetTable assets;
    assets.assets["/index.html"] = {1, 2, 3};
    assets.global_hashes = {"sha256-x"};
    // A second call to inner, this time with a one-entry table and a single global hash.
    AppContext other = tolvane::inner(assets).value();
    EXPECT_EQ(other.assets.assets, assets.assets);
    EXPECT_EQ(other.assets.global_hashes, assets.global_hashes);
    EXPECT_EQ(other.default_window_icon.rgba.data(), icon.rgba.data());
}

// ---- semantic versions ----

TEST(SemVer, ParsesValidAndRejectsMalformedVersions) {
    struct Case {
        const char* text;
        bool valid;
    };
    // The largest 64-bit value is accepted as a major version and one more is rejected. Leading
    // zeros in numeric parts, an empty pre-release or build, an empty identifier between dots, an
    // underscore, a "v" prefix and a negative part are all rejected.
    const Case kCases[] = {{"0.1.0-beta", true},
                           {"1.2.3", true},
                           {"1.0.0-alpha.1", true},
                           {"1.0.0+build.5", true},
                           {"1.0.0-rc.1+b-2", true},
                           {"18446744073709551615.0.0", true},
                           {"1.0", false},
                           {"1.0.0.0", false},
                           {"01.0.0", false},
                           {"1.0.0-", false},
                           {"1.0.0-01", false},
                           {"1.0.0-a..b", false},
                           {"1.0.0+", false},
                           {"1.0.0-a_b", false},
                           {"v1.0.0", false},
                           {"18446744073709551616.0.0", false},
                           {"", false},
                           {"1.-1.0", false}};
    for (const auto& c : kCases) {
        auto version = casement::SemVer::parse(c.text);
        EXPECT_EQ(version.has_value(), c.valid) << c.text;
        if (version) {
            // Every valid text prints back unchanged, so the pre-release and build parts are kept
            // exactly as written.
            EXPECT_EQ(version->to_string(), c.text);
        }
    }
    auto beta = casement::SemVer::parse("0.1.0-beta");
    ASSERT_TRUE(beta);
    EXPECT_EQ(beta->major, 0u);
    EXPECT_EQ(beta->minor, 1u);
    EXPECT_EQ(beta->patch, 0u);
    EXPECT_EQ(beta->pre, "beta");
}

TEST(SemVer, OrdersByPrecedence) {
    // Ascending precedence.
    const char* kOrder[] = {
        "0.1.0-beta", "0.1.0",        "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta",
        "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",
        "1.0.1",      "1.1.0",        "2.0.0"};
    std::vector<casement::SemVer> versions;
    for (const char* text : kOrder) versions.push_back(*casement::SemVer::parse(text));
    // All 13 by 13 pairs are compared, and the sign of each result must agree with the order of
    // the two indices.
    for (std::size_t i = 0; i < versions.size(); ++i)
        for (std::size_t j = 0; j < versions.size(); ++j) {
            int c = compare(versions[i], versions[j]);
            EXPECT_EQ(c < 0, i < j) << kOrder[i] << " vs " << kOrder[j];
            EXPECT_EQ(c == 0, i == j) << kOrder[i] << " vs " << kOrder[j];
        }
    // Build metadata takes no part in precedence.
    EXPECT_EQ(compare(*casement::SemVer::parse("1.0.0+a"), *casement::SemVer::parse("1.0.0+b")), 0);
    // Numeric pre-release identifiers compare as numbers, so 2 precedes 10 although "10" sorts
    // first as text.
    EXPECT_LT(compare(*casement::SemVer::parse("1.0.0-2"), *casement::SemVer::parse("1.0.0-10")),
              0);
}

// ---- the checks the generator and `inner` share ----

TEST(ContextSupport, NormalisesAbsoluteUrlsAndRejectsBadOnes) {
    struct Case {
        const char* text;
        const char* normalised;  // nullptr: rejected
    };
    // Scheme and host are lower-cased, the default port 443 for https is dropped and an empty path
    // becomes "/"; other ports, paths, queries, fragments and bracketed IPv6 hosts are kept. Text
    // without a scheme, a missing host, a space, a '<' or an empty host label is rejected.
    const Case kCases[] = {
        {"https://app.tolvane.test/", "https://app.tolvane.test/"},
        {"https://APP.Tolvane.Test:443", "https://app.tolvane.test/"},
        {"http://localhost:3000", "http://localhost:3000/"},
        {"http://127.0.0.1:8123/index.html?x=1#top", "http://127.0.0.1:8123/index.html?x=1#top"},
        {"https://[::1]:8080/", "https://[::1]:8080/"},
        {"not a url", nullptr},
        {"/relative/path", nullptr},
        {"http://", nullptr},
        {"https://exa mple/", nullptr},
        {"https://ex<ample/", nullptr},
        {"https://a..b/", nullptr},
    };
    for (const auto& c : kCases) {
        auto url = casement::context_support::normalise_url(c.text);
        if (c.normalised) {
            ASSERT_TRUE(url) << c.text << ": " << url.error();
            EXPECT_EQ(*url, c.normalised) << c.text;
        } else {
            EXPECT_FALSE(url) << c.text << " -> " << url.value_or("");
        }
    }
}

TEST(ContextSupport, ChecksThatGlobPatternsCompile) {
    // "**" is accepted alone or as a whole path segment but rejected when joined to other
    // characters or tripled; "[]]x" and "[!a]" are accepted, while an unclosed bracket or a
    // trailing backslash is rejected.
    for (const char* ok : {"main", "*", "main-*", "[ab]c", "[!a]", "[]]x", "a/**/b", "**", "\\[x"})
        EXPECT_TRUE(casement::context_support::check_glob(ok)) << ok;
    for (const char* bad : {"[main", "a[b", "***", "a**", "**b", "x\\"})
        EXPECT_FALSE(casement::context_support::check_glob(bad)) << bad;
}

// ---- the generator on broken inputs ----

struct RunResult {
    // Stays -1 when the process did not end with a normal exit.
    int status = -1;
    std::string output;
};

class Generator : public ::testing::Test {
  protected:
    // Each test gets a fresh folder from mkdtemp, which fills in the X's of the writable array in
    // place, and a fresh parse of the project's configuration to change.
    void SetUp() override {
        char pattern[] = "/tmp/tolvane-codegen-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::ifstream in(TOLVANE_CONFIG_FILE);
        config_ = nlohmann::json::parse(in);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the configuration into the test folder, runs the generator with each argument in
    // single quotes and both output streams sent to a log, then returns the exit status together
    // with the log text. The generated files go to "<name>-out".
    RunResult run(const nlohmann::json& config, const fs::path& capabilities,
                  const std::string& name = "case", const std::string& name_space = "tolvane",
                  const std::string& header = "tolvane_context.hpp") {
        fs::path config_file = dir_ / (name + ".conf.json");
        std::ofstream(config_file) << config.dump(2);
        fs::path out = dir_ / (name + "-out");
        fs::path log = dir_ / (name + ".log");
        std::string command = std::string("'") + CASEMENT_CODEGEN_EXE + "' --config '" +
                              config_file.string() + "' --capabilities '" + capabilities.string() +
                              "' --manifests '" + CASEMENT_PERMISSIONS_DIR + "' --root '" +
                              TOLVANE_SOURCE_DIR + "' --namespace '" + name_space + "' --header '" +
                              header + "' --out '" + out.string() + "' >'" + log.string() +
                              "' 2>&1";
        RunResult result;
        int raw = std::system(command.c_str());
        // Decodes the wait status of std::system; in the tests below 0 means success, 1 a failing
        // input and 2 a refused argument.
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        result.output = text.str();
        return result;
    }

    std::string generated(const std::string& name) {
        std::ifstream in(dir_ / (name + "-out") / "context.cpp");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
    nlohmann::json config_;
};

TEST_F(Generator, AcceptsTheProjectInputsAndKebabCaseWindowKeys) {
    RunResult plain = run(config_, TOLVANE_CAPABILITIES_DIR, "plain");
    ASSERT_EQ(plain.status, 0) << plain.output;
    EXPECT_TRUE(fs::exists(dir_ / "plain-out" / "icon.cpp"));

    nlohmann::json kebab = config_;
    auto& window = kebab["app"]["windows"][0];
    // The camel-case keys are removed before their kebab-case forms are added; keeping both is the
    // "given twice" failure case below.
    window.erase("minWidth");
    window.erase("dragDropEnabled");
    window["min-width"] = 960;
    window["drag-drop-enabled"] = false;
    RunResult result = run(kebab, TOLVANE_CAPABILITIES_DIR, "kebab");
    ASSERT_EQ(result.status, 0) << result.output;
    // Only the header comment names the configuration file.
    std::string a = generated("plain"), b = generated("kebab");
    // Everything from the second newline on must match, so only the first two lines may differ.
    EXPECT_EQ(a.substr(a.find('\n', a.find('\n') + 1)), b.substr(b.find('\n', b.find('\n') + 1)));
}

TEST_F(Generator, PlacesTheContextInTheNamespaceAndIncludesTheHeaderItIsGiven) {
    RunResult result = run(config_, TOLVANE_CAPABILITIES_DIR, "named", "app::shell", "app/ctx.hpp");
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string source = generated("named");
    EXPECT_NE(source.find("#include \"app/ctx.hpp\"\n"), std::string::npos);
    EXPECT_NE(source.find("namespace app::shell {"), std::string::npos);
    EXPECT_NE(source.find("}  // namespace app::shell\n"), std::string::npos);
    std::ifstream in(dir_ / "named-out" / "icon.cpp");
    std::stringstream icon;
    icon << in.rdbuf();
    // The icon source goes into a "generated" namespace nested inside the one given.
    EXPECT_NE(icon.str().find("namespace app::shell::generated {"), std::string::npos);

    // Names that could not stand where the generated source puts them are refused up front.
    struct Case {
        const char* name_space;
        const char* header;
        const char* expected;
    };
    // Each bad namespace or header must exit with status 2, report the argument as quoted on the
    // command line, and leave no output folder at all.
    const Case kCases[] = {
        {"app shell", "ctx.hpp", "--namespace \"app shell\""},
        {"1app", "ctx.hpp", "--namespace \"1app\""},
        {"app::", "ctx.hpp", "--namespace \"app::\""},
        {"::app", "ctx.hpp", "--namespace \"::app\""},
        {"app:shell", "ctx.hpp", "--namespace \"app:shell\""},
        {"app", "/abs/ctx.hpp", "--header \"/abs/ctx.hpp\""},
        {"app", "ctx\".hpp", "--header \"ctx\".hpp\""},
        {"app", "ctx.hpp>", "--header \"ctx.hpp>\""},
    };
    for (const auto& c : kCases) {
        RunResult refused =
            run(config_, TOLVANE_CAPABILITIES_DIR, "refused", c.name_space, c.header);
        EXPECT_EQ(refused.status, 2) << c.name_space << " " << c.header << ": " << refused.output;
        EXPECT_TRUE(refused.output.starts_with("casement-codegen: ")) << refused.output;
        EXPECT_NE(refused.output.find(c.expected), std::string::npos) << refused.output;
        EXPECT_FALSE(fs::exists(dir_ / "refused-out")) << c.name_space << " " << c.header;
    }
}

TEST_F(Generator, FailsNamingTheFileAndTheEntry) {
    struct Case {
        const char* name;
        const char* pointer;  // a JSON pointer into the configuration, or "" for none
        nlohmann::json value;
        const char* capabilities;  // a fixture folder under tests/codegen, or "" for the project's
        std::vector<std::string> expected;
    };
    // In the "given twice" case "min-width" is added while "minWidth" is still present, and the
    // error names the key by its camel-case form.
    const Case kCases[] = {
        {"bad-app-url", "/appUrl", "not a url", "", {"appUrl", "is not a valid absolute URL"}},
        {"url-without-host", "/devUrl", "http://", "", {"devUrl", "is not a valid absolute URL"}},
        {"url-bad-host", "/appUrl", "https://exa mple/", "", {"appUrl", "invalid host"}},
        {"bad-version", "/version", "0.1", "", {"version", "\"0.1\" is not a semantic version"}},
        {"bad-identifier", "/identifier", "tolvane", "", {"identifier", "reverse-domain"}},
        {"unknown-window-key",
         "/app/windows/0/widht",
         1280,
         "",
         {"app.windows[0].widht", "unknown key"}},
        {"window-width-type",
         "/app/windows/0/width",
         "wide",
         "",
         {"app.windows[0].width", "must be a number"}},
        {"window-key-twice",
         "/app/windows/0/min-width",
         900,
         "",
         {"app.windows[0].minWidth", "given twice"}},
        {"unknown-top-key", "/appURL", "https://x.test/", "", {"appURL", "unknown key"}},
        {"unknown-permission",
         "",
         nullptr,
         "unknown-permission",
         {"main.json", "permissions[1]", "unknown permission \"dialog:allow-confirm-all\""}},
        {"missing-manifest",
         "",
         nullptr,
         "missing-manifest",
         {"main.json", "permissions[2]", "no permission manifest for the group \"clipboard\""}},
        {"bad-window-pattern",
         "",
         nullptr,
         "bad-window-pattern",
         {"main.json", "windows[0]", "does not compile as a glob pattern"}},
        {"scoped-permission",
         "",
         nullptr,
         "scoped-permission",
         {"main.json", "permissions[0]", "fs:scope-home"}},
    };
    for (const auto& c : kCases) {
        nlohmann::json config = config_;
        // A JSON pointer assigns into the copy, adding a key where none exists, as for the
        // misspelled "widht"; cases with an empty pointer change only the capabilities.
        if (*c.pointer) config[nlohmann::json::json_pointer(c.pointer)] = c.value;
        fs::path capabilities =
            *c.capabilities ? fs::path(TOLVANE_SOURCE_DIR) / "tests/codegen" / c.capabilities
                            : fs::path(TOLVANE_CAPABILITIES_DIR);
        RunResult result = run(config, capabilities, c.name);
        EXPECT_EQ(result.status, 1) << c.name << ": " << result.output;
        EXPECT_TRUE(result.output.starts_with("casement-codegen: error: ")) << result.output;
        // The error must fit on exactly one line.
        EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
        for (const auto& part : c.expected)
            EXPECT_NE(result.output.find(part), std::string::npos)
                << c.name << ": expected \"" << part << "\" in: " << result.output;
        // A failed run writes no context source.
        EXPECT_FALSE(fs::exists(dir_ / (std::string(c.name) + "-out") / "context.cpp")) << c.name;
    }
}

}  // namespace
