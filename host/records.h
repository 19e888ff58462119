/* SPDX-License-Identifier: MIT */
/*
 * records.h - the records exchanged between the imaging host and the filter: result and format
 * codes, the bitmap, the file information and the three requests.
 *
 * Every record is packed (no alignment gaps), little-endian in memory, with 8-byte pointer slots.
 * The layout is fixed: outside clients build against it, so every offset and size is asserted
 * below. Usable from C (C11) and C++.
 */
#ifndef CALSFILTER_HOST_RECORDS_H
#define CALSFILTER_HOST_RECORDS_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
#define CALS_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define CALS_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- result codes: 1 is success, every failure is negative ---- */
enum {
    FLT_SUCCESS = 1,
    FLT_ERR_NO_MEMORY = -1,
    FLT_ERR_FILE_WRITE = -5,
    FLT_ERR_FILE_READ = -7,
    FLT_ERR_NO_FILE_NAME = -8,
    FLT_ERR_FILE_FORMAT = -9,
    FLT_ERR_FILE_OPEN = -10,
    FLT_ERR_INVALID_PARAMETER = -13,
    FLT_ERR_FILE_CREATE = -14,
    FLT_ERR_FORMAT_NOT_SUPPORTED = -16,
    FLT_ERR_BITS_PER_PIXEL = -27
};

/* ---- format codes as the host knows them ---- */
enum {
    FMT_CALS_TYPE1 = 50,
    FMT_FAX_G4 = 70, /* not a file format: FaxHeader.codecFormat of every codec load */
    FMT_CT4 = 129,
    FMT_CALS_TYPE2 = 130
};

/* ---- the largest image that a CT4 file describes: its header holds the width in bytes of 8
 * pixels, the height and the resolution (dots per inch) in 16 bits; fltSave refuses more with
 * FLT_ERR_INVALID_PARAMETER ---- */
enum {
    CT4_MAX_WIDTH = 65528,
    CT4_MAX_HEIGHT = 65535,
    CT4_MAX_RESOLUTION = 65535
};

/* ---- the CALS text header: sixteen records of 128 bytes, before the image data of a CALS
 * Type 1 file and the ODA document of a Type 2 file ---- */
enum { CALS_HEADER_SIZE = 2048 };

enum {
    FILE_INFO_NAME_CHARS = 20
};

/* Every pointer field takes 8 bytes, on 32-bit targets too (WebAssembly): there the pointer fills
 * the low half of its slot, little-endian, and a zero pad the high half, so the records keep one
 * layout everywhere. Records are cleared before use, which zeroes the pads. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#define CALS_POINTER_PAD(name) uint32_t name;
#else
#define CALS_POINTER_PAD(name)
#endif
/* ---- view perspective (BitmapDesc.viewPerspective, FileInfo.viewPerspective) ----
 * How the stored rows lie on the upright page, 1 to 8. The meaning names the side of the first
 * stored row, then that of its first pixel; rorient is the pair (pel path, line progression)
 * that a CALS header holds for it. TIFF's Orientation tag numbers left-top and right-bottom the
 * other way round: 5 and 7 are swapped.
 *
 *   view  meaning       rorient   stored rows                    TIFF Orientation
 *   1     top-left      000,270   run right, stacked downwards   1
 *   2     top-right     180,090   run left, stacked downwards    2
 *   3     bottom-right  180,270   run left, stacked upwards      3
 *   4     bottom-left   000,090   run right, stacked upwards     4
 *   5     right-bottom  090,090   run up, stacked leftwards      7
 *   6     right-top     270,270   run down, stacked leftwards    6
 *   7     left-top      270,090   run down, stacked rightwards   5
 *   8     left-bottom   090,270   run up, stacked rightwards     8
 *
 * An rorient pair that is none of the eight carries no orientation flag (host/fax.h) and reads as
 * view perspective 4. */

#pragma pack(push, 1)

/* A bitmap in host memory: height rows of bytesPerLine bytes, 1 bit per pixel, most significant
 * bit first, 1 = black. */
typedef struct BitmapDesc {
    int32_t width;
    int32_t height;
    uint32_t codecParam;
    int32_t viewPerspective;
    int32_t xResolution;
    /* the host's own fields */
    int32_t yResolution;
    uint32_t bytesPerLine; /* row stride, at least (width + 7) / 8 */
    uint8_t* bits;
    CALS_POINTER_PAD(bitsHigh)
} BitmapDesc;

typedef struct FileInfo {
    uint32_t formatCode;
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;
    uint64_t imageSize;
    char16_t compressionName[FILE_INFO_NAME_CHARS]; /* UTF-16, zero-terminated */
    int32_t viewPerspective;
    uint32_t zeroField;
    uint32_t xResolution;
    uint32_t yResolution;
} FileInfo;

typedef struct LoadRequest {
    const char* fileName; /* UTF-8 */
    CALS_POINTER_PAD(fileNameHigh)
    BitmapDesc* bitmap;
    CALS_POINTER_PAD(bitmapHigh)
    uint64_t codecValue1;
    uint64_t codecValue2;
    FileInfo* fileInfo;
    CALS_POINTER_PAD(fileInfoHigh)
} LoadRequest;

typedef struct SaveRequest {
    const char* fileName;
    CALS_POINTER_PAD(fileNameHigh)
    BitmapDesc* bitmap;
    CALS_POINTER_PAD(bitmapHigh)
    uint32_t bitsPerPixel;
    uint32_t formatCode;
    uint32_t saveParam;
    uint64_t codecValue1;
    uint64_t codecValue2;
} SaveRequest;

typedef struct InfoRequest {
    const char* fileName; /* the host's; never read by the filter */
    CALS_POINTER_PAD(fileNameHigh)
    int64_t fileHandle;
    FileInfo* fileInfo;
    CALS_POINTER_PAD(fileInfoHigh)
} InfoRequest;

#pragma pack(pop)

CALS_STATIC_ASSERT(sizeof(void*) == 8 || sizeof(void*) == 4, "a pointer fits its 8-byte slot");

CALS_STATIC_ASSERT(offsetof(BitmapDesc, width) == 0, "BitmapDesc.width");
CALS_STATIC_ASSERT(offsetof(BitmapDesc, height) == 4, "BitmapDesc.height");
CALS_STATIC_ASSERT(offsetof(BitmapDesc, codecParam) == 8, "BitmapDesc.codecParam");
CALS_STATIC_ASSERT(offsetof(BitmapDesc, viewPerspective) == 12, "BitmapDesc.viewPerspective");
CALS_STATIC_ASSERT(offsetof(BitmapDesc, xResolution) == 16, "BitmapDesc.xResolution");
CALS_STATIC_ASSERT(offsetof(BitmapDesc, yResolution) == 20, "BitmapDesc.yResolution");
CALS_STATIC_ASSERT(offsetof(BitmapDesc, bytesPerLine) == 24, "BitmapDesc.bytesPerLine");
CALS_STATIC_ASSERT(offsetof(BitmapDesc, bits) == 28, "BitmapDesc.bits");
CALS_STATIC_ASSERT(sizeof(BitmapDesc) == 36, "BitmapDesc size");

CALS_STATIC_ASSERT(offsetof(FileInfo, formatCode) == 0, "FileInfo.formatCode");
CALS_STATIC_ASSERT(offsetof(FileInfo, width) == 4, "FileInfo.width");
CALS_STATIC_ASSERT(offsetof(FileInfo, height) == 8, "FileInfo.height");
CALS_STATIC_ASSERT(offsetof(FileInfo, bitsPerPixel) == 12, "FileInfo.bitsPerPixel");
CALS_STATIC_ASSERT(offsetof(FileInfo, imageSize) == 16, "FileInfo.imageSize");
CALS_STATIC_ASSERT(offsetof(FileInfo, compressionName) == 24, "FileInfo.compressionName");
CALS_STATIC_ASSERT(offsetof(FileInfo, viewPerspective) == 64, "FileInfo.viewPerspective");
CALS_STATIC_ASSERT(offsetof(FileInfo, zeroField) == 68, "FileInfo.zeroField");
CALS_STATIC_ASSERT(offsetof(FileInfo, xResolution) == 72, "FileInfo.xResolution");
CALS_STATIC_ASSERT(offsetof(FileInfo, yResolution) == 76, "FileInfo.yResolution");
CALS_STATIC_ASSERT(sizeof(FileInfo) == 80, "FileInfo size");

CALS_STATIC_ASSERT(offsetof(LoadRequest, fileName) == 0, "LoadRequest.fileName");
CALS_STATIC_ASSERT(offsetof(LoadRequest, bitmap) == 8, "LoadRequest.bitmap");
CALS_STATIC_ASSERT(offsetof(LoadRequest, codecValue1) == 16, "LoadRequest.codecValue1");
CALS_STATIC_ASSERT(offsetof(LoadRequest, codecValue2) == 24, "LoadRequest.codecValue2");
CALS_STATIC_ASSERT(offsetof(LoadRequest, fileInfo) == 32, "LoadRequest.fileInfo");
CALS_STATIC_ASSERT(sizeof(LoadRequest) == 40, "LoadRequest size");

CALS_STATIC_ASSERT(offsetof(SaveRequest, fileName) == 0, "SaveRequest.fileName");
CALS_STATIC_ASSERT(offsetof(SaveRequest, bitmap) == 8, "SaveRequest.bitmap");
CALS_STATIC_ASSERT(offsetof(SaveRequest, bitsPerPixel) == 16, "SaveRequest.bitsPerPixel");
CALS_STATIC_ASSERT(offsetof(SaveRequest, formatCode) == 20, "SaveRequest.formatCode");
CALS_STATIC_ASSERT(offsetof(SaveRequest, saveParam) == 24, "SaveRequest.saveParam");
CALS_STATIC_ASSERT(offsetof(SaveRequest, codecValue1) == 28, "SaveRequest.codecValue1");
CALS_STATIC_ASSERT(offsetof(SaveRequest, codecValue2) == 36, "SaveRequest.codecValue2");
CALS_STATIC_ASSERT(sizeof(SaveRequest) == 44, "SaveRequest size");

CALS_STATIC_ASSERT(offsetof(InfoRequest, fileName) == 0, "InfoRequest.fileName");
CALS_STATIC_ASSERT(offsetof(InfoRequest, fileHandle) == 8, "InfoRequest.fileHandle");
CALS_STATIC_ASSERT(offsetof(InfoRequest, fileInfo) == 16, "InfoRequest.fileInfo");
CALS_STATIC_ASSERT(sizeof(InfoRequest) == 24, "InfoRequest size");

#ifdef __cplusplus
}
#endif

#endif /* CALSFILTER_HOST_RECORDS_H */
