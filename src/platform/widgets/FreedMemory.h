#pragma once

#include <malloc.h>

namespace talvira {

// Hands the memory the process has freed back to the system. glibc keeps freed blocks below
// its mmap threshold in its heaps, and the threshold rises with every large block freed, so
// after a large text or a long save tens of megabytes stay resident that nothing uses (a 10 MB
// paste over another: 20 MB). Costs a walk over the free lists: call it after work that freed
// much, not on every edit. Any thread.
inline void returnFreedMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

// From now on, freed memory goes back to the system as it is freed: large blocks are mapped
// and unmapped by themselves, and a heap whose free top passes a megabyte gives it back. By
// default glibc raises both limits to twice the largest block freed (a book's text: several
// megabytes), and the heaps of other threads are never trimmed by returnFreedMemory: each of
// a save's eight piece threads kept some 4 MB of the audio it had passed on, 30 MB in all,
// from one save to the next. Any thread; it holds for what is freed after it.
inline void returnFreedMemoryAsItIsFreed() {
#ifdef __GLIBC__
    // Setting the thresholds fixes them: glibc no longer raises them.
    ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

} // namespace talvira
