/*
 * Raises the allocator's mapping and trim thresholds to 32 MiB and 64 MiB where malloc.h defines
 * both options.
 */
#include "sys/memory.hpp"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace sys {

void keep_freed_blocks() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    constexpr int kMapFrom = 32 << 20;
    constexpr int kTrimFrom = 64 << 20;
    mallopt(M_MMAP_THRESHOLD, kMapFrom);
    mallopt(M_TRIM_THRESHOLD, kTrimFrom);
#endif
}

}  // namespace sys
