// The process's memory, as the program keeps it.
#pragma once

#include <cstdint>

namespace platform {

// Keeps memory the program frees for its own later use until it ends,
// instead of handing it back to the system piece by piece: each hand-back
// (an unmapped block, a trimmed heap) while the copy and the other helper
// threads run makes the kernel interrupt every processor that runs a thread
// of the process, and wait for them. Blocks of 32 MiB and more are still
// mapped and unmapped on their own. Under an address-space limit (ulimit -v)
// every thread allocates from the one heap: each further heap would reserve
// 64 MiB of the address space for good. Called once, before any thread starts.
void keep_freed_memory();

// Hands the memory freed and kept so far back to the system, so that what
// one file used is not missing for the next.
void release_freed_memory();

// The address space the process may still map under its limit (ulimit -v):
// room for a large block, which the heap does not hand out from what it
// holds free; UINT64_MAX when there is no limit (or what is used cannot be
// read), 0 when the limit is reached.
uint64_t address_space_left();

// The memory the process may still have for many small blocks: the address
// space it may still map and what its heap holds free; UINT64_MAX when there
// is no limit.
uint64_t memory_left();

}  // namespace platform
