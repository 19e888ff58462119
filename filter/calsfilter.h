/* SPDX-License-Identifier: MIT */
/*
 * calsfilter.h - the filter's three entry points, as the imaging host calls them.
 *
 * Each takes a pointer to its request record and returns a result code (FLT_SUCCESS or a
 * negative FLT_ERR_ value of host/records.h).
 */
#ifndef CALSFILTER_CALSFILTER_H
#define CALSFILTER_CALSFILTER_H

#include <stdint.h>

#include "host/api.h"
#include "filter/records.h"

#ifdef __cplusplus
extern "C" {
#endif

FLT_API int32_t fltInfo(InfoRequest* infoRequest);
FLT_API int32_t fltLoad(LoadRequest* loadRequest);
FLT_API int32_t fltSave(SaveRequest* saveRequest);

typedef int32_t (*FltInfoFn)(InfoRequest*);
typedef int32_t (*FltLoadFn)(LoadRequest*);
typedef int32_t (*FltSaveFn)(SaveRequest*);

#ifdef __cplusplus
}
#endif

#endif /* CALSFILTER_CALSFILTER_H */
