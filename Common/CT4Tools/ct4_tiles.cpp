// SPDX-License-Identifier: MIT
// ct4_tiles.cpp - CT4 files: the tile index, the writer and the reader.
//
// The fax codec writes and reads the tiles themselves; this module turns the index (a number, a
// flag and a size per tile) into the codec's table of offsets and sizes, and back.
//
// File layout: the header (128 bytes), the index (4 bytes per tile from offset 128), the cell
// block (4 bytes per cell, reserved, never read), then the tile data from dataStart, one tile
// after the other in index order with no gaps.
#include "Common/CT4Tools/ct4.h"
#include "Common/CT4Tools/ct4_module.h"
#include "Common/byte_order.h"
#include "Common/codec_results.h"
#include "Common/file_writes.h"
#include "host/bitmap_geometry.h"
#include "host/fax.h"
#include "host/kernel.h"

namespace {

// One entry of the tile index.
enum Ct4IndexEntryOffset : uint32_t {
    CT4_ENTRY_AT_TILE_NUMBER = 0,  // 1: the entry's own position up to 252 tiles, else 0
    CT4_ENTRY_AT_TILE_FLAG = 1,    // 1: 128 when the codec flagged the tile, else 0
    CT4_ENTRY_AT_TILE_SIZE = 2,    // 2, LE: bytes of the tile's G4 data
};

constexpr uint8_t CT4_TILE_FLAG_SET = 128;

// Tile numbers are 8 bits wide: in files of more than 256 tiles they start again from 0, and the
// index walk moves an entry that lands on a taken slot by one such round.
constexpr uint32_t CT4_TILE_NUMBER_ROUND = 256;

constexpr uint32_t CT4_TILE_SIDE = TILE_SIDE;

// The cell block is reserved space; this writer fills it with zeros.
const uint8_t kCellBlock[CT4_CELL_ENTRY_SIZE * CT4_MAX_CELL_COUNT] = {};

uint16_t readEntrySize(const uint8_t entry[CT4_INDEX_ENTRY_SIZE]) {
    return readLittleEndian16(entry + CT4_ENTRY_AT_TILE_SIZE);
}

void fillIndexEntry(uint8_t entry[CT4_INDEX_ENTRY_SIZE], uint32_t position, uint32_t tileCount, uint32_t tileSize,
                    uint8_t tileFlag) {
    bool numbered = tileCount <= CT4_NUMBERED_TILES_MAX;
    entry[CT4_ENTRY_AT_TILE_NUMBER] = static_cast<uint8_t>(numbered ? position : 0);
    entry[CT4_ENTRY_AT_TILE_FLAG] = tileFlag != 0 ? CT4_TILE_FLAG_SET : 0;
    writeLittleEndian16(entry + CT4_ENTRY_AT_TILE_SIZE, static_cast<uint16_t>(tileSize));
}

// ---- writer ----

uint8_t paddingMask(uint32_t width) { return static_cast<uint8_t>(0xFFu >> (width % 8)); }

const uint8_t* rowAt(const BitmapDesc* bitmap, uint32_t y) {
    return bitmap->bits + static_cast<uint64_t>(y) * bitmap->bytesPerLine;
}

// True when a row holds black bits between the width and the next multiple of 8. Handed the
// widened width, the codec encodes those bits, so they must read white.
bool hasBlackPadding(const BitmapDesc* bitmap) {
    uint32_t width = static_cast<uint32_t>(bitmap->width);
    if (width % 8 == 0) return false;
    uint32_t lastByte = width / 8;
    uint8_t mask = paddingMask(width);
    for (uint32_t y = 0; y < static_cast<uint32_t>(bitmap->height); y++)
        if (rowAt(bitmap, y)[lastByte] & mask) return true;
    return false;
}

// Copies the rows into pixels, rowBytes to a row, with the padding bits cleared.
void copyWhitePadded(const BitmapDesc* bitmap, uint8_t* pixels, uint32_t rowBytes) {
    uint8_t mask = paddingMask(static_cast<uint32_t>(bitmap->width));
    for (uint32_t y = 0; y < static_cast<uint32_t>(bitmap->height); y++) {
        uint8_t* row = pixels + static_cast<uint64_t>(y) * rowBytes;
        kernMemCopy(row, rowAt(bitmap, y), rowBytes);
        row[rowBytes - 1] = static_cast<uint8_t>(row[rowBytes - 1] & ~mask);
    }
}

struct SaveArrays {
    uint32_t* tileSizes;  // the block of both arrays starts here
    uint8_t* tileFlags;
    uint8_t* whitePaddedPixels;  // the caller's pixels with white padding, only when needed
};

// Both tile arrays are carved from one cleared block: tileSizes also serves as the zero bytes that
// reserve the index. The white-padded copy of the pixels is made here too, when the caller's
// padding bits are not all white.
int32_t allocateSaveArrays(const BitmapDesc* bitmap, uint32_t tileCount, SaveArrays* arrays) {
    uint8_t* block = static_cast<uint8_t*>(
        kernAllocZeroed(tileCount, sizeof(uint32_t) + sizeof(uint8_t), __LINE__, CT4_MODULE));
    if (!block) return FLT_ERR_NO_MEMORY;
    arrays->tileSizes = reinterpret_cast<uint32_t*>(block);
    arrays->tileFlags = block + uint64_t{tileCount} * sizeof(uint32_t);
    if (hasBlackPadding(bitmap)) {
        uint32_t rowBytes = ct4SavedWidth(bitmap) / 8;
        arrays->whitePaddedPixels =
            static_cast<uint8_t*>(kernAlloc(static_cast<uint32_t>(bitmap->height), rowBytes, __LINE__, CT4_MODULE));
        if (!arrays->whitePaddedPixels) return FLT_ERR_NO_MEMORY;
        copyWhitePadded(bitmap, arrays->whitePaddedPixels, rowBytes);
    }
    return FLT_SUCCESS;
}

void freeSaveArrays(SaveArrays* arrays) {
    if (arrays->whitePaddedPixels) kernFree(arrays->whitePaddedPixels, __LINE__, CT4_MODULE);
    if (arrays->tileSizes) kernFree(arrays->tileSizes, __LINE__, CT4_MODULE);
}

// The bitmap as the codec sees it: the width widened to what the header holds, so that its tile
// grid is the reader's, and the extra columns white.
BitmapDesc codecBitmap(const BitmapDesc* bitmap, const SaveArrays* arrays) {
    BitmapDesc widened = *bitmap;
    widened.width = static_cast<int32_t>(ct4SavedWidth(bitmap));
    if (arrays->whitePaddedPixels) {
        widened.bits = arrays->whitePaddedPixels;
        widened.bytesPerLine = ct4SavedWidth(bitmap) / 8;
    }
    return widened;
}

// Everything after the header: the reserved index, the cell block, the tiles, then the index.
int32_t writeIndexAndTiles(const SaveRequest* saveRequest, int64_t handle, const Ct4Header* header,
                           uint32_t tileCount, SaveArrays* arrays) {
    uint32_t indexBytes = CT4_INDEX_ENTRY_SIZE * tileCount;
    int32_t result = writeAll(handle, arrays->tileSizes, indexBytes);
    if (result != FLT_SUCCESS) return result;
    uint32_t cellBytes = CT4_CELL_ENTRY_SIZE * ct4HeaderCellCount(header);
    result = writeAll(handle, kCellBlock, cellBytes);
    if (result != FLT_SUCCESS) return result;

    TileTable tileTable;
    kernMemSet(&tileTable, 0, sizeof tileTable);
    tileTable.tileWidth = CT4_TILE_SIDE;
    tileTable.tileHeight = CT4_TILE_SIDE;
    tileTable.tileSizes = arrays->tileSizes;
    BitmapDesc bitmap = codecBitmap(saveRequest->bitmap, arrays);
    result = faxSaveTiled(saveRequest, handle, &bitmap, &tileTable, arrays->tileFlags, 0, saveRequest->bitsPerPixel,
                          saveRequest->formatCode, saveRequest->saveParam, saveRequest->codecValue1,
                          saveRequest->codecValue2, 0, 0);
    if (!codecSaveSucceeded(result)) return result;
    return ct4WriteIndex(handle, tileCount, arrays->tileSizes, arrays->tileFlags);
}

// ---- reader ----

struct LoadArrays {
    uint32_t* tileOffsets;  // the block of the three arrays starts here
    uint32_t* tileSizes;
    uint8_t* tileFlags;
};

// The three arrays from one cleared block: one failure point, one free.
int32_t allocateLoadArrays(uint32_t tileCount, LoadArrays* arrays) {
    constexpr uint64_t kEntryBytes = 2 * sizeof(uint32_t) + sizeof(uint8_t);
    uint8_t* block = static_cast<uint8_t*>(kernAllocZeroed(tileCount, kEntryBytes, __LINE__, CT4_MODULE));
    if (!block) return FLT_ERR_NO_MEMORY;
    arrays->tileOffsets = reinterpret_cast<uint32_t*>(block);
    arrays->tileSizes = arrays->tileOffsets + tileCount;
    arrays->tileFlags = reinterpret_cast<uint8_t*>(arrays->tileSizes + tileCount);
    return FLT_SUCCESS;
}

void freeLoadArrays(LoadArrays* arrays) {
    if (arrays->tileOffsets) kernFree(arrays->tileOffsets, __LINE__, CT4_MODULE);
}

// The tile data of all entries, in index order, must lie inside the file: the codec is never sent
// to read past its end.
int32_t checkTileDataInFile(int64_t handle, uint64_t dataOffset, uint32_t tileDataBytes) {
    if (tileDataBytes == 0) return FLT_SUCCESS;
    int64_t fileEnd = kernSeek(handle, 0, KERN_SEEK_END);
    if (fileEnd < 0) return FLT_ERR_FILE_READ;
    uint64_t end = static_cast<uint64_t>(fileEnd);
    if (dataOffset > end || tileDataBytes > end - dataOffset) return FLT_ERR_FILE_READ;
    return FLT_SUCCESS;
}

int32_t placeAndDecode(const LoadRequest* loadRequest, int64_t handle, FaxHeader* faxHeader, uint32_t tileCount,
                       LoadArrays* arrays) {
    Ct4IndexWalk walk;
    int32_t result = ct4ReadIndex(handle, tileCount, arrays->tileOffsets, arrays->tileSizes, arrays->tileFlags, &walk);
    if (result != FLT_SUCCESS) return result;
    result = checkTileDataInFile(handle, faxHeader->dataOffset, walk.runningOffset);
    if (result != FLT_SUCCESS) return result;

    TileTable tileTable;
    kernMemSet(&tileTable, 0, sizeof tileTable);
    tileTable.tileWidth = CT4_TILE_SIDE;
    tileTable.tileHeight = CT4_TILE_SIDE;
    tileTable.tileOffsets = arrays->tileOffsets;
    tileTable.tileSizes = arrays->tileSizes;
    tileTable.tileCount = tileCount;
    BitmapDesc* bitmap = loadRequest->bitmap;
    result = faxLoadTiled(loadRequest, handle, faxHeader, &tileTable, loadRequest->fileInfo, bitmap,
                          loadRequest->codecValue1, bitmap->codecParam, loadRequest->codecValue2, arrays->tileFlags);
    return tiledLoadResult(result);
}

}  // namespace

// ---- the tile index ----

void ct4StartIndexWalk(Ct4IndexWalk* walk, uint32_t tileCount, uint32_t* tileOffsets, uint32_t* tileSizes,
                       uint8_t* tileFlags) {
    kernMemSet(walk, 0, sizeof *walk);
    walk->tileCount = tileCount;
    walk->tileOffsets = tileOffsets;
    walk->tileSizes = tileSizes;
    walk->tileFlags = tileFlags;
    walk->sequential = true;
    kernMemSet(tileOffsets, 0, static_cast<uint64_t>(tileCount) * sizeof *tileOffsets);
    kernMemSet(tileSizes, 0, static_cast<uint64_t>(tileCount) * sizeof *tileSizes);
    kernMemSet(tileFlags, 0, tileCount);
}

// Entry i takes slot i while the entries are numbered 0 (sequential mode), else the slot of its
// number. A slot already holding data (offset not 0, or the first entry's slot) passes the entry
// on, once, to the slot 256 further when that one is free; otherwise the entry overwrites it.
int32_t ct4PlaceIndexEntry(Ct4IndexWalk* walk, uint32_t entryIndex, const uint8_t entry[CT4_INDEX_ENTRY_SIZE]) {
    uint32_t tileNumber = entry[CT4_ENTRY_AT_TILE_NUMBER];
    if (tileNumber >= walk->tileCount || entryIndex >= walk->tileCount) return FLT_ERR_FILE_READ;
    if (tileNumber != 0) walk->sequential = false;
    uint32_t slot = walk->sequential ? entryIndex : tileNumber;
    if (entryIndex == 0) walk->firstSlot = slot;
    bool taken = walk->tileOffsets[slot] != 0 || (slot == walk->firstSlot && entryIndex != 0);
    uint32_t nextRound = slot + CT4_TILE_NUMBER_ROUND;
    if (taken && nextRound < walk->tileCount && walk->tileOffsets[nextRound] == 0) slot = nextRound;

    uint16_t tileSize = readEntrySize(entry);
    walk->tileOffsets[slot] = walk->runningOffset;
    walk->tileSizes[slot] = tileSize;
    walk->tileFlags[slot] = entry[CT4_ENTRY_AT_TILE_FLAG] == CT4_TILE_FLAG_SET ? 1 : 0;
    walk->runningOffset += tileSize;
    return FLT_SUCCESS;
}

int32_t ct4WalkIndex(int64_t handle, Ct4IndexWalk* walk) {
    uint8_t entry[CT4_INDEX_ENTRY_SIZE] = {};
    for (uint32_t i = 0; i < walk->tileCount; i++) {
        if (kernRead(handle, entry, CT4_INDEX_ENTRY_SIZE) != CT4_INDEX_ENTRY_SIZE) return FLT_ERR_FILE_READ;
        int32_t result = ct4PlaceIndexEntry(walk, i, entry);
        if (result != FLT_SUCCESS) return result;
    }
    return FLT_SUCCESS;
}

int32_t ct4ReadIndex(int64_t handle, uint32_t tileCount, uint32_t* tileOffsets, uint32_t* tileSizes,
                     uint8_t* tileFlags, Ct4IndexWalk* walk) {
    ct4StartIndexWalk(walk, tileCount, tileOffsets, tileSizes, tileFlags);
    if (kernSeek(handle, CT4_HEADER_SIZE, KERN_SEEK_SET) != CT4_HEADER_SIZE) return FLT_ERR_FILE_READ;
    return ct4WalkIndex(handle, walk);
}

int32_t ct4WriteIndex(int64_t handle, uint32_t tileCount, const uint32_t* tileSizes, const uint8_t* tileFlags) {
    // A size cut to 16 bits would shift every later tile for the reader: refuse before writing.
    for (uint32_t p = 0; p < tileCount; p++)
        if (tileSizes[p] > CT4_MAX_TILE_SIZE) return FLT_ERR_INVALID_PARAMETER;
    if (kernSeek(handle, CT4_HEADER_SIZE, KERN_SEEK_SET) != CT4_HEADER_SIZE) return FLT_ERR_FILE_WRITE;
    uint8_t entry[CT4_INDEX_ENTRY_SIZE];
    for (uint32_t p = 0; p < tileCount; p++) {
        fillIndexEntry(entry, p, tileCount, tileSizes[p], tileFlags[p]);
        int32_t result = writeAll(handle, entry, CT4_INDEX_ENTRY_SIZE);
        if (result != FLT_SUCCESS) return result;
    }
    return FLT_SUCCESS;
}

void ct4FillFaxHeader(const Ct4Header* header, FaxHeader* faxHeader) {
    uint32_t width = ct4HeaderWidth(header);
    uint32_t height = ct4HeaderHeight(header);
    uint32_t tileCount = ct4TileCount(width, height);
    uint32_t resolution = ct4HeaderResolution(header);
    kernMemSet(faxHeader, 0, sizeof *faxHeader);
    faxHeader->codecFormat = FMT_FAX_G4;
    faxHeader->width = static_cast<int32_t>(width);
    faxHeader->height = static_cast<int32_t>(height);
    faxHeader->bitsPerPixel = 1;
    faxHeader->xResolution = resolution;
    faxHeader->yResolution = resolution;
    // Without cells the tile data follow the index, whatever dataStart holds.
    faxHeader->dataOffset = ct4HeaderCellCount(header) == 0
                                ? CT4_HEADER_SIZE + static_cast<uint64_t>(CT4_INDEX_ENTRY_SIZE) * tileCount
                                : ct4HeaderDataStart(header);
    // A file without the mark is handed to the codec as pel path 90, line progression 270.
    faxHeader->orientationFlags = ct4HeaderHasOrientationMark(header) ? RORIENT_000_270 : RORIENT_090_270;
}

// ---- the handlers ----

int32_t ct4Save(const SaveRequest* saveRequest, int64_t handle) {
    const BitmapDesc* bitmap = saveRequest->bitmap;
    // The pixels must be there for the codec and, when the width is widened, for the look at the
    // padding bits.
    if (!ct4BitmapFits(bitmap) || !bitmapIsUsable(bitmap)) return FLT_ERR_INVALID_PARAMETER;
    Ct4Header header;
    int32_t result = ct4WriteHeader(handle, saveRequest, &header);
    if (result < FLT_SUCCESS) return result;
    uint32_t tileCount = ct4TileCount(ct4SavedWidth(bitmap), static_cast<uint32_t>(bitmap->height));
    SaveArrays arrays = {};
    result = allocateSaveArrays(bitmap, tileCount, &arrays);
    if (result == FLT_SUCCESS) result = writeIndexAndTiles(saveRequest, handle, &header, tileCount, &arrays);
    freeSaveArrays(&arrays);
    return result;
}

int32_t ct4Load(const LoadRequest* loadRequest, const Ct4Header* header, int64_t handle) {
    FaxHeader faxHeader;
    ct4FillFaxHeader(header, &faxHeader);
    uint32_t tileCount = ct4TileCount(ct4HeaderWidth(header), ct4HeaderHeight(header));
    LoadArrays arrays = {};
    int32_t result = allocateLoadArrays(tileCount, &arrays);
    if (result == FLT_SUCCESS) result = placeAndDecode(loadRequest, handle, &faxHeader, tileCount, &arrays);
    freeLoadArrays(&arrays);
    return result;
}
