// The main loop as the portable code sees it; implemented by the platform backend.
#pragma once

namespace casement::detail {

// Stops the main loop if it runs (called by a fatal error, from any thread).
void stop_main_loop_for_fatal() noexcept;

// Flushes the loggers and the C streams before the process ends without its destructors.
void flush_output() noexcept;

}  // namespace casement::detail
