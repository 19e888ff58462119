/* SPDX-License-Identifier: MIT */
// oda_walk.h - moving through an ODA document without decoding it whole: a cursor that keeps
// the handle's position, element heads in the length forms the document uses, the layout objects
// and the landmark. Shared by the bare document's probe (oda_probe.cpp) and the tile reader
// (oda_reader.cpp).
//
// Every length taken from the document is checked before it moves the reader: past the end of
// the file is FLT_ERR_FILE_READ (the file is cut short), past the end of the element that holds
// it is FLT_ERR_FILE_FORMAT. Windows are scanned only as far as they were read; a document shorter
// than a window (a small image) is read from what is there.
#pragma once

#include <cstdint>

#include "Common/CT2Tools/oda.h"
#include "Common/byte_order.h"
#include "host/kernel.h"

namespace odawalk {

inline constexpr uint32_t kElementHeadRead = 8;
inline constexpr uint32_t kLayoutObjectLimit = 5;
inline constexpr uint32_t kScannedLayoutObject = 3;  // the fourth, counted from 0
inline constexpr uint32_t kContentWindowSize = 256;
inline constexpr uint32_t kContentWindowScan = 184;  // positions at which a pattern may start
inline constexpr uint32_t kSequenceWindowSize = 128;
inline constexpr uint32_t kLayoutObjectWindowSize = 256;  // of a layout object the probe reads

inline constexpr uint8_t kTagDocumentProfileMark = 0x81;  // second byte of a bare document
inline constexpr uint8_t kTagLayoutObject = 0xA2;
inline constexpr uint8_t kTagContentPortion = 0xA3;
inline constexpr uint8_t kTagAttributeSet = 0x31;
inline constexpr uint8_t kTagSequence = 0x30;
inline constexpr uint8_t kTagConstructedOctetString = 0x24;
inline constexpr uint8_t kTagOctetString = 0x04;
inline constexpr uint8_t kTagLandmarkHolder = 0xA8;
inline constexpr uint8_t kTagPresentationAttributes = 0xA6;
inline constexpr uint8_t kTagWidth = 0x80;
inline constexpr uint8_t kTagHeight = 0x81;
inline constexpr uint8_t kTagPelPath = 0x80;
inline constexpr uint8_t kTagLineProgression = 0x81;
inline constexpr uint8_t kIndefiniteLength = 0x80;

// Where the walk stands in the file. Reads and seeks go through the helpers below, which keep
// position equal to the handle's own.
struct DocumentCursor {
    int64_t handle;
    int64_t position;
    int64_t fileEnd;
};

// An element's header: its size (tag and length bytes) and the length of its contents.
struct ElementHead {
    uint32_t headerSize;
    uint32_t length;
    bool indefinite;
};

// The tile sequence's contents: where they start and where they end (the file's end when the
// sequence has no definite length).
struct TileSequence {
    int64_t contentStart;
    int64_t contentEnd;
};

inline uint64_t minimum(uint64_t a, uint64_t b) { return a < b ? a : b; }

inline int32_t openCursor(int64_t handle, DocumentCursor* cursor) {
    int64_t position = kernSeek(handle, 0, KERN_SEEK_CUR);
    int64_t fileEnd = kernSeek(handle, 0, KERN_SEEK_END);
    if (position < 0 || fileEnd < 0 || kernSeek(handle, position, KERN_SEEK_SET) != position)
        return FLT_ERR_FILE_READ;
    cursor->handle = handle;
    cursor->position = position;
    cursor->fileEnd = fileEnd;
    return FLT_SUCCESS;
}

// Positions beyond the file's end hold nothing to read.
inline int32_t seekTo(DocumentCursor* cursor, int64_t position) {
    if (position < 0 || position > cursor->fileEnd) return FLT_ERR_FILE_READ;
    if (kernSeek(cursor->handle, position, KERN_SEEK_SET) != position) return FLT_ERR_FILE_READ;
    cursor->position = position;
    return FLT_SUCCESS;
}

inline int32_t skipForward(DocumentCursor* cursor, uint64_t length) {
    if (length > static_cast<uint64_t>(cursor->fileEnd - cursor->position)) return FLT_ERR_FILE_READ;
    return seekTo(cursor, cursor->position + static_cast<int64_t>(length));
}

inline int32_t readExactly(DocumentCursor* cursor, uint8_t* buffer, uint32_t count) {
    uint32_t got = kernRead(cursor->handle, buffer, count);
    cursor->position += got;
    return got == count ? FLT_SUCCESS : FLT_ERR_FILE_READ;
}

// Reads up to capacity bytes, at least needed; the end of the file may come first, but a read
// that returns less than the file holds there has failed.
inline int32_t readWindow(DocumentCursor* cursor, uint8_t* buffer, uint32_t capacity, uint32_t needed, uint32_t* got) {
    int64_t left = cursor->fileEnd - cursor->position;
    uint64_t available = left > 0 ? static_cast<uint64_t>(left) : 0;
    uint32_t expected = static_cast<uint32_t>(minimum(capacity, available));
    *got = kernRead(cursor->handle, buffer, capacity);
    cursor->position += *got;
    if (*got < expected) return FLT_ERR_FILE_READ;
    return *got >= needed ? FLT_SUCCESS : FLT_ERR_FILE_READ;
}

// The header of the element whose bytes start at bytes[0], available of them read. Length forms:
// short (below 0x80), 0x81, 0x82 and 0x84, and 0x80 (indefinite) where the caller allows it.
// Any other form is FLT_ERR_FILE_FORMAT; a header cut off by the end of what was read is
// FLT_ERR_FILE_READ.
inline int32_t parseElementHead(const uint8_t* bytes, uint32_t available, bool allowIndefinite, ElementHead* head) {
    if (available < 2) return FLT_ERR_FILE_READ;
    uint8_t form = bytes[1];
    head->indefinite = false;
    if (form < 0x80) {
        head->headerSize = 2;
        head->length = form;
        return FLT_SUCCESS;
    }
    if (form == kIndefiniteLength) {
        if (!allowIndefinite) return FLT_ERR_FILE_FORMAT;
        head->headerSize = 2;
        head->length = 0;
        head->indefinite = true;
        return FLT_SUCCESS;
    }
    uint32_t lengthBytes = form & 0x7F;
    if (lengthBytes != 1 && lengthBytes != 2 && lengthBytes != 4) return FLT_ERR_FILE_FORMAT;
    head->headerSize = 2 + lengthBytes;
    if (available < head->headerSize) return FLT_ERR_FILE_READ;
    head->length = readBigEndian(bytes + 2, lengthBytes);
    return FLT_SUCCESS;
}

inline uint64_t elementSize(const ElementHead& head) { return uint64_t{head.headerSize} + head.length; }

// The tile sequence's header: the forms of parseElementHead, indefinite, and three length bytes
// too, which a writer of minimal lengths gives a sequence of 64 KiB to 16 MiB. (Tile heads keep
// the reader's four forms.)
inline int32_t parseTileSequenceHead(const uint8_t* bytes, uint32_t available, ElementHead* head) {
    constexpr uint8_t kThreeLengthBytes = 0x83;
    if (available < 2 || bytes[1] != kThreeLengthBytes) return parseElementHead(bytes, available, true, head);
    head->headerSize = 5;
    head->indefinite = false;
    if (available < head->headerSize) return FLT_ERR_FILE_READ;
    head->length = readBigEndian(bytes + 2, 3);
    return FLT_SUCCESS;
}

inline bool matchesAt(const uint8_t* bytes, uint32_t count, uint32_t at, const uint8_t* pattern, uint32_t size) {
    if (at > count || size > count - at) return false;
    return kernMemCompare(bytes + at, pattern, size) == 0;
}

// ---- from the document profile to the content portion ----

// Stepping over a layout object whose 8-byte head starts at start. A length form not understood
// is not skipped: the next read starts 8 bytes into the element and its tag test decides.
inline int32_t skipLayoutObject(DocumentCursor* cursor, const uint8_t* headBytes, int64_t start) {
    ElementHead head{};
    if (parseElementHead(headBytes, kElementHeadRead, false, &head) != FLT_SUCCESS) return FLT_SUCCESS;
    return seekTo(cursor, start + static_cast<int64_t>(elementSize(head)));
}

// What a bare document's probe gathers from its profile and layout objects.
struct BareDocumentFacts {
    FaxHeader* faxHeader;
    bool orientationStated;  // a page's presentation attributes gave the pel path or line progression
};

// How a bare document's probe reads a layout object instead of stepping over it: the scan leaves
// the reader at the element's end, or where skipLayoutObject would.
using LayoutObjectScan = int32_t (*)(DocumentCursor* cursor, const uint8_t* headBytes, int64_t start, uint32_t index,
                                     BareDocumentFacts* facts);

// At most five layout objects, up to the content portion's tag. When scan is given (a bare
// document), every layout object goes through it with its index, counted from 0.
inline int32_t stepOverLayoutObjects(DocumentCursor* cursor, LayoutObjectScan scan, BareDocumentFacts* facts) {
    for (uint32_t i = 0; i < kLayoutObjectLimit; i++) {
        int64_t start = cursor->position;
        uint8_t headBytes[kElementHeadRead];
        int32_t result = readExactly(cursor, headBytes, sizeof headBytes);
        if (result != FLT_SUCCESS) return result;
        if (headBytes[0] == kTagContentPortion) return seekTo(cursor, start);
        if (headBytes[0] != kTagLayoutObject) return FLT_ERR_FILE_FORMAT;
        result = scan ? scan(cursor, headBytes, start, i, facts) : skipLayoutObject(cursor, headBytes, start);
        if (result != FLT_SUCCESS) return result;
    }
    return FLT_SUCCESS;
}

// Past the landmark, and past an end-of-contents marker right after it.
inline int32_t stepPastLandmark(DocumentCursor* cursor, int64_t windowStart, const uint8_t* window, uint32_t count,
                         uint32_t p) {
    static constexpr uint8_t kEndOfContents[2] = {0x00, 0x00};
    uint32_t after = p + ODA_LANDMARK_SIZE;
    if (matchesAt(window, count, after, kEndOfContents, sizeof kEndOfContents)) after += sizeof kEndOfContents;
    return seekTo(cursor, windowStart + after);
}

// The raster coding attributes' width and height: 80 02|04 and the width, then 81 02|04 and the
// height. A width not followed by a height is a malformed document.
inline int32_t readRasterSize(const uint8_t* window, uint32_t count, uint32_t p, FaxHeader* faxHeader) {
    uint32_t widthBytes = window[p + 1];
    uint32_t heightTag = p + 2 + widthBytes;
    if (heightTag + 2 > count || window[heightTag] != kTagHeight) return FLT_ERR_FILE_FORMAT;
    uint32_t heightBytes = window[heightTag + 1] == 2 ? 2 : 4;
    if (heightBytes > count - (heightTag + 2)) return FLT_ERR_FILE_FORMAT;
    faxHeader->width = static_cast<int32_t>(readBigEndian(window + p + 2, widthBytes));
    faxHeader->height = static_cast<int32_t>(readBigEndian(window + heightTag + 2, heightBytes));
    return FLT_SUCCESS;
}

// The rules of a scan for the landmark in the window at the content portion. The probe of a bare
// document and the landmark walk after a text header differ only in them.
struct LandmarkScan {
    uint32_t layoutFrom;     // the first position at which the layout object's tag counts
    bool presentationHolds;  // the presentation attributes' tag counts as the landmark's holder
    FaxHeader* rasterSize;   // when given, receives the raster coding attributes' width and height
};

// Scans the window read at windowStart: the landmark counts after a layout object's tag and a
// holder's tag. Steps past it when found; when not, the reader stays at the window's end.
inline int32_t scanToLandmark(DocumentCursor* cursor, int64_t windowStart, const uint8_t* window, uint32_t count,
                              const LandmarkScan& rules) {
    bool layoutSeen = false;
    bool holderSeen = false;
    uint32_t scanEnd = static_cast<uint32_t>(minimum(count, kContentWindowScan));
    for (uint32_t p = 0; p < scanEnd; p++) {
        if (window[p] == kTagLayoutObject && p >= rules.layoutFrom) layoutSeen = true;
        if (window[p] == kTagLandmarkHolder || (rules.presentationHolds && window[p] == kTagPresentationAttributes))
            holderSeen = true;
        if (rules.rasterSize && layoutSeen && window[p] == kTagWidth && p + 1 < count &&
            (window[p + 1] == 2 || window[p + 1] == 4)) {
            int32_t result = readRasterSize(window, count, p, rules.rasterSize);
            if (result != FLT_SUCCESS) return result;
        }
        if (layoutSeen && holderSeen && matchesAt(window, count, p, ODA_LANDMARK, ODA_LANDMARK_SIZE))
            return stepPastLandmark(cursor, windowStart, window, count, p);
    }
    return FLT_SUCCESS;
}

}  // namespace odawalk
