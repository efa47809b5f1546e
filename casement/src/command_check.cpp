// The build's check of the declared commands against the access table: what the application's
// capabilities grant must have a handler, and what has a handler must be granted somewhere.
#include <set>

#include "casement/commands.hpp"
#include "core.hpp"
#include "json_text.hpp"

namespace casement {

// Exposes the framework's JSON validator; the bridge uses it to reject a call whose JSON payload
// is malformed, whoever would have handled it.
bool is_valid_json(std::string_view text) {
    return detail::valid_json(text);
}

// Copies each plug-in's name and command list in the given order, so that live plug-in objects and
// plug-ins the build only declares can be compared as one list.
std::vector<DeclaredPlugin> declared_plugins(std::span<const std::unique_ptr<Plugin>> plugins) {
    std::vector<DeclaredPlugin> out;
    out.reserve(plugins.size());
    for (const auto& plugin : plugins)
        out.push_back(DeclaredPlugin{std::string(plugin->name()), plugin->commands()});
    return out;
}

namespace {

// Whether some permission of the manifest `key` names `command`, allowing or denying it.
bool named_by_manifest(const AccessTable& table, const std::string& key, std::string_view command) {
    // An unknown manifest key names nothing. Deny entries count as well as allow entries, because
    // the check only asks whether the catalogue mentions the command at all.
    const auto manifest = table.catalogue.find(key);
    if (manifest == table.catalogue.end()) return false;
    for (const auto& [identifier, entry] : manifest->second.permissions) {
        for (const auto& name : entry.allow)
            if (name == command) return true;
        for (const auto& name : entry.deny)
            if (name == command) return true;
    }
    return false;
}

}  // namespace

// Returns one readable text per mismatch, empty when the table and the handlers agree. `declared`
// is taken by value so that its plug-ins can be moved into the combined list.
std::vector<std::string> check_commands(const AccessTable& table, DeclaredCommands declared) {
    // The built-in plug-ins first, as the builder registers them.
    auto builtins = detail::builtin_plugins();
    // Built-ins come first and declared plug-ins are appended; the lookup further down keeps the
    // last match, so a declared plug-in sharing a built-in's name is the one checked.
    auto plugins = declared_plugins(builtins);
    for (auto& plugin : declared.plugins) plugins.push_back(std::move(plugin));
    // Grants to plug-ins listed as absent are skipped rather than reported; the transparent
    // comparator lets the lookup use the parsed name view without building a string.
    const std::set<std::string, std::less<>> absent(declared.absent_plugins.begin(),
                                                    declared.absent_plugins.end());
    const std::set<std::string_view> application(declared.application.begin(),
                                                 declared.application.end());

    std::vector<std::string> faults;
    constexpr std::string_view kPrefix = "plugin:";
    // A key without the "plugin:" prefix is an application command. A prefixed key splits at the
    // first '|': "plugin:event|emit" gives name "event" and command "emit".
    for (const auto& [key, grants] : table.allowed) {
        if (!key.starts_with(kPrefix)) {
            if (!application.contains(key))
                faults.push_back("the application command `" + key +
                                 "` is granted but has no handler");
            continue;
        }
        const std::string_view rest = std::string_view(key).substr(kPrefix.size());
        const auto bar = rest.find('|');
        const std::string_view name = rest.substr(0, bar);
        // A prefixed key with no '|' gives an empty command, which is reported unless the plug-in
        // lists an empty command name.
        const std::string_view command =
            bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
        if (absent.contains(name)) continue;
        const DeclaredPlugin* plugin = nullptr;
        for (const auto& p : plugins)
            if (p.name == name) plugin = &p;
        if (!plugin) {
            faults.push_back("`" + key + "` is granted but no plug-in `" + std::string(name) +
                             "` is registered");
            continue;
        }
        if (std::find(plugin->commands.begin(), plugin->commands.end(), command) ==
            plugin->commands.end())
            faults.push_back("`" + key + "` is granted but the plug-in `" + std::string(name) +
                             "` has no handler for it");
    }
    // The reverse direction: every plug-in handler must be named by a permission in the manifest
    // "core:<name>" or "<name>"; the channel plug-in is exempt because it is admitted without the
    // table.
    for (const auto& plugin : plugins) {
        if (plugin.name == access::kChannelPlugin) continue;  // admitted without the table
        for (const auto command : plugin.commands) {
            if (named_by_manifest(table, "core:" + plugin.name, command) ||
                named_by_manifest(table, plugin.name, command))
                continue;
            faults.push_back("the handler of `plugin:" + plugin.name + "|" + std::string(command) +
                             "` is named by no permission of the catalogue");
        }
    }
    // Every application handler must appear as a key of the allowed table, or it could never be
    // reached.
    for (const auto command : declared.application) {
        const std::string key(command);
        if (!table.allowed.contains(key))
            faults.push_back("the handler of the application command `" + key +
                             "` is granted nowhere");
    }
    return faults;
}

}  // namespace casement
