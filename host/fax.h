/* SPDX-License-Identifier: MIT */
/*
 * fax.h - the fax codec library: CCITT Group 4 (ITU-T T.6), untiled and in 512 x 512 tiles,
 * on a kernel file handle.
 *
 * Results: 1 (or more) for success, otherwise a negative result code of host/records.h.
 * The passed-through values (codec values, saveParam, codecParam, trailing zeros) are accepted
 * and ignored.
 */
#ifndef CALSFILTER_HOST_FAX_H
#define CALSFILTER_HOST_FAX_H

#include <stdint.h>

#include "host/api.h"
#include "host/records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- orientation flags (FaxHeader.orientationFlags); the pair (0, 90) has no flag ---- */
enum {
    RORIENT_000_270 = 0x001,
    RORIENT_270_270 = 0x010,
    RORIENT_090_270 = 0x020,
    RORIENT_180_270 = 0x080,
    RORIENT_090_090 = 0x100,
    RORIENT_180_090 = 0x200,
    RORIENT_270_090 = 0x400
};

enum {
    FAX_HEADER_SIZE = 1088,
    TILE_SIDE = 512
};

#pragma pack(push, 1)

/* The filter's description of a file for the codec loads; cleared in full before use. */
typedef struct FaxHeader {
    uint32_t reserved0;
    uint32_t codecFormat;
    int32_t width;
    int32_t height;
    uint32_t bitsPerPixel;
    uint32_t xResolution;
    uint32_t yResolution;
    uint64_t dataOffset;
    uint32_t orientationFlags;
    uint8_t reserved[FAX_HEADER_SIZE - 40];
} FaxHeader;

/* Entry i of each array belongs to tile i of the 512 x 512 grid, in row-major order. */
typedef struct TileTable {
    uint32_t tileWidth;
    uint32_t tileHeight;
    uint32_t* tileOffsets;
    CALS_POINTER_PAD(tileOffsetsHigh)
    uint32_t* tileSizes;
    CALS_POINTER_PAD(tileSizesHigh)
    uint32_t tileCount;
} TileTable;

#pragma pack(pop)

CALS_STATIC_ASSERT(offsetof(FaxHeader, reserved0) == 0, "FaxHeader first field");
CALS_STATIC_ASSERT(offsetof(FaxHeader, codecFormat) == 4, "FaxHeader.codecFormat");
CALS_STATIC_ASSERT(offsetof(FaxHeader, width) == 8, "FaxHeader.width");
CALS_STATIC_ASSERT(offsetof(FaxHeader, height) == 12, "FaxHeader.height");
CALS_STATIC_ASSERT(offsetof(FaxHeader, bitsPerPixel) == 16, "FaxHeader.bitsPerPixel");
CALS_STATIC_ASSERT(offsetof(FaxHeader, xResolution) == 20, "FaxHeader.xResolution");
CALS_STATIC_ASSERT(offsetof(FaxHeader, yResolution) == 24, "FaxHeader.yResolution");
CALS_STATIC_ASSERT(offsetof(FaxHeader, dataOffset) == 28, "FaxHeader.dataOffset");
CALS_STATIC_ASSERT(offsetof(FaxHeader, orientationFlags) == 36, "FaxHeader.orientationFlags");
CALS_STATIC_ASSERT(sizeof(FaxHeader) == FAX_HEADER_SIZE, "FaxHeader size");

CALS_STATIC_ASSERT(offsetof(TileTable, tileWidth) == 0, "TileTable.tileWidth");
CALS_STATIC_ASSERT(offsetof(TileTable, tileHeight) == 4, "TileTable.tileHeight");
CALS_STATIC_ASSERT(offsetof(TileTable, tileOffsets) == 8, "TileTable.tileOffsets");
CALS_STATIC_ASSERT(offsetof(TileTable, tileSizes) == 16, "TileTable.tileSizes");
CALS_STATIC_ASSERT(offsetof(TileTable, tileCount) == 24, "TileTable.tileCount");
CALS_STATIC_ASSERT(sizeof(TileTable) == 28, "TileTable size");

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

/* The G4 data that faxLoadPlain or faxLoadTiled would decode, read as they read them and with
 * the result they would give for a bitmap of the image's size, but painted nowhere: the check of
 * data that a host copies as they are (into a PDF, say). */
FAX_API int32_t faxCheckPlain(int64_t handle, const FaxHeader* faxHeader);
FAX_API int32_t faxCheckTiled(int64_t handle, const FaxHeader* faxHeader, const TileTable* tileTable,
                              const uint8_t* tileFlags);

/* Rows finished by the loads of the calling thread, told while a load runs, so that a host that
 * writes a bitmap's rows out (a PNG's deflate, say) starts on the rows above `rows` while the
 * decode goes on: rowsDone(context, rows), on the loading thread, with rows rising, the last time
 * with the bitmap's height once every row holds its final pixels (also after a failure, whose rows
 * are white). It must return quickly and may not call the codec. faxLoadPlain tells as it
 * decodes, faxLoadTiled once at its end. A null hook, the default, tells nothing; the hook is the
 * calling thread's, so that loads on other threads are not told. */
typedef void (*FaxRowsDone)(void* context, uint32_t rows);
FAX_API void faxSetRowsDoneHook(FaxRowsDone rowsDone, void* context);

/* The threads of one tiled call (faxLoadTiled, faxSaveTiled) and of the untiled save of a large
 * page (faxSavePlain, which codes bands of rows apart; the bytes are the same for every count):
 * 0, the default, means one per processor that the process may run on; at most 16 are used. A
 * host that runs several such calls at once (a batch converting a file per processor) sets a
 * smaller count, so that the calls do not each ask for every processor; the calls' helpers come
 * from one pool of the process. */
FAX_API void faxSetThreadCount(uint32_t count);
/* The number the next tiled call or untiled save will use at most. */
FAX_API uint32_t faxThreadCount(void);
/* The processors this process may run on (its affinity where the system has one), which a
 * container or taskset may make fewer than the machine's; at least 1. */
FAX_API uint32_t faxUsableProcessors(void);
/* A host's own work shared as the tiled calls share theirs: body(context, 0) runs on the calling
 * thread while up to workers - 1 of the pool's helpers run body(context, 1..workers - 1), each
 * number at most once; returns once every helper that joined has left. A helper may join late
 * or not at all, so the shares must take their work from a common counter, and worker 0 must be
 * able to do all of it alone. body may not throw. */
typedef void (*FaxWorkerBody)(void* context, uint32_t worker);
FAX_API void faxRunOnHelpers(uint32_t workers, FaxWorkerBody body, void* context);

#ifdef __cplusplus
}
#endif

#endif /* CALSFILTER_HOST_FAX_H */
