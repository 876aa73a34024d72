#include "Tavrik/AllocatorSettings.h"

#include <malloc.h>

namespace tavrik {

namespace {
// Above the audio buffers and most encoded packets, far below a picture.
constexpr int kMappedAllocationThreshold = 256 * 1024;
} // namespace

void keepLargeAllocationsMapped() {
    // A fixed threshold also turns off glibc's raising of it.
    mallopt(M_MMAP_THRESHOLD, kMappedAllocationThreshold);
}

} // namespace tavrik
