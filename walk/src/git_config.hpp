// Locating the user's global git excludes file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::walk::detail {

// The last core.excludesFile value in the text of one git configuration file, or `current`
// when the file sets none. Section and key names are case-insensitive; values follow git's
// quoting, escapes, comments and line continuations. Parsing stops at a malformed line.
std::optional<std::string> excludes_file_setting(std::string_view config,
                                                 std::optional<std::string> current);

// Where the global excludes file is, as git finds it: core.excludesFile from
// $XDG_CONFIG_HOME/git/config, then ~/.gitconfig (the later wins; "~/" is expanded), else
// $XDG_CONFIG_HOME/git/ignore ($XDG_CONFIG_HOME defaulting to ~/.config). nullopt when there
// is none (no home and no configuration folder, or the setting is empty). `read_file` returns
// a file's content or nullopt when it cannot be read.
template <class ReadFile>
std::optional<std::string> global_excludes_path(const std::optional<std::string>& home,
                                                const std::optional<std::string>& xdg_config_home,
                                                ReadFile&& read_file);

std::optional<std::string> expand_home(std::string value, const std::optional<std::string>& home);

template <class ReadFile>
std::optional<std::string> global_excludes_path(const std::optional<std::string>& home,
                                                const std::optional<std::string>& xdg_config_home,
                                                ReadFile&& read_file) {
    std::optional<std::string> config_dir;
    if (xdg_config_home && !xdg_config_home->empty()) {
        config_dir = *xdg_config_home + "/git";
    } else if (home) {
        config_dir = *home + "/.config/git";
    }
    std::optional<std::string> setting;
    if (config_dir) {
        if (auto text = read_file(*config_dir + "/config"))
            setting = excludes_file_setting(*text, std::move(setting));
    }
    if (home) {
        if (auto text = read_file(*home + "/.gitconfig"))
            setting = excludes_file_setting(*text, std::move(setting));
    }
    if (setting) {
        if (setting->empty()) return std::nullopt;
        return expand_home(std::move(*setting), home);
    }
    if (config_dir) return *config_dir + "/ignore";
    return std::nullopt;
}

}  // namespace tolvane::walk::detail
