// Native GTK dialogs. Main thread only; each shows a dialog without a nested loop and calls
// `done` once when it closes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "casement/dialog.hpp"

namespace casement::gtk {

// `done` gets nothing when cancelled, else the chosen locations.
void show_file_dialog(const FileDialogOptions& options, bool save,
                      std::function<void(std::optional<std::vector<Picked>>)> done);

// `done` gets the label of the button pressed, or nothing when the box was closed otherwise.
void show_message_dialog(const MessageOptions& options,
                         std::function<void(std::optional<std::string>)> done);

}  // namespace casement::gtk
