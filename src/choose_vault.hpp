// The folder choice: the native folder picker, answered with the chosen path or null.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <casement/app.hpp>

#include "records.hpp"

namespace tolvane {

// What a folder picker can give back: nothing (cancelled), a path (bytes), or a URL.
struct PickedPath {
    std::string bytes;
};
struct PickedUrl {
    std::string url;
};
using PickerOutcome = std::variant<std::monostate, PickedPath, PickedUrl>;

// Turns a picker outcome into the answer: null when cancelled, the path as text (invalid UTF-8
// replaced by U+FFFD), a file URL converted to its path (a URL that is not a local file path is
// logged and gives null). Never fails.
ChooseVaultResult choose_vault_result(const PickerOutcome& outcome);

// Shows the folder picker (blocking the calling worker thread until it closes) and answers.
ChooseVaultResult choose_vault(const casement::AppHandle& app);

}  // namespace tolvane
