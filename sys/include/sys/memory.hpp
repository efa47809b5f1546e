// How the process's allocator treats large blocks.
#pragma once

namespace sys {

// Keeps freed blocks of up to 32 MiB in the process's heap for the next allocation instead of
// handing them back to the system, and gives the heap's free top back only beyond 64 MiB: the
// bounds that the system's allocator reaches by itself after the first such block is freed, set
// from the start. Until then it maps every block of 128 KiB or more afresh, and a block of fresh
// pages costs a fault per page on first touch, which on a virtual machine can cost a hundred
// times the work on the block: a 5 MiB note's read, write or answer (and the engine's copies of
// it in this process, and the parser's buffers, which pass 16 MiB) would pay for its buffers
// again on every call. Call once, first thing in main(); does nothing where the allocator has no
// such bounds.
void keep_freed_blocks();

}  // namespace sys
