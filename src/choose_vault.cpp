/*
 * Picks a vault folder: choose_vault shows a blocking directory picker through the app's Dialogs
 * state, reduces the first pick to a PickerOutcome, and hands it to choose_vault_result, which
 * gives a UTF-8 path or null. A non-null path is then remembered among the chosen vaults. If
 * remembering fails, that is only logged and the path is still returned.
 */
#include "choose_vault.hpp"

#include <casement/dialog.hpp>
#include <casement/log.hpp>

#include "logging.hpp"
#include "utf8.hpp"
#include "vaults.hpp"

namespace tolvane {

ChooseVaultResult choose_vault_result(const PickerOutcome& outcome) {
    // Path bytes convert lossily, so a folder name that is not valid UTF-8 still gives an answer.
    if (const auto* path = std::get_if<PickedPath>(&outcome)) return {to_utf8_lossy(path->bytes)};
    if (const auto* url = std::get_if<PickedUrl>(&outcome)) {
        // Only a URL that converts to a local path gives an answer; any other URL is logged and
        // gives null.
        if (auto converted = casement::PickedUrl{url->url}.local_path())
            return {to_utf8_lossy(*converted)};
        casement::log::warn(kLogTarget, "choose_vault: into_path failed: {}",
                            "URL is not a valid path");
        return {std::nullopt};
    }
    return {std::nullopt};
}

ChooseVaultResult choose_vault(const casement::AppHandle& app) {
    PickerOutcome outcome;
    // With no Dialogs state, a cancelled picker or an empty pick, the outcome stays monostate and
    // the answer is null.
    if (const auto* dialogs = app.try_state<casement::Dialogs>()) {
        casement::FileDialogOptions options;
        options.directory = true;
        if (auto picked = dialogs->pick_blocking(options); picked && !picked->empty()) {
            // Only the first picked entry counts; any further entries are ignored.
            const auto& first = picked->front();
            if (const auto* p = std::get_if<casement::PickedPath>(&first))
                outcome = PickedPath{p->path};
            else
                outcome = PickedUrl{std::get<casement::PickedUrl>(first).url};
        }
    }
    ChooseVaultResult result = choose_vault_result(outcome);
    // The answer is the path as picked; the vault commands admit it from now on, in later runs
    // too, by its canonical form.
    if (result.vault_path) {
        if (auto remembered = chosen_vaults().remember(*result.vault_path); !remembered) {
            TV_WARN("choose_vault: not remembered {}: {}", tolvane::quoted(*result.vault_path),
                    remembered.error().message());
        }
    }
    return result;
}

}  // namespace tolvane
