// The three standard descriptors, made safe to write to before anything else opens a file.
#pragma once

namespace tolvane {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null. A process started with one
// of them closed would otherwise hand that number to the first file it opens (the display
// connection, the log file), and every later write to standard output or error would go there.
// Descriptors that are open are left as they are. Call first in main, before any other open.
void open_closed_standard_descriptors();

}  // namespace tolvane
