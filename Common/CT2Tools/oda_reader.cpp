// SPDX-License-Identifier: MIT
// oda_reader.cpp - CALS Type 2 reader: finds the tiles in the ODA document and hands their places
// to the codec.
//
// The document is never decoded whole. The reader moves through it (oda_walk.h) with reads of
// fixed size, tests of single tag bytes and searches for fixed patterns in small windows:
//
//   with a text header   seek to 2048, step over the document profile and the layout objects,
//                        read a window at the content portion and walk it to the tile-type list
//                        (landmark walk) or, after a short-form profile, step over the whole set
//                        of content portion attributes (compact walk);
//   bare document        start where the probe (oda_probe.cpp) found the landmark's end;
//   then                 step over the tile-type list, find the tile sequence past any
//                        end-of-contents markers, and read the head of every tile.
#include "Common/CT2Tools/oda.h"

#include "Common/CT2Tools/ct2_module.h"
#include "Common/CT2Tools/oda_walk.h"
#include "Common/codec_results.h"
#include "host/fax.h"

using namespace odawalk;

namespace {

// The document profile after a text header. Its length form chooses the walk that follows.
int32_t stepOverDocumentProfile(DocumentCursor* cursor, bool* shortFormProfile) {
    int32_t result = seekTo(cursor, CALS_HEADER_SIZE);
    if (result != FLT_SUCCESS) return result;
    int64_t start = cursor->position;
    uint8_t headBytes[kElementHeadRead];
    result = readExactly(cursor, headBytes, sizeof headBytes);
    if (result != FLT_SUCCESS) return result;
    ElementHead head{};
    result = parseElementHead(headBytes, sizeof headBytes, false, &head);
    if (result != FLT_SUCCESS) return result;
    *shortFormProfile = headBytes[1] < 0x80;
    return seekTo(cursor, start + static_cast<int64_t>(elementSize(head)));
}

// The window at the content portion after a text header; it must start with the content
// portion's tag.
int32_t readContentWindow(DocumentCursor* cursor, uint8_t* window, uint32_t* count) {
    int32_t result = readWindow(cursor, window, kContentWindowSize, 1, count);
    if (result != FLT_SUCCESS) return result;
    return window[0] == kTagContentPortion ? FLT_SUCCESS : FLT_ERR_FILE_FORMAT;
}

// Landmark walk: the tile-type list follows the landmark. When it is not found the reader stays at
// the window's end.
int32_t walkToLandmark(DocumentCursor* cursor) {
    int64_t windowStart = cursor->position;
    uint8_t window[kContentWindowSize];
    uint32_t count = 0;
    int32_t result = readContentWindow(cursor, window, &count);
    if (result != FLT_SUCCESS) return result;
    LandmarkScan rules{0, false, nullptr};
    return scanToLandmark(cursor, windowStart, window, count, rules);
}

// Compact walk: step over the content portion's header and the whole set of its attributes,
// which holds the tile-type list; the tile sequence follows.
int32_t walkCompact(DocumentCursor* cursor) {
    int64_t windowStart = cursor->position;
    uint8_t window[kContentWindowSize];
    uint32_t count = 0;
    int32_t result = readContentWindow(cursor, window, &count);
    if (result != FLT_SUCCESS) return result;
    ElementHead portion{};
    result = parseElementHead(window, count, true, &portion);
    if (result != FLT_SUCCESS) return result;
    uint32_t setStart = portion.headerSize;
    if (setStart >= count) return FLT_ERR_FILE_READ;
    if (window[setStart] != kTagAttributeSet) return FLT_ERR_FILE_FORMAT;
    ElementHead set{};
    result = parseElementHead(window + setStart, count - setStart, false, &set);
    if (result != FLT_SUCCESS) return result;
    if (!portion.indefinite && elementSize(set) > portion.length) return FLT_ERR_FILE_FORMAT;
    return seekTo(cursor, windowStart + setStart + static_cast<int64_t>(elementSize(set)));
}

// Places the content of the tile sequence whose head starts at headStart (an indefinite sequence
// runs to the end of the file) and moves to its first tile.
int32_t enterTileSequence(DocumentCursor* cursor, int64_t headStart, const ElementHead& head, TileSequence* sequence) {
    sequence->contentStart = headStart + head.headerSize;
    sequence->contentEnd = head.indefinite ? cursor->fileEnd : sequence->contentStart + head.length;
    if (sequence->contentEnd > cursor->fileEnd) return FLT_ERR_FILE_READ;
    return seekTo(cursor, sequence->contentStart);
}

// The tile sequence right after the compact walk.
int32_t enterTileSequenceAfterCompactWalk(DocumentCursor* cursor, TileSequence* sequence) {
    int64_t start = cursor->position;
    uint8_t headBytes[ODA_TILE_SEQUENCE_HEAD_SIZE];
    uint32_t count = 0;
    int32_t result = readWindow(cursor, headBytes, sizeof headBytes, 2, &count);
    if (result != FLT_SUCCESS) return result;
    if (headBytes[0] != kTagSequence) return FLT_ERR_FILE_FORMAT;
    ElementHead head{};
    result = parseTileSequenceHead(headBytes, count, &head);
    if (result != FLT_SUCCESS) return result;
    return enterTileSequence(cursor, start, head, sequence);
}

// ---- the tile-type list and the tile sequence ----

// Three bytes per tile, in short, long or indefinite form; a length that disagrees with the tile
// count is a malformed document.
int32_t stepOverTileTypeList(DocumentCursor* cursor, uint32_t tileCount) {
    uint32_t listLength = ODA_TILE_TYPE_SIZE * tileCount;
    uint8_t headBytes[2];
    int32_t result = readExactly(cursor, headBytes, sizeof headBytes);
    if (result != FLT_SUCCESS) return result;
    uint8_t form = headBytes[1];
    if (form == kIndefiniteLength) {
        result = skipForward(cursor, listLength);
        if (result != FLT_SUCCESS) return result;
        uint8_t marker[2];
        result = readExactly(cursor, marker, sizeof marker);
        if (result != FLT_SUCCESS) return result;
        return marker[0] == 0 && marker[1] == 0 ? FLT_SUCCESS : FLT_ERR_FILE_FORMAT;
    }
    if (form > kIndefiniteLength) {
        uint32_t lengthBytes = form & 0x7F;
        if (lengthBytes > 4) return FLT_ERR_FILE_FORMAT;
        uint8_t length[4];
        result = readExactly(cursor, length, lengthBytes);
        if (result != FLT_SUCCESS) return result;
        if (readBigEndian(length, lengthBytes) != listLength) return FLT_ERR_FILE_FORMAT;
        return skipForward(cursor, listLength);
    }
    if (form != listLength) return FLT_ERR_FILE_FORMAT;
    return skipForward(cursor, listLength);
}

// The tile sequence, tagged SEQUENCE or constructed OCTET STRING, after any end-of-contents
// markers of the elements that held the tile-type list.
int32_t findTileSequence(DocumentCursor* cursor, TileSequence* sequence) {
    int64_t windowStart = cursor->position;
    uint8_t window[kSequenceWindowSize];
    uint32_t count = 0;
    int32_t result = readWindow(cursor, window, sizeof window, 1, &count);
    if (result != FLT_SUCCESS) return result;
    uint32_t q = 0;
    while (q < count && window[q] == 0x00) q++;
    if (q == count) return FLT_ERR_FILE_FORMAT;
    if (window[q] != kTagSequence && window[q] != kTagConstructedOctetString) return FLT_ERR_FILE_FORMAT;
    ElementHead head{};
    result = parseTileSequenceHead(window + q, count - q, &head);
    if (result != FLT_SUCCESS) return result;
    return enterTileSequence(cursor, windowStart + q, head, sequence);
}

// One OCTET STRING per tile, in tile order: its head gives the data's place and size, and the
// reader seeks past the data without reading it.
int32_t readTileHeads(DocumentCursor* cursor, const TileSequence& sequence, uint64_t dataOffset, TileTable* table) {
    for (uint32_t j = 0; j < table->tileCount; j++) {
        int64_t start = cursor->position;
        uint8_t headBytes[kElementHeadRead];
        uint32_t count = 0;
        int32_t result = readWindow(cursor, headBytes, sizeof headBytes, 2, &count);
        if (result != FLT_SUCCESS) return result;
        if (headBytes[0] != kTagOctetString) return FLT_ERR_FILE_FORMAT;
        ElementHead head{};
        result = parseElementHead(headBytes, count, false, &head);
        if (result != FLT_SUCCESS) return result;
        uint64_t size = elementSize(head);
        if (size > static_cast<uint64_t>(cursor->fileEnd - start)) return FLT_ERR_FILE_READ;
        if (start > sequence.contentEnd || size > static_cast<uint64_t>(sequence.contentEnd - start))
            return FLT_ERR_FILE_FORMAT;
        uint64_t offset = static_cast<uint64_t>(start) - dataOffset + head.headerSize;
        if (offset + head.length > UINT32_MAX) return FLT_ERR_FILE_FORMAT;
        table->tileOffsets[j] = static_cast<uint32_t>(offset);
        table->tileSizes[j] = head.length;
        result = seekTo(cursor, start + static_cast<int64_t>(size));
        if (result != FLT_SUCCESS) return result;
    }
    return FLT_SUCCESS;
}

// From wherever the mode starts to the tile sequence's contents.
int32_t walkToTileSequence(DocumentCursor* cursor, int32_t mode, uint32_t tileCount, TileSequence* sequence) {
    if (mode == CALS_KIND_TYPE2) {
        bool shortFormProfile = false;
        int32_t result = stepOverDocumentProfile(cursor, &shortFormProfile);
        if (result == FLT_SUCCESS) result = stepOverLayoutObjects(cursor, nullptr, nullptr);
        if (result != FLT_SUCCESS) return result;
        if (shortFormProfile) {
            result = walkCompact(cursor);
            if (result != FLT_SUCCESS) return result;
            return enterTileSequenceAfterCompactWalk(cursor, sequence);
        }
        result = walkToLandmark(cursor);
        if (result != FLT_SUCCESS) return result;
    }
    // A bare document's reader starts where its probe found the landmark's end.
    int32_t result = stepOverTileTypeList(cursor, tileCount);
    if (result != FLT_SUCCESS) return result;
    return findTileSequence(cursor, sequence);
}

}  // namespace

int32_t odaFindTiles(int64_t handle, int32_t mode, FaxHeader* faxHeader, TileTable* tileTable) {
    if (mode != CALS_KIND_TYPE2 && mode != CALS_KIND_ODA_ONLY) return FLT_ERR_INVALID_PARAMETER;
    DocumentCursor cursor{};
    int32_t result = openCursor(handle, &cursor);
    if (result != FLT_SUCCESS) return result;
    TileSequence sequence{};
    result = walkToTileSequence(&cursor, mode, tileTable->tileCount, &sequence);
    if (result != FLT_SUCCESS) return result;
    if (cursor.position > static_cast<int64_t>(UINT32_MAX)) return FLT_ERR_FILE_FORMAT;
    faxHeader->dataOffset = static_cast<uint64_t>(cursor.position);
    return readTileHeads(&cursor, sequence, faxHeader->dataOffset, tileTable);
}

int32_t calsLoadType2(const LoadRequest* loadRequest, FaxHeader* faxHeader, int64_t handle, int32_t mode) {
    if (mode != CALS_KIND_TYPE2 && mode != CALS_KIND_ODA_ONLY) return FLT_ERR_INVALID_PARAMETER;
    uint64_t tileCount = odaTileCount(faxHeader->width, faxHeader->height);
    if (tileCount == 0 || tileCount > ODA_MAX_TILES) return FLT_ERR_FILE_FORMAT;

    TileTable table{};
    table.tileWidth = TILE_SIDE;
    table.tileHeight = TILE_SIDE;
    table.tileCount = static_cast<uint32_t>(tileCount);
    // Both arrays from one block: one failure point, one free.
    uint32_t* arrays = static_cast<uint32_t*>(kernAlloc(tileCount, 2 * sizeof(uint32_t), __LINE__, CT2_MODULE));
    if (!arrays) return FLT_ERR_NO_MEMORY;
    table.tileOffsets = arrays;
    table.tileSizes = arrays + tileCount;

    int32_t result = odaFindTiles(handle, mode, faxHeader, &table);
    if (result == FLT_SUCCESS) {
        faxHeader->codecFormat = FMT_FAX_G4;
        BitmapDesc* bitmap = loadRequest->bitmap;
        int32_t codecResult = faxLoadTiled(loadRequest, handle, faxHeader, &table, loadRequest->fileInfo, bitmap,
                                           loadRequest->codecValue1, bitmap->codecParam, loadRequest->codecValue2,
                                           nullptr);
        result = tiledLoadResult(codecResult);
    }

    kernFree(arrays, __LINE__, CT2_MODULE);
    return result;
}
