#pragma once
// How the recorder program sets up glibc's allocator at start-up.

namespace tavrik {

// Serves every allocation of 256 KiB or more (pictures, encoder and muxer buffers)
// with its own mapping, given back to the system when it is freed. glibc otherwise
// raises that threshold each time such a block is freed, after which the big blocks
// of each segment's encoders come from the per-thread arenas, where the holes they
// leave keep the process's memory growing with every pause and resume.
void keepLargeAllocationsMapped();

} // namespace tavrik
