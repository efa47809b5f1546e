// GTK widgets for the menu model: a window's menu bar and popup menus. Main thread only.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "../plugins/menu_model.hpp"

namespace casement::detail::gtk_menus {

// Called with the id of an activated item (a predefined item does its own action instead).
using Activated = std::function<void(const std::string& id)>;

// Shows `menu` as the menu bar of the window labelled `label`, in place of the bar it had.
// The bar is built from the model as it is now; call again after the model changed.
std::expected<void, std::string> show_menu_bar(const std::string& label,
                                               const std::shared_ptr<MenuEntry>& menu,
                                               Activated on_activate);

// Opens `menu` as a popup over the window labelled `label`: at `at` (physical pixels within
// the window) or else at the pointer.
std::expected<void, std::string> popup(const std::string& label,
                                       const std::shared_ptr<MenuEntry>& menu,
                                       std::optional<std::pair<double, double>> at,
                                       Activated on_activate);

bool window_exists(const std::string& label);

}  // namespace casement::detail::gtk_menus
