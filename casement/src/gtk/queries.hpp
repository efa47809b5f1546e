// What the window, web-view and menu plug-ins ask of the GTK backend. Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "../plugins/command_args.hpp"

namespace casement::detail::gtk_queries {

// The labels of the open windows, in label order.
std::vector<std::string> window_labels();

// Runs a window query on the window labelled `label`; nullopt when `command` is none.
// Positions and sizes are physical pixels ({x, y}, {width, height}).
std::optional<CommandResult> window_command(std::string_view command, const std::string& label,
                                            const Args& args);
bool is_window_command(std::string_view command);

// Runs a web-view command on the web view labelled `label`; nullopt when `command` is none.
std::optional<CommandResult> webview_command(std::string_view command, const std::string& label);
// [{label, windowLabel}] of every web view.
nlohmann::json all_webviews();

}  // namespace casement::detail::gtk_queries
