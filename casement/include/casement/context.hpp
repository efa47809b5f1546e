// The application context: the read-only record the application is built from. Generated at
// build time (configuration, capabilities, permission manifests, icon) and handed to
// Builder::build once; immutable afterwards and readable from any thread without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace casement {

enum class TitleBarStyle { Visible, Transparent, Overlay };

// The settings of one window. Defaults are those of a window entry without the key.
struct WindowSettings {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";  // relative to the app URL; "index.html" is the app URL
    std::optional<std::string> user_agent;
    bool drag_drop_enabled = true;
    bool center = false;
    std::optional<double> x, y;
    double width = 800.0;
    double height = 600.0;
    std::optional<double> min_width, min_height, max_width, max_height;
    std::optional<bool> prevent_overflow;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    std::string title = "casement app";
    bool fullscreen = false;
    bool focus = true, focusable = true;
    bool transparent = false, maximized = false;
    bool visible = true, decorations = true;
    bool always_on_bottom = false, always_on_top = false, visible_on_all_workspaces = false;
    bool content_protected = false, skip_taskbar = false;
    std::optional<std::string> window_classname;
    std::optional<std::string> theme;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    std::optional<std::pair<double, double>> traffic_light_position;
    bool hidden_title = false, accept_first_mouse = false;
    std::optional<std::string> tabbing_identifier, additional_browser_args;
    bool shadow = true;
    std::optional<nlohmann::json> window_effects;
    bool incognito = false;
    std::optional<std::string> parent, proxy_url;
    bool zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
    bool use_https_scheme = false;
    std::optional<bool> devtools;
    std::optional<std::string> background_color;
    std::optional<std::string> background_throttling;
    bool javascript_disabled = false;
    bool allow_link_preview = true;
    bool disable_input_accessory_view = false;
    std::optional<std::string> data_directory, data_store_identifier;
    std::string scroll_bar_style = "default";
    std::optional<std::string> activity_name, created_by_activity_name,
        requested_by_scene_identifier;
    bool general_autofill_enabled = true;

    bool operator==(const WindowSettings&) const = default;
};

struct AssetProtocol {
    bool enabled = false;
    std::vector<std::string> scope;
};

enum class Pattern { Plain, Isolation };

struct SecuritySettings {
    std::optional<std::string> csp, dev_csp;
    std::map<std::string, std::string> headers;
    std::vector<std::string> capabilities;
    bool dangerous_disable_asset_csp_modification = false;
    AssetProtocol asset_protocol;
    Pattern pattern = Pattern::Plain;
    bool freeze_prototype = false;
};

struct BundleSettings {
    std::vector<std::string> icon;
};

struct AppConfiguration {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::optional<std::string> main_binary_name;
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    bool macos_private_api = false;
    bool with_global_api = false;
    bool linux_app_id = false;
    std::string dev_url;  // absolute URL, normalised by the URL parser
    std::string app_url;  // absolute URL, normalised by the URL parser
    BundleSettings bundle;
    std::map<std::string, nlohmann::json> plugins;  // plug-in name -> its settings
};

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // dot-separated pre-release identifiers, "" for none
    std::string build;  // build metadata, "" for none

    std::string to_string() const;
    // Semantic-version precedence (build metadata ignored; a pre-release sorts before its
    // release). Returns <0, 0, >0.
    friend int compare(const SemVer& a, const SemVer& b);
    // Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; nullopt when malformed.
    static std::optional<SemVer> parse(std::string_view text);
};

struct PackageIdentity {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// RGBA pixels, row by row from the top left, 4 bytes a pixel. Refers to constant data.
struct WindowIcon {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

struct WebAssetTable {
    std::map<std::string, std::vector<std::uint8_t>> assets;  // path -> compressed content
    std::vector<std::string> global_hashes;
    std::map<std::string, std::vector<std::string>> html_hashes;
};

// ---- access table ----

struct Origin {
    enum class Kind { Local, Remote } kind = Kind::Local;
    std::vector<std::string> urls;  // URL patterns of a remote origin
};

struct AllowedCommand {
    Origin origin;
    std::vector<std::string> windows;   // glob patterns on the window label
    std::vector<std::string> webviews;  // glob patterns on the web-view label
    std::optional<std::uint64_t> scope_id;
};

struct ScopeValues {
    std::vector<nlohmann::json> allow, deny;
};

struct PermissionEntry {
    std::string identifier;
    std::vector<std::string> allow;  // command names without the "plugin:" prefix
    std::vector<std::string> deny;
    std::optional<std::string> description;
    std::optional<std::vector<nlohmann::json>> scope_allow, scope_deny;
    std::optional<std::vector<std::string>> platforms;
    std::optional<std::uint32_t> version;
};

struct PermissionSetEntry {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;  // in stored order
};

struct PermissionManifest {
    std::string key;
    PermissionSetEntry default_permission;
    std::map<std::string, PermissionEntry> permissions;
    std::map<std::string, PermissionSetEntry> permission_sets;
    std::optional<nlohmann::json> global_scope_schema;
};

struct AccessTable {
    std::map<std::string, PermissionManifest> catalogue;  // group key -> manifest
    // Looked up by a call's key as it stands, without a copy of it.
    std::map<std::string, std::vector<AllowedCommand>, std::less<>> allowed;
    std::map<std::string, std::vector<AllowedCommand>, std::less<>> denied;
    std::map<std::uint64_t, ScopeValues> command_scopes;
    std::map<std::string, ScopeValues> global_scopes;
};

struct Image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

struct AppContext {
    AppConfiguration config;
    PackageIdentity package_info;
    std::optional<Image> app_icon;
    WindowIcon default_window_icon;
    AccessTable access_table;
    WebAssetTable assets;
    std::optional<std::vector<std::string>> global_scripts;
};

}  // namespace casement
