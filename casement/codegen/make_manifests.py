#!/usr/bin/env python3
"""Writes the permission manifests of the framework's command groups and plug-ins.

Each group's manifest is one JSON file in casement/permissions/ (the group key with ":" written
as "-", so `core:app` is core-app.json). The regular families are produced here by rule, the
irregular entries are listed as they are; the build-time generator reads the JSON files, never
this script. Run it after changing a command list and commit the files it writes:

    python3 casement/codegen/make_manifests.py
"""

import json
import pathlib
import sys

# ---- command groups whose permissions follow the plain rule ----------------------------------
# For every command X: "allow-X" allows X, "deny-X" denies X (underscores written as hyphens).
# Each group: (key, commands, default-set members in their stored order).

CORE_GROUPS = [
    ("core:app",
     ["app_hide", "app_show", "bundle_type", "casement_version", "default_window_icon",
      "fetch_data_store_identifiers", "identifier", "name", "register_listener",
      "remove_data_store", "remove_listener", "set_app_theme", "set_dock_visibility",
      "supports_multiple_windows", "version"],
     ["allow-version", "allow-name", "allow-casement-version", "allow-identifier",
      "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
      "allow-supports-multiple-windows"]),
    ("core:event",
     ["emit", "emit_to", "listen", "unlisten"],
     ["allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"]),
    ("core:image",
     ["from_bytes", "from_path", "new", "rgba", "size"],
     ["allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"]),
    ("core:menu",
     ["append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
      "set_checked", "set_enabled", "set_icon", "set_text", "text"],
     ["allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove",
      "allow-remove-at", "allow-items", "allow-get", "allow-popup", "allow-create-default",
      "allow-set-as-app-menu", "allow-set-as-window-menu", "allow-text", "allow-set-text",
      "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
      "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
      "allow-is-checked", "allow-set-checked", "allow-set-icon"]),
    ("core:path",
     ["basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"],
     ["allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
      "allow-dirname", "allow-extname", "allow-basename", "allow-is-absolute"]),
    ("core:resources", ["close"], ["allow-close"]),
    ("core:tray",
     ["get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"],
     ["allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
      "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
      "allow-set-icon-as-template", "allow-set-icon-with-as-template",
      "allow-set-show-menu-on-left-click"]),
    ("core:webview",
     ["clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
      "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
      "set_webview_background_color", "set_webview_focus", "set_webview_position",
      "set_webview_size", "set_webview_zoom", "webview_close", "webview_hide",
      "webview_position", "webview_show", "webview_size"],
     ["allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
      "allow-internal-toggle-devtools"]),
    ("core:window",
     ["activity_name", "available_monitors", "center", "close", "create", "current_monitor",
      "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
      "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
      "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
      "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize", "minimize",
      "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
      "request_user_attention", "scale_factor", "scene_identifier", "set_always_on_bottom",
      "set_always_on_top", "set_background_color", "set_badge_count", "set_badge_label",
      "set_closable", "set_content_protected", "set_cursor_grab", "set_cursor_icon",
      "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
      "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
      "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
      "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar",
      "set_resizable", "set_shadow", "set_simple_fullscreen", "set_size",
      "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
      "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging",
      "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
      "unminimize"],
     ["allow-get-all-windows", "allow-scale-factor", "allow-inner-position",
      "allow-outer-position", "allow-inner-size", "allow-outer-size", "allow-is-fullscreen",
      "allow-is-minimized", "allow-is-maximized", "allow-is-focused", "allow-is-decorated",
      "allow-is-resizable", "allow-is-maximizable", "allow-is-minimizable",
      "allow-is-closable", "allow-is-visible", "allow-is-enabled", "allow-title",
      "allow-current-monitor", "allow-primary-monitor", "allow-monitor-from-point",
      "allow-available-monitors", "allow-cursor-position", "allow-theme",
      "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
      "allow-internal-toggle-maximize"]),
]

PLUGIN_GROUPS = [
    ("log", ["log"], ["allow-log"]),
    ("process", ["exit", "restart"], ["allow-exit", "allow-restart"]),
    ("updater", ["check", "download", "download_and_install", "install"],
     ["allow-check", "allow-download", "allow-install", "allow-download-and-install"]),
]

# The core group only gathers the default sets of the built-in command groups.
CORE_DEFAULT = ["core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"]

# The dialog group: five identifier stems over three commands (ask and confirm boxes are
# message boxes of the plug-in).
DIALOG_STEMS = [("ask", "message"), ("confirm", "message"), ("message", "message"),
                ("open", "open"), ("save", "save")]
DIALOG_DEFAULT = ["allow-message", "allow-save", "allow-open"]

# ---- the file-system plug-in --------------------------------------------------------------
FS_COMMANDS = ["copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open",
               "read", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
               "read_text_file_lines_next", "remove", "rename", "seek", "size",
               "start_accessing_security_scoped_resource", "stat",
               "stop_accessing_security_scoped_resource", "truncate", "unwatch", "watch",
               "write", "write_file", "write_text_file"]
# Allow permissions that allow more than their own command (their deny twins stay plain).
FS_WIDER_ALLOW = {
    "read_text_file_lines": ["read_text_file_lines", "read_text_file_lines_next"],
    "write_file": ["write_file", "open", "write"],
}
FS_COMMAND_GROUPS = [
    ("read-all", ["read_dir", "read_file", "read", "open", "read_text_file",
                  "read_text_file_lines", "read_text_file_lines_next", "seek", "stat", "lstat",
                  "fstat", "exists", "watch", "unwatch"]),
    ("read-dirs", ["read_dir", "stat", "lstat", "fstat", "exists"]),
    ("read-files", ["read_file", "read", "open", "read_text_file", "read_text_file_lines",
                    "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"]),
    ("read-meta", ["read_dir", "stat", "lstat", "fstat", "exists", "size"]),
    ("write-all", ["mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate",
                   "write", "write_file", "write_text_file"]),
    ("write-files", ["create", "copy_file", "remove", "rename", "truncate", "ftruncate",
                     "write", "write_file", "write_text_file"]),
    # These two name a scope permission in their command list, as stored.
    ("create-app-specific-dirs", ["mkdir", "scope-app-index"]),
    ("read-app-specific-dirs-recursive", ["read_dir", "read_file", "read_text_file",
                                          "read_text_file_lines", "read_text_file_lines_next",
                                          "exists", "scope-app-recursive"]),
]
FS_EMPTY = ["scope", "deny-webview-data-linux", "deny-webview-data-windows"]
FS_BASE_DIRS = ["app", "appcache", "appconfig", "appdata", "applocaldata", "applog", "audio",
                "cache", "config", "data", "desktop", "document", "download", "exe", "font",
                "home", "localdata", "log", "picture", "public", "resource", "runtime", "temp",
                "template", "video"]
# `app` stands for the five application directories, in this order.
FS_APP_VARIABLES = ["$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"]
FS_DIR_SETS = [("meta", "read-meta", "-index"), ("meta-recursive", "read-meta", "-recursive"),
               ("read", "read-all", ""), ("read-recursive", "read-all", "-recursive"),
               ("write", "write-all", ""), ("write-recursive", "write-all", "-recursive")]
FS_DEFAULT = ["create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"]


def stem(command):
    return command.replace("_", "-")


def entry(identifier, allow=(), deny=(), scope=None):
    record = {"identifier": identifier, "commands": {"allow": list(allow), "deny": list(deny)}}
    if scope is not None:
        record["scope"] = {"allow": [{"path": p} for p in scope]}
    return record


def manifest(key, permissions, default, sets=()):
    return {
        "key": key,
        "default": {"description": "", "permissions": list(default)},
        "permissions": sorted(permissions, key=lambda p: p["identifier"].encode()),
        "sets": sorted(sets, key=lambda s: s["identifier"].encode()),
    }


def plain_group(key, commands, default):
    permissions = []
    for command in commands:
        permissions.append(entry("allow-" + stem(command), allow=[command]))
        permissions.append(entry("deny-" + stem(command), deny=[command]))
    return manifest(key, permissions, default)


def dialog_group():
    permissions = []
    for name, command in DIALOG_STEMS:
        permissions.append(entry("allow-" + name, allow=[command]))
        permissions.append(entry("deny-" + name, deny=[command]))
    return manifest("dialog", permissions, DIALOG_DEFAULT)


def fs_variables(base):
    return FS_APP_VARIABLES if base == "app" else ["$" + base.upper()]


def fs_group():
    permissions = []
    for command in FS_COMMANDS:
        permissions.append(entry("allow-" + stem(command),
                                 allow=FS_WIDER_ALLOW.get(command, [command])))
        permissions.append(entry("deny-" + stem(command), deny=[command]))
    for identifier, commands in FS_COMMAND_GROUPS:
        permissions.append(entry(identifier, allow=commands))
    for identifier in FS_EMPTY:
        permissions.append(entry(identifier))
    sets = []
    for base in FS_BASE_DIRS:
        variables = fs_variables(base)
        permissions.append(entry(f"scope-{base}", scope=[p for v in variables
                                                         for p in (v, v + "/*")]))
        permissions.append(entry(f"scope-{base}-index", scope=variables))
        permissions.append(entry(f"scope-{base}-recursive", scope=[p for v in variables
                                                                   for p in (v, v + "/**")]))
        for suffix, command_group, scope_suffix in FS_DIR_SETS:
            sets.append({"identifier": f"allow-{base}-{suffix}", "description": "",
                         "permissions": [command_group, f"scope-{base}{scope_suffix}"]})
    sets.append({"identifier": "deny-default", "description": "",
                 "permissions": ["deny-webview-data-linux", "deny-webview-data-windows"]})
    return manifest("fs", permissions, FS_DEFAULT, sets)


def all_manifests():
    manifests = [manifest("core", [], CORE_DEFAULT)]
    manifests += [plain_group(*group) for group in CORE_GROUPS]
    manifests.append(dialog_group())
    manifests.append(fs_group())
    manifests += [plain_group(*group) for group in PLUGIN_GROUPS]
    return manifests


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else (
        pathlib.Path(__file__).resolve().parent.parent / "permissions")
    out.mkdir(parents=True, exist_ok=True)
    for m in all_manifests():
        path = out / (m["key"].replace(":", "-") + ".json")
        path.write_text(json.dumps(m, indent=2) + "\n")


if __name__ == "__main__":
    main()
