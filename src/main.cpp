/*
 * Program entry: prepares the process first, then hands control to tolvane::run.
 */
#include <sys/memory.hpp>

#include "startup.hpp"
#include "std_descriptors.hpp"

int main() {
    sys::keep_freed_blocks();
    tolvane::open_closed_standard_descriptors();
    tolvane::run();
}
