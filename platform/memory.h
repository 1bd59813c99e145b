// The process's memory, as the program keeps it.
#pragma once

namespace platform {

// Keeps memory the program frees for its own later use until it ends,
// instead of handing it back to the system piece by piece: each hand-back
// (an unmapped block, a trimmed heap) while the copy and the other helper
// threads run makes the kernel interrupt every processor that runs a thread
// of the process, and wait for them. Blocks of 32 MiB and more are still
// mapped and unmapped on their own. Called once, before any thread starts.
void keep_freed_memory();

}  // namespace platform
