/*
 * records.h - the records exchanged between the imaging host, the filter and the fax codec.
 *
 * Every record is packed (no alignment gaps), little-endian in memory, with 64-bit pointers.
 * The layout is fixed: outside clients build against it, so every offset and size is asserted
 * below. Usable from C (C11) and C++.
 */
#ifndef CALSFILTER_RECORDS_H
#define CALSFILTER_RECORDS_H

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

/* ---- kind reported by the CALS header probe, and mode of the header writer ---- */
enum {
    CALS_KIND_TYPE2 = 0,    /* text header with rtype 2, ODA document follows */
    CALS_KIND_ODA_ONLY = 1, /* bare ODA document, no text header */
    CALS_KIND_TYPE1 = 2     /* text header with rtype 1, untiled G4 image follows */
};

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
    FILE_INFO_NAME_CHARS = 20,
    TILE_SIDE = 512
};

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
    BitmapDesc* bitmap;
    uint64_t codecValue1;
    uint64_t codecValue2;
    FileInfo* fileInfo;
} LoadRequest;

typedef struct SaveRequest {
    const char* fileName;
    BitmapDesc* bitmap;
    uint32_t bitsPerPixel;
    uint32_t formatCode;
    uint32_t saveParam;
    uint64_t codecValue1;
    uint64_t codecValue2;
} SaveRequest;

typedef struct InfoRequest {
    const char* fileName; /* the host's; never read by the filter */
    int64_t fileHandle;
    FileInfo* fileInfo;
} InfoRequest;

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
    uint32_t* tileSizes;
    uint32_t tileCount;
} TileTable;

#pragma pack(pop)

CALS_STATIC_ASSERT(sizeof(void*) == 8, "records hold 64-bit pointers");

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

#ifdef __cplusplus
}
#endif

#endif /* CALSFILTER_RECORDS_H */
