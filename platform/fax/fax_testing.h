/* SPDX-License-Identifier: MIT */
/*
 * fax_testing.h - the fax codec library's test-support interface (not part of the host ABI).
 *
 * Reports the most memory the codec held at once. The thread count of the tiled calls, which
 * tests set to show that the output is the same for every count, is a host call of host/fax.h.
 */
#ifndef CALSFILTER_FAX_TESTING_H
#define CALSFILTER_FAX_TESTING_H

#include <stdint.h>

#include "host/api.h"
#include "host/fax.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most bytes the codec held at once since the last reset. */
FAX_API void faxTestResetPeakBytes(void);
FAX_API uint64_t faxTestPeakBytes(void);

#ifdef __cplusplus
}
#endif

#endif /* CALSFILTER_FAX_TESTING_H */
