// The folders the user chose as vaults, and the check that keeps the vault commands to them.
//
// Every folder that the folder choice answers is remembered by its canonical path, for this run
// and across runs in the file "vaults.json" of the application's state folder (beside the logs
// folder): a JSON array of absolute paths. A vault command works on a vault root only when it is
// one of these folders or lies inside one, by whole components, so a page cannot name any other
// folder of the user as its vault.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace tolvane {

inline constexpr std::string_view kVaultsFileName = "vaults.json";

// Thread-safe: the folder choice adds on a worker of the async runtime while the commands check
// on the main thread.
class ChosenVaults {
  public:
    // Remembers in memory only, until use_file gives it a file.
    ChosenVaults() = default;
    ChosenVaults(const ChosenVaults&) = delete;
    ChosenVaults& operator=(const ChosenVaults&) = delete;

    // Takes `file` as the store's file and adds the folders it names. A missing file names none.
    // A file that cannot be used (unreadable, not a regular file, not JSON, not an array of
    // absolute paths) is moved aside to "<file>.bad-<UTC time>" with a warning in the log; when
    // even that fails it is left alone, with a warning, and never written over.
    void use_file(std::filesystem::path file);

    // Remembers `folder` (an existing directory) by its canonical path, which it answers. With a
    // file, the file is rewritten atomically with what it holds now (another run of the shell may
    // have added to it) and this store's folders. The folder is remembered for this run even when
    // saving fails; the error then says why saving failed.
    Result<std::string> remember(std::string_view folder);

    // Forgets the canonical `folder` for this run; the file is not changed.
    void forget(std::string_view folder);

    // Whether the canonical path `root` is a remembered folder or lies inside one.
    bool admits(std::string_view root) const;

    std::vector<std::string> folders() const;

  private:
    void add(std::string folder);  // requires the lock
    // Reads the file and adds what it names; moves an unusable file aside. Requires the lock.
    void merge_file();

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> file_;
    bool file_left_alone_ = false;  // an unusable file that could not be moved aside
    std::vector<std::string> folders_;
};

// The process's store; in memory only until open_chosen_vaults gives it its file.
ChosenVaults& chosen_vaults();

// At start-up, once logging is set up: gives the process's store the file "vaults.json" in the
// state folder of the application `identifier` and reads it. Without a state folder (no home
// folder) it stays in memory only, with a warning.
void open_chosen_vaults(std::string_view identifier);

// validate_vault, whose refusals come back unchanged; then a vault root that the process's store
// does not admit fails with PermissionDenied "vault_path: not a vault the user chose".
Result<std::string> validate_chosen_vault(std::string_view vault_path);

}  // namespace tolvane
