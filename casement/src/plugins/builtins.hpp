// The framework's built-in plug-ins with commands for the page. Each is made once per
// application; those that keep resources (images, menus) share one ResourceTable.
#pragma once

#include <memory>

#include "../resource_table.hpp"
#include "casement/app.hpp"

namespace casement::detail {

std::unique_ptr<Plugin> make_path_plugin();
std::unique_ptr<Plugin> make_app_plugin();
std::unique_ptr<Plugin> make_window_plugin();
std::unique_ptr<Plugin> make_webview_plugin();
std::unique_ptr<Plugin> make_resources_plugin(std::shared_ptr<ResourceTable> table);
std::unique_ptr<Plugin> make_image_plugin(std::shared_ptr<ResourceTable> table);
std::unique_ptr<Plugin> make_menu_plugin(std::shared_ptr<ResourceTable> table);

}  // namespace casement::detail
