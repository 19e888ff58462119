/* SPDX-License-Identifier: MIT */
// codec_results.h - what the format modules make of the fax codec's results, each rule in one
// place: the codec reports 1 (or more) for success and a negative result code for a failure.
#pragma once

#include <cstdint>

#include "host/records.h"

// A save succeeds with any result of 1 or more; below that, the result is the codec's failure.
inline bool codecSaveSucceeded(int32_t codecResult) { return codecResult >= FLT_SUCCESS; }

// An untiled load counts any result of 1 or more as success.
inline int32_t plainLoadResult(int32_t codecResult) { return codecResult >= FLT_SUCCESS ? FLT_SUCCESS : codecResult; }

// A tiled load counts only 1 as success; any other result is passed on.
inline int32_t tiledLoadResult(int32_t codecResult) { return codecResult == 1 ? FLT_SUCCESS : codecResult; }
