// Accelerator texts of menu items in GTK's syntax. Pure text; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace casement::detail {

// The accelerator text as GTK's accelerator syntax ("<Primary><Shift>s"), or why it is not
// one. Modifiers (any case): CmdOrCtrl/CommandOrControl (the primary modifier), Ctrl/Control,
// Cmd/Command/Super/Meta, Alt/Option, AltGr, Shift; then one key: a letter, a digit, F1-F24 or
// a named key (Space, Tab, Enter, Escape, Backspace, Delete, Insert, Home, End, PageUp,
// PageDown, Up, Down, Left, Right, Plus, Minus, ...).
[[nodiscard]] std::expected<std::string, std::string> gtk_accelerator(std::string_view accelerator);

}  // namespace casement::detail
