/*
 * fax.h - the fax codec library: CCITT Group 4 (ITU-T T.6), untiled and in 512 x 512 tiles,
 * on a kernel file handle.
 *
 * Results: 1 (or more) for success, otherwise a negative result code of records.h.
 * The passed-through values (codec values, saveParam, codecParam, trailing zeros) are accepted
 * and ignored.
 */
#ifndef CALSFILTER_HOST_FAX_H
#define CALSFILTER_HOST_FAX_H

#include <stdint.h>

#include "host/api.h"
#include "filter/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes the untiled stream at faxHeader->dataOffset into the bitmap. */
FAX_API int32_t faxLoadPlain(const LoadRequest* loadRequest, int64_t handle, const FaxHeader* faxHeader,
                             FileInfo* fileInfo, BitmapDesc* bitmap, uint64_t codecValue1, uint32_t codecParam,
                             uint64_t codecValue2);

/* Decodes tile i from tileSizes[i] bytes at dataOffset + tileOffsets[i]; tileFlags may be null. */
FAX_API int32_t faxLoadTiled(const LoadRequest* loadRequest, int64_t handle, const FaxHeader* faxHeader,
                             const TileTable* tileTable, FileInfo* fileInfo, BitmapDesc* bitmap,
                             uint64_t codecValue1, uint32_t codecParam, uint64_t codecValue2,
                             const uint8_t* tileFlags);

/* Encodes the whole bitmap as one stream at the handle's current position. */
FAX_API int32_t faxSavePlain(const SaveRequest* saveRequest, int64_t handle, const BitmapDesc* bitmap,
                             uint32_t bitsPerPixel, uint32_t formatCode, uint32_t saveParam, uint64_t codecValue1,
                             uint64_t codecValue2, uint64_t zero1, uint32_t zero2, uint64_t zero3, uint64_t zero4);

/* Encodes 512 x 512 tiles from the current position, tileGap zero bytes before each tile's data;
 * fills tileSizes (and tileOffsets, tileFlags where not null). */
FAX_API int32_t faxSaveTiled(const SaveRequest* saveRequest, int64_t handle, const BitmapDesc* bitmap,
                             TileTable* tileTable, uint8_t* tileFlags, uint32_t tileGap, uint32_t bitsPerPixel,
                             uint32_t formatCode, uint32_t saveParam, uint64_t codecValue1, uint64_t codecValue2,
                             uint64_t zero1, uint32_t zero2);

#ifdef __cplusplus
}
#endif

#endif /* CALSFILTER_HOST_FAX_H */
