// The shell's logging: the configured logging plug-in, and the helpers for the shell's own
// records (level warn, target "tolvane_desktop_lib", paths in quoted form).
#pragma once

#include <concepts>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "casement/log.hpp"

namespace casement {
class Plugin;
}

namespace tolvane {

inline constexpr std::string_view kLogTarget = "tolvane_desktop_lib";

// The plug-in's settings: the level from `tv_log` (the value of TV_LOG, nullptr when unset)
// and the outputs [standard output, the per-application log folder with no file name of its
// own, so that the file is named after the product].
inline casement::log::Settings logging_settings(const char* tv_log) {
    casement::log::Settings settings;
    settings.level = casement::log::level_from_env(tv_log);
    settings.outputs = {casement::log::StdoutOutput{}, casement::log::LogFolderOutput{}};
    return settings;
}

// Reads TV_LOG and builds the logging plug-in ("log") for the application builder.
std::unique_ptr<casement::Plugin> configure_logging();

// A path's bytes in quoted form (see casement::log::quote): "\"a\\\"b\"" for a"b, "\xff" for a
// byte that is not UTF-8.
inline std::string quote_path(std::string_view bytes) {
    return casement::log::quote(bytes);
}

// A path argument that is quoted only when its record is formatted:
//   tolvane::warn("list_files: read failed for {}: {}", tolvane::quoted(path), text);
inline casement::log::Quoted quoted(std::string_view bytes) {
    return {bytes};
}
template <class P>
requires std::same_as<P, std::filesystem::path> casement::log::Quoted quoted(const P& path) {
    return {path.native()};
}

// One of the shell's own records. The level is tested before the message is built.
template <class... Args>
void warn(casement::log::FormatAt<std::type_identity_t<Args>...> format, Args&&... args) {
    casement::log::detail::emit_if_enabled(casement::log::Level::Warn, kLogTarget, format, args...);
}

}  // namespace tolvane

// As tolvane::warn, but the arguments are not even evaluated when warnings do not pass.
#define TV_WARN(...)                                                                              \
    do {                                                                                          \
        if (::casement::log::enabled(::casement::log::Level::Warn)) ::tolvane::warn(__VA_ARGS__); \
    } while (0)
