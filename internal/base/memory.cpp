#include "internal/base/memory.h"

#include <stdlib.h>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvane {

void LimitAllocatorArenas() {
#if defined(__GLIBC__)
  // One arena: each further one holds freed memory of its own, and the daemon's few threads
  // hardly contend (small blocks come from each thread's cache).
  mallopt(M_ARENA_MAX, 1);
  // Fixed thresholds: by default each large block freed raises them, after which blocks of
  // megabytes come from the heap and its freed top stays resident. With them, the freed top
  // goes back as it is freed; what stays free inside the heap is the next scan's, which would
  // only fault it in again if it were handed back after each one.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  mallopt(M_TRIM_THRESHOLD, 128 << 10);
#endif
}

void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace corvane
