// Start-up's logging step: the level from TV_LOG and the two outputs.
#include "logging.hpp"

#include <cstdlib>

#include "casement/app.hpp"

namespace tolvane {

std::unique_ptr<casement::Plugin> configure_logging() {
    return casement::log::make_plugin(logging_settings(std::getenv("TV_LOG")));
}

}  // namespace tolvane
