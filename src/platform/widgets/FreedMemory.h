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

} // namespace talvira
