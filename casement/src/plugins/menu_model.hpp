// The menu plug-in's model: menus, submenus and items held in the ResourceTable by rid, and the
// commands that build and change them without any window. The GTK side (gtk/menus.cpp) turns a
// menu into a menu bar or a popup.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../resource_table.hpp"
#include "casement/context.hpp"
#include "command_args.hpp"

namespace casement::detail {

// Item kinds, by their names in arguments and answers.
enum class MenuKind { Menu, Submenu, MenuItem, Check, Icon, Predefined };
std::string_view menu_kind_name(MenuKind kind);
std::optional<MenuKind> menu_kind_from_name(std::string_view name);

struct MenuEntry : Resource {
    MenuKind kind = MenuKind::MenuItem;
    ResourceTable::Rid rid = 0;
    std::string id;  // what an activation reports to the page
    std::string text;
    bool enabled = true;
    bool checked = false;                           // Check
    std::optional<std::string> accelerator;         // as given, e.g. "CmdOrCtrl+Shift+S"
    std::optional<Image> icon;                      // Icon
    std::string predefined;                         // Predefined: "Copy", "Separator", "Quit", ...
    std::vector<std::shared_ptr<MenuEntry>> items;  // Menu and Submenu

    bool is_container() const { return kind == MenuKind::Menu || kind == MenuKind::Submenu; }
    // {rid, kind, id}: how answers name an item.
    nlohmann::json reference() const;
};

// The accelerator text as GTK's accelerator syntax ("<Primary><Shift>s"), or why it is not
// one. Modifiers (any case): CmdOrCtrl/CommandOrControl (the primary modifier), Ctrl/Control,
// Cmd/Command/Super/Meta, Alt/Option, AltGr, Shift; then one key: a letter, a digit, F1-F24 or
// a named key (Space, Tab, Enter, Escape, Backspace, Delete, Insert, Home, End, PageUp,
// PageDown, Up, Down, Left, Right, Plus, Minus, ...).
[[nodiscard]] std::expected<std::string, std::string> gtk_accelerator(std::string_view accelerator);

// Runs a menu command that needs no window: new, create_default, append, prepend, insert,
// remove, remove_at, items, get, text, set_text, is_enabled, set_enabled, is_checked,
// set_checked, set_accelerator, set_icon. nullopt for another command.
std::optional<CommandResult> run_menu_model_command(ResourceTable& table, const Args& args);

// The menu (Menu or Submenu) or item named by the `rid` argument, checked against the `kind`
// argument when there is one.
[[nodiscard]] std::expected<std::shared_ptr<MenuEntry>, std::string> menu_entry_argument(
    const ResourceTable& table, const Args& args);

// Whether a successful model command changed a menu (so shown menus are built again).
bool menu_command_changes(std::string_view command);

}  // namespace casement::detail
