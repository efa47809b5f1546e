// The compiled-in application context. Its body is generated at build time from the
// configuration, the capability files, the permission manifests and the icon.
#pragma once

#include <expected>

#include "casement/context.hpp"
#include "casement/error.hpp"

namespace tolvane {

// Builds the application context from constants, taking the web-asset table prepared by
// start-up unchanged. Needs a deep stack (run it on a thread with 8 MiB). Fails, with the
// constant and why, when a constant does not parse (a URL, the version or a window pattern);
// with a configuration that passed the generator that does not happen. Throws nothing but an
// allocation failure.
[[nodiscard]] std::expected<casement::AppContext, casement::Error> inner(
    casement::WebAssetTable assets);

}  // namespace tolvane
