/* SPDX-License-Identifier: MIT */
/*
 * kernel_testing.h - the kernel library's test-support interface (not part of the host ABI).
 *
 * Lets tests make the N-th allocation fail and the N-th read or write come back short, and read
 * the number of live blocks and open handles, so that every failure path can be shown to free
 * and close everything it took. Counts are process-wide.
 */
#ifndef CALSFILTER_KERNEL_TESTING_H
#define CALSFILTER_KERNEL_TESTING_H

#include <stdint.h>

#include "host/api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Clears every armed fault and every operation counter (not the live counts). */
KERN_API void kernTestReset(void);

/* Arm a fault for the n-th call from now on (1 = the next one); 0 disarms. */
KERN_API void kernTestFailAllocation(uint64_t n);
KERN_API void kernTestShortRead(uint64_t n);
KERN_API void kernTestShortWrite(uint64_t n);
/* Writes past offset bytes of any file come back short, as on a disk that is full there; -1
 * lifts the limit. */
KERN_API void kernTestLimitFileSize(int64_t bytes);

/* Operations since the last reset: successful or not. */
KERN_API uint64_t kernTestAllocationCount(void);
KERN_API uint64_t kernTestReadCount(void);
KERN_API uint64_t kernTestWriteCount(void);
KERN_API uint64_t kernTestSeekCount(void);

/* What is held right now. */
KERN_API uint64_t kernTestLiveBlocks(void);
KERN_API uint64_t kernTestLiveBytes(void);
KERN_API uint64_t kernTestOpenHandles(void);

/* Writes one line per (module, line) that holds live blocks into buffer, zero-terminated;
 * returns the number of such lines. For test failure messages. */
KERN_API uint32_t kernTestDescribeLiveBlocks(char* buffer, uint32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* CALSFILTER_KERNEL_TESTING_H */
