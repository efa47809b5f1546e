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

// Runs a menu command that needs no window (one the menu plug-in's table runs on the resource
// table alone); nullopt for another command.
std::optional<CommandResult> run_menu_model_command(ResourceTable& table, const Args& args);

// The menu commands that need no window. `add_items` is append, prepend and insert.
namespace menu_commands {
CommandResult new_menu(ResourceTable& table, const Args& args);
CommandResult create_default(ResourceTable& table, const Args& args);
CommandResult add_items(ResourceTable& table, const Args& args);
CommandResult items(ResourceTable& table, const Args& args);
CommandResult get(ResourceTable& table, const Args& args);
CommandResult remove(ResourceTable& table, const Args& args);
CommandResult remove_at(ResourceTable& table, const Args& args);
CommandResult text(ResourceTable& table, const Args& args);
CommandResult set_text(ResourceTable& table, const Args& args);
CommandResult is_enabled(ResourceTable& table, const Args& args);
CommandResult set_enabled(ResourceTable& table, const Args& args);
CommandResult is_checked(ResourceTable& table, const Args& args);
CommandResult set_checked(ResourceTable& table, const Args& args);
CommandResult set_accelerator(ResourceTable& table, const Args& args);
CommandResult set_icon(ResourceTable& table, const Args& args);
}  // namespace menu_commands

// The menu (Menu or Submenu) or item named by the `rid` argument, checked against the `kind`
// argument when there is one.
[[nodiscard]] std::expected<std::shared_ptr<MenuEntry>, std::string> menu_entry_argument(
    const ResourceTable& table, const Args& args);

}  // namespace casement::detail
