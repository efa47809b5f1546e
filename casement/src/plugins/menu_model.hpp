// The menu plug-in's model: menus, submenus and items (MenuEntry) held in the ResourceTable by
// rid, and the commands that build and change them without any window. The backend turns a
// menu into a menu bar or a popup.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../backend.hpp"
#include "../resource_table.hpp"
#include "casement/context.hpp"
#include "command_args.hpp"

namespace casement::detail {

// Item kinds by their names in arguments and answers.
std::string_view menu_kind_name(MenuKind kind);
std::optional<MenuKind> menu_kind_from_name(std::string_view name);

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
