/*
 * fax_testing.h - the fax codec library's test-support interface (not part of the host ABI).
 *
 * Sets the number of threads of the tiled calls, so that tests can show the output is the same
 * for every count and benchmarks can measure the scaling, and reports the most memory the codec
 * held at once.
 */
#ifndef CALSFILTER_FAX_TESTING_H
#define CALSFILTER_FAX_TESTING_H

#include <stdint.h>

#include "host/api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Threads of the tiled calls: 0 (the default) means one per core; at most 16 are used. */
FAX_API void faxSetThreadCount(uint32_t count);
/* The number the next tiled call will use at most. */
FAX_API uint32_t faxThreadCount(void);

/* The most bytes the codec held at once since the last reset. */
FAX_API void faxTestResetPeakBytes(void);
FAX_API uint64_t faxTestPeakBytes(void);

#ifdef __cplusplus
}
#endif

#endif /* CALSFILTER_FAX_TESTING_H */
