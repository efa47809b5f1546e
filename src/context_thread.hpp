// Start-up's creation of the compiled-in application context on its own thread.
#pragma once

#include "casement/context.hpp"

namespace tolvane {

// Runs `inner` on a thread named "casement-ctx" with an 8 MiB stack (the generated builder is
// long straight-line code) and waits for it. When the thread cannot be created this is a
// fatal error; when building the context fails, the thread reports the failure on standard
// error, then this writes the line "the generated casement `Context` panicked during
// creation" and ends the process at once with status 101. Call on the main thread.
casement::AppContext build_context_on_thread(casement::WebAssetTable assets);

}  // namespace tolvane
