// The application configuration file: identity, windows, URLs, security, bundle icons and
// plug-in settings, checked entry by entry.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "casement/context.hpp"
#include "diagnostic.hpp"

namespace codegen {

struct ConfigModel {
    casement::AppConfiguration config;  // URLs already normalised
    casement::PackageIdentity identity;
    std::filesystem::path window_icon;  // the first PNG of the bundle icon list, resolved
};

// Reads the configuration file. Relative icon paths are resolved against `root` (the project
// folder), so a copy of the file elsewhere still finds the project's icon.
Result<ConfigModel> read_config(const std::filesystem::path& file,
                                const std::filesystem::path& root);

}  // namespace codegen
