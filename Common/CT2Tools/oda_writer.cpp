// SPDX-License-Identifier: MIT
// oda_writer.cpp - CALS Type 2 writer: the ODA document around the codec's tiles.
//
// The file is written once from the front: the text header, the ODA preamble, the content portion
// attributes, the tile-type list and the tile sequence header; then the codec writes the tiles,
// leaving a 6-byte gap in front of each. The lengths that depend on the compressed sizes (each
// tile's, the tile sequence's and the content portion's) are written as zeros first and
// back-patched once the codec is done.
//
// Positions and lengths in the document are 32-bit; a file that would not fit them is refused
// before a wrong length is written.
#include "Common/CT2Tools/oda.h"

#include "Common/CT2Tools/cals_header.h"
#include "Common/CT2Tools/ct2_module.h"
#include "Common/byte_order.h"
#include "Common/codec_results.h"
#include "Common/file_writes.h"
#include "host/fax.h"
#include "host/kernel.h"

namespace {

constexpr uint32_t kTileGap = ODA_TILE_HEAD_SIZE;

// 30 84 and the tile sequence length; 04 84 and a tile's length.
constexpr uint8_t kTileSequenceTag = 0x30;
constexpr uint8_t kTileTag = 0x04;
constexpr uint8_t kFourLengthBytes = 0x84;

// Largest position the document's fields can name.
constexpr int64_t kMaxPosition = INT32_MAX;

// The current position, refused when it lies beyond what a 32-bit field can hold.
int32_t currentPosition(int64_t handle, int64_t* position) {
    int64_t at = kernSeek(handle, 0, KERN_SEEK_CUR);
    if (at < 0 || at > kMaxPosition) return FLT_ERR_FILE_WRITE;
    *position = at;
    return FLT_SUCCESS;
}

// The tile count of a bitmap that a document can describe: at least one tile, at most what the
// reader's 16-bit count holds.
int32_t documentTileCount(const BitmapDesc* bitmap, uint32_t* tileCount) {
    uint64_t count = odaTileCount(bitmap->width, bitmap->height);
    if (count == 0 || count > ODA_MAX_TILES) return FLT_ERR_INVALID_PARAMETER;
    *tileCount = static_cast<uint32_t>(count);
    return FLT_SUCCESS;
}

// Writes a 6-byte element header: tag, 0x84 and the length in four bytes.
int32_t writeLongHeader(int64_t handle, uint8_t tag, uint32_t length) {
    uint8_t head[ODA_TILE_HEAD_SIZE] = {tag, kFourLengthBytes};
    writeBigEndian32(head + 2, length);
    return writeAll(handle, head, sizeof head);
}

// A back-patch writes only where it was meant to: a seek that fails or lands elsewhere is a failed
// write, never a header written over the wrong bytes.
int32_t seekForPatch(int64_t handle, int64_t position) {
    return kernSeek(handle, position, KERN_SEEK_SET) == position ? FLT_SUCCESS : FLT_ERR_FILE_WRITE;
}

// Seeks to position and writes a 6-byte element header there.
int32_t patchLongHeader(int64_t handle, int64_t position, uint8_t tag, uint32_t length) {
    int32_t result = seekForPatch(handle, position);
    if (result != FLT_SUCCESS) return result;
    return writeLongHeader(handle, tag, length);
}

int32_t writePreamble(int64_t handle, const BitmapDesc* bitmap) {
    uint8_t preamble[ODA_PREAMBLE_SIZE];
    kernMemCopy(preamble, ODA_PREAMBLE, sizeof preamble);
    uint32_t width = static_cast<uint32_t>(bitmap->width);
    uint32_t height = static_cast<uint32_t>(bitmap->height);
    writeBigEndian32(preamble + ODA_PROFILE_WIDTH_OFFSET, width);
    writeBigEndian32(preamble + ODA_PAGE_WIDTH_OFFSET, width);
    writeBigEndian32(preamble + ODA_PROFILE_HEIGHT_OFFSET, height);
    writeBigEndian32(preamble + ODA_PAGE_HEIGHT_OFFSET, height);
    preamble[ODA_PROFILE_RESOLUTION_OFFSET] = odaResolutionCode(bitmap->xResolution);
    return writeAll(handle, preamble, sizeof preamble);
}

int32_t writeContentAttributes(int64_t handle, const BitmapDesc* bitmap, uint32_t tileCount) {
    uint8_t attributes[ODA_CONTENT_ATTRIBUTES_SIZE];
    kernMemCopy(attributes, ODA_CONTENT_ATTRIBUTES, sizeof attributes);
    uint32_t listLength = ODA_TILE_TYPE_SIZE * tileCount;  // at most 3 x 65535: no wrap
    writeBigEndian32(attributes + (ODA_ATTRIBUTES_LENGTH_OFFSET - ODA_PREAMBLE_SIZE),
                     listLength + ODA_ATTRIBUTES_FIXED_LENGTH);
    writeBigEndian32(attributes + (ODA_CODING_LENGTH_OFFSET - ODA_PREAMBLE_SIZE),
                     listLength + ODA_CODING_FIXED_LENGTH);
    writeBigEndian32(attributes + (ODA_CODING_WIDTH_OFFSET - ODA_PREAMBLE_SIZE), static_cast<uint32_t>(bitmap->width));
    writeBigEndian32(attributes + (ODA_CODING_HEIGHT_OFFSET - ODA_PREAMBLE_SIZE),
                     static_cast<uint32_t>(bitmap->height));
    writeBigEndian32(attributes + (ODA_TILE_TYPES_LENGTH_OFFSET - ODA_PREAMBLE_SIZE), listLength);
    return writeAll(handle, attributes, sizeof attributes);
}

// n copies of the tile type, for the list to go out in one write.
void fillTileTypeList(uint8_t* list, uint32_t tileCount) {
    for (uint32_t i = 0; i < tileCount; i++) kernMemCopy(list + i * ODA_TILE_TYPE_SIZE, ODA_TILE_TYPE, ODA_TILE_TYPE_SIZE);
}

// What the document needs of the codec: tile after tile in order, each behind its own gap, the
// first gap at the tile area start and the last tile ending at the tile area end. Offsets and
// sizes are summed in 64 bits so that no value the codec reports can wrap.
int32_t checkTilesContiguous(const TileTable* table, uint32_t tileCount, int64_t tileAreaStart, int64_t tileAreaEnd) {
    int64_t expectedGap = tileAreaStart;
    for (uint32_t i = 0; i < tileCount; i++) {
        if (static_cast<int64_t>(table->tileOffsets[i]) != expectedGap + kTileGap) return FLT_ERR_FILE_WRITE;
        expectedGap = static_cast<int64_t>(table->tileOffsets[i]) + table->tileSizes[i];
    }
    return expectedGap == tileAreaEnd ? FLT_SUCCESS : FLT_ERR_FILE_WRITE;
}

// Fills in every tile's header, then the content portion's and the tile sequence's lengths.
int32_t patchLengths(int64_t handle, const TileTable* table, uint32_t tileCount, int64_t preambleEnd,
                     int64_t tileAreaStart, int64_t tileAreaEnd) {
    for (uint32_t i = 0; i < tileCount; i++) {
        int32_t result =
            patchLongHeader(handle, static_cast<int64_t>(table->tileOffsets[i]) - kTileGap, kTileTag, table->tileSizes[i]);
        if (result != FLT_SUCCESS) return result;
    }
    // The content portion's length fills the last four bytes of the preamble.
    uint8_t length[4];
    writeBigEndian32(length, static_cast<uint32_t>(tileAreaEnd - preambleEnd));
    int32_t result = seekForPatch(handle, preambleEnd - 4);
    if (result == FLT_SUCCESS) result = writeAll(handle, length, sizeof length);
    if (result != FLT_SUCCESS) return result;
    return patchLongHeader(handle, tileAreaStart - ODA_TILE_SEQUENCE_HEAD_SIZE, kTileSequenceTag,
                           static_cast<uint32_t>(tileAreaEnd - tileAreaStart));
}

}  // namespace

int32_t odaWriteDocumentStart(int64_t handle, const BitmapDesc* bitmap, int32_t* preambleEnd) {
    uint32_t tileCount = 0;
    int32_t result = documentTileCount(bitmap, &tileCount);
    if (result != FLT_SUCCESS) return result;
    result = writePreamble(handle, bitmap);
    if (result != FLT_SUCCESS) return result;
    int64_t position = 0;
    result = currentPosition(handle, &position);
    if (result != FLT_SUCCESS) return result;
    if (preambleEnd) *preambleEnd = static_cast<int32_t>(position);
    uint32_t listLength = ODA_TILE_TYPE_SIZE * tileCount;
    uint8_t* list = static_cast<uint8_t*>(kernAlloc(listLength, 1, __LINE__, CT2_MODULE));
    if (!list) return FLT_ERR_NO_MEMORY;
    fillTileTypeList(list, tileCount);
    result = writeContentAttributes(handle, bitmap, tileCount);
    if (result == FLT_SUCCESS) result = writeAll(handle, list, listLength);
    kernFree(list, __LINE__, CT2_MODULE);
    return result;
}

int32_t calsWriteHeader(int64_t handle, const SaveRequest* saveRequest, int32_t* preambleEnd, int32_t mode) {
    int32_t result = calsWriteTextHeader(handle, saveRequest->bitmap, mode);
    if (result != FLT_SUCCESS || mode != CALS_KIND_TYPE2) return result;
    return odaWriteDocumentStart(handle, saveRequest->bitmap, preambleEnd);
}

int32_t calsSaveType2(const SaveRequest* saveRequest, int64_t handle) {
    BitmapDesc* bitmap = saveRequest->bitmap;
    int32_t viewPerspective = bitmap->viewPerspective;
    // Refused before the first byte is written.
    uint32_t tileCount = 0;
    int32_t result = documentTileCount(bitmap, &tileCount);
    if (result != FLT_SUCCESS) return result;

    int32_t preambleEnd = -1;
    result = calsWriteHeader(handle, saveRequest, &preambleEnd, CALS_KIND_TYPE2);
    if (result < FLT_SUCCESS) return result;

    TileTable table{};
    table.tileWidth = TILE_SIDE;
    table.tileHeight = TILE_SIDE;
    table.tileCount = tileCount;
    // Both arrays from one block: one failure point, one free.
    uint32_t* arrays = static_cast<uint32_t*>(kernAlloc(tileCount, 2 * sizeof(uint32_t), __LINE__, CT2_MODULE));
    if (!arrays) return FLT_ERR_NO_MEMORY;
    table.tileSizes = arrays;
    table.tileOffsets = arrays + tileCount;

    int64_t tileAreaStart = 0;
    int64_t tileAreaEnd = 0;
    result = writeLongHeader(handle, kTileSequenceTag, 0);
    if (result == FLT_SUCCESS) result = currentPosition(handle, &tileAreaStart);
    // The header writer must have left the attributes and the list between the preamble and here.
    if (result == FLT_SUCCESS &&
        tileAreaStart - preambleEnd != static_cast<int64_t>(ODA_CONTENT_ATTRIBUTES_SIZE) +
                                           ODA_TILE_TYPE_SIZE * tileCount + ODA_TILE_SEQUENCE_HEAD_SIZE)
        result = FLT_ERR_FILE_WRITE;
    if (result == FLT_SUCCESS) {
        // The text header carries the bitmap's own orientation; the codec always sees the first.
        bitmap->viewPerspective = 1;
        int32_t codecResult = faxSaveTiled(saveRequest, handle, bitmap, &table, nullptr, kTileGap,
                                           saveRequest->bitsPerPixel, saveRequest->formatCode, saveRequest->saveParam,
                                           saveRequest->codecValue1, saveRequest->codecValue2, 0, 0);
        bitmap->viewPerspective = viewPerspective;
        if (!codecSaveSucceeded(codecResult)) result = codecResult;
    }
    if (result == FLT_SUCCESS) result = currentPosition(handle, &tileAreaEnd);
    if (result == FLT_SUCCESS) result = checkTilesContiguous(&table, tileCount, tileAreaStart, tileAreaEnd);
    if (result == FLT_SUCCESS) result = patchLengths(handle, &table, tileCount, preambleEnd, tileAreaStart, tileAreaEnd);

    kernFree(arrays, __LINE__, CT2_MODULE);
    return result;
}
