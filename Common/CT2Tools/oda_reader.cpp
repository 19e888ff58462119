// oda_reader.cpp - CALS Type 2 reader: finds the tiles in the ODA document and hands their places
// to the codec; and the bare-document branch of the CALS probe.
//
// The document is never decoded whole. The reader moves through it with reads of fixed size, tests
// of single tag bytes and searches for fixed patterns in small windows:
//
//   with a text header   seek to 2048, step over the document profile and the layout objects,
//                        read a window at the content portion and walk it to the tile-type list
//                        (landmark walk) or, after a short-form profile, step over the whole set
//                        of content portion attributes (compact walk);
//   bare document        the probe steps over the profile and the layout objects (scanning the
//                        fourth for orientation and resolution), takes the width and height from
//                        the raster coding attributes and reports the offset right after the
//                        landmark, where the loader goes on;
//   then                 step over the tile-type list, find the tile sequence past any
//                        end-of-contents markers, and read the head of every tile.
//
// Every length taken from the document is checked before it moves the reader: past the end of
// the file is FLT_ERR_FILE_READ (the file is cut short), past the end of the element that holds
// it is FLT_ERR_FILE_FORMAT. Windows are scanned only as far as they were read; a document shorter
// than a window (a small image) is read from what is there.
#include "Common/CT2Tools/oda.h"

#include "Common/CT2Tools/ct2_module.h"
#include "Common/CT2Tools/orientation.h"
#include "Common/byte_order.h"
#include "host/fax.h"
#include "host/kernel.h"

namespace {

constexpr uint32_t kElementHeadRead = 8;
constexpr uint32_t kLayoutObjectLimit = 5;
constexpr uint32_t kScannedLayoutObject = 3;  // the fourth, counted from 0
constexpr uint32_t kContentWindowSize = 256;
constexpr uint32_t kContentWindowScan = 184;  // positions at which a pattern may start
constexpr uint32_t kSequenceWindowSize = 128;
constexpr uint32_t kFourthObjectWindowSize = 256;

constexpr uint8_t kTagDocumentProfileMark = 0x81;  // second byte of a bare document
constexpr uint8_t kTagLayoutObject = 0xA2;
constexpr uint8_t kTagContentPortion = 0xA3;
constexpr uint8_t kTagAttributeSet = 0x31;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagConstructedOctetString = 0x24;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagLandmarkHolder = 0xA8;
constexpr uint8_t kTagPresentationAttributes = 0xA6;
constexpr uint8_t kTagWidth = 0x80;
constexpr uint8_t kTagHeight = 0x81;
constexpr uint8_t kTagPelPath = 0x80;
constexpr uint8_t kTagLineProgression = 0x81;
constexpr uint8_t kIndefiniteLength = 0x80;

constexpr int32_t kDefaultResolution = 200;
constexpr int32_t kCodecSuccess = 1;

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

int32_t openCursor(int64_t handle, DocumentCursor* cursor) {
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
int32_t seekTo(DocumentCursor* cursor, int64_t position) {
    if (position < 0 || position > cursor->fileEnd) return FLT_ERR_FILE_READ;
    if (kernSeek(cursor->handle, position, KERN_SEEK_SET) != position) return FLT_ERR_FILE_READ;
    cursor->position = position;
    return FLT_SUCCESS;
}

int32_t skipForward(DocumentCursor* cursor, uint64_t length) {
    if (length > static_cast<uint64_t>(cursor->fileEnd - cursor->position)) return FLT_ERR_FILE_READ;
    return seekTo(cursor, cursor->position + static_cast<int64_t>(length));
}

int32_t readExactly(DocumentCursor* cursor, uint8_t* buffer, uint32_t count) {
    uint32_t got = kernRead(cursor->handle, buffer, count);
    cursor->position += got;
    return got == count ? FLT_SUCCESS : FLT_ERR_FILE_READ;
}

// Reads up to capacity bytes, at least needed; the end of the file may come first, but a read
// that returns less than the file holds there has failed.
int32_t readWindow(DocumentCursor* cursor, uint8_t* buffer, uint32_t capacity, uint32_t needed, uint32_t* got) {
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
int32_t parseElementHead(const uint8_t* bytes, uint32_t available, bool allowIndefinite, ElementHead* head) {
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
int32_t parseTileSequenceHead(const uint8_t* bytes, uint32_t available, ElementHead* head) {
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

// ---- the fourth layout object of a bare document: orientation and resolution ----

int32_t pelPathOfCode(uint8_t code) {
    switch (code) {
        case 0: return 0;
        case 1: return 90;
        case 2: return 180;
        default: return 270;
    }
}

// From the first presentation-attributes tag on, the last pel path and line progression found
// decide the orientation flags, and the first resolution pattern the resolution.
void scanOrientationAndResolution(const uint8_t* bytes, uint32_t count, FaxHeader* faxHeader) {
    uint32_t first = 0;
    while (first < count && bytes[first] != kTagPresentationAttributes) first++;
    if (first == count) return;
    int32_t pelPath = 0;
    int32_t lineProgression = 0;
    for (uint32_t p = first; p < count; p++) {
        bool hasValue = count - p >= 3;
        if (hasValue && bytes[p] == kTagPelPath && bytes[p + 1] == 0x01) pelPath = pelPathOfCode(bytes[p + 2]);
        if (hasValue && bytes[p] == kTagLineProgression && bytes[p + 1] == 0x01)
            lineProgression = bytes[p + 2] == 1 ? 90 : 270;
        // The pattern counts only with its value byte after it, inside the bytes read.
        bool hasResolutionValue = count - p > ODA_RESOLUTION_PATTERN_SIZE;
        if (faxHeader->xResolution == kDefaultResolution && hasResolutionValue &&
            matchesAt(bytes, count, p, ODA_RESOLUTION_PATTERN, ODA_RESOLUTION_PATTERN_SIZE))
            faxHeader->xResolution = static_cast<uint32_t>(odaResolutionDpi(bytes[p + ODA_RESOLUTION_PATTERN_SIZE]));
    }
    // Through a local: the packed record's field may lie at any address.
    uint32_t flags = 0;
    calsRorientToFlags(lineProgression, pelPath, &flags);
    faxHeader->orientationFlags = flags;
}

// The element's contents are scanned within the element and within a window after its first 8
// bytes; a longer element is scanned up to the window and then stepped over whole.
int32_t scanFourthLayoutObject(DocumentCursor* cursor, const uint8_t* headBytes, int64_t start, FaxHeader* faxHeader) {
    ElementHead head{};
    if (parseElementHead(headBytes, kElementHeadRead, false, &head) != FLT_SUCCESS) return FLT_ERR_FILE_FORMAT;
    uint64_t size = elementSize(head);
    if (size < kElementHeadRead) return FLT_ERR_FILE_FORMAT;
    if (size > static_cast<uint64_t>(cursor->fileEnd - start)) return FLT_ERR_FILE_READ;

    uint8_t contents[kElementHeadRead + kFourthObjectWindowSize];
    uint32_t inHead = kElementHeadRead - head.headerSize;
    kernMemCopy(contents, headBytes + head.headerSize, inHead);
    uint32_t rest = static_cast<uint32_t>(minimum(size - kElementHeadRead, kFourthObjectWindowSize));
    int32_t result = readExactly(cursor, contents + inHead, rest);
    if (result != FLT_SUCCESS) return result;
    result = seekTo(cursor, start + static_cast<int64_t>(size));
    if (result != FLT_SUCCESS) return result;
    scanOrientationAndResolution(contents, inHead + rest, faxHeader);
    return FLT_SUCCESS;
}

// ---- from the document profile to the content portion ----

// At most five layout objects, up to the content portion's tag. When scanTarget is given (a bare
// document), the fourth is scanned into it.
int32_t stepOverLayoutObjects(DocumentCursor* cursor, FaxHeader* scanTarget) {
    for (uint32_t i = 0; i < kLayoutObjectLimit; i++) {
        int64_t start = cursor->position;
        uint8_t headBytes[kElementHeadRead];
        int32_t result = readExactly(cursor, headBytes, sizeof headBytes);
        if (result != FLT_SUCCESS) return result;
        if (headBytes[0] == kTagContentPortion) return seekTo(cursor, start);
        if (headBytes[0] != kTagLayoutObject) return FLT_ERR_FILE_FORMAT;
        if (scanTarget && i == kScannedLayoutObject) {
            result = scanFourthLayoutObject(cursor, headBytes, start, scanTarget);
        } else {
            ElementHead head{};
            // A length form not understood is not skipped: the next read starts 8 bytes into the
            // element and its tag test decides.
            if (parseElementHead(headBytes, sizeof headBytes, false, &head) == FLT_SUCCESS)
                result = seekTo(cursor, start + static_cast<int64_t>(elementSize(head)));
        }
        if (result != FLT_SUCCESS) return result;
    }
    return FLT_SUCCESS;
}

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

// ---- from the content portion to the tile-type list or the tile sequence ----

// The raster coding attributes' width and height: 80 02|04 and the width, then 81 02|04 and the
// height. A width not followed by a height is a malformed document.
int32_t readRasterSize(const uint8_t* window, uint32_t count, uint32_t p, FaxHeader* faxHeader) {
    uint32_t widthBytes = window[p + 1];
    uint32_t heightTag = p + 2 + widthBytes;
    if (heightTag + 2 > count || window[heightTag] != kTagHeight) return FLT_ERR_FILE_FORMAT;
    uint32_t heightBytes = window[heightTag + 1] == 2 ? 2 : 4;
    if (heightBytes > count - (heightTag + 2)) return FLT_ERR_FILE_FORMAT;
    faxHeader->width = static_cast<int32_t>(readBigEndian(window + p + 2, widthBytes));
    faxHeader->height = static_cast<int32_t>(readBigEndian(window + heightTag + 2, heightBytes));
    return FLT_SUCCESS;
}

// Past the landmark, and past an end-of-contents marker right after it.
int32_t stepPastLandmark(DocumentCursor* cursor, int64_t windowStart, const uint8_t* window, uint32_t count,
                         uint32_t p) {
    static constexpr uint8_t kEndOfContents[2] = {0x00, 0x00};
    uint32_t after = p + ODA_LANDMARK_SIZE;
    if (matchesAt(window, count, after, kEndOfContents, sizeof kEndOfContents)) after += sizeof kEndOfContents;
    return seekTo(cursor, windowStart + after);
}

// The bare document's window at the content portion: the image's size and the landmark. When the
// landmark is not there the reader stays at the window's end.
int32_t findRasterSizeAndLandmark(DocumentCursor* cursor, FaxHeader* faxHeader) {
    int64_t windowStart = cursor->position;
    uint8_t window[kContentWindowSize];
    uint32_t count = 0;
    int32_t result = readWindow(cursor, window, sizeof window, 1, &count);
    if (result != FLT_SUCCESS) return result;
    faxHeader->width = 0;
    faxHeader->height = 0;
    bool layoutSeen = false;
    bool holderSeen = false;
    uint32_t scanEnd = static_cast<uint32_t>(minimum(count, kContentWindowScan));
    for (uint32_t p = 0; p < scanEnd; p++) {
        if (window[p] == kTagLayoutObject && p > 0) layoutSeen = true;
        if (window[p] == kTagLandmarkHolder || window[p] == kTagPresentationAttributes) holderSeen = true;
        if (layoutSeen && window[p] == kTagWidth && p + 1 < count && (window[p + 1] == 2 || window[p + 1] == 4)) {
            result = readRasterSize(window, count, p, faxHeader);
            if (result != FLT_SUCCESS) return result;
        }
        if (layoutSeen && holderSeen && matchesAt(window, count, p, ODA_LANDMARK, ODA_LANDMARK_SIZE))
            return stepPastLandmark(cursor, windowStart, window, count, p);
    }
    return FLT_SUCCESS;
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
    bool layoutSeen = false;
    bool holderSeen = false;
    uint32_t scanEnd = static_cast<uint32_t>(minimum(count, kContentWindowScan));
    for (uint32_t p = 0; p < scanEnd; p++) {
        if (window[p] == kTagLayoutObject) layoutSeen = true;
        if (window[p] == kTagLandmarkHolder) holderSeen = true;
        if (layoutSeen && holderSeen && matchesAt(window, count, p, ODA_LANDMARK, ODA_LANDMARK_SIZE))
            return stepPastLandmark(cursor, windowStart, window, count, p);
    }
    return FLT_SUCCESS;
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
        if (result == FLT_SUCCESS) result = stepOverLayoutObjects(cursor, nullptr);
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

int32_t odaProbeBareDocument(int64_t handle, const uint8_t firstBytes[ODA_PROBE_LEAD_BYTES], FaxHeader* faxHeader,
                             int32_t* kind, int64_t* tileTypesOffset) {
    // What a document that says nothing else is taken to be.
    *kind = CALS_KIND_ODA_ONLY;
    faxHeader->xResolution = kDefaultResolution;
    faxHeader->orientationFlags |= RORIENT_090_270;

    if (firstBytes[1] != kTagDocumentProfileMark) return FLT_ERR_FILE_FORMAT;
    DocumentCursor cursor{};
    int32_t result = openCursor(handle, &cursor);
    if (result == FLT_SUCCESS) result = seekTo(&cursor, 3 + int64_t{firstBytes[2]});
    if (result == FLT_SUCCESS) result = stepOverLayoutObjects(&cursor, faxHeader);
    if (result == FLT_SUCCESS) result = findRasterSizeAndLandmark(&cursor, faxHeader);
    if (result != FLT_SUCCESS) return result;
    if (faxHeader->width <= 0 || faxHeader->height <= 0) return FLT_ERR_FILE_FORMAT;
    if (tileTypesOffset) *tileTypesOffset = cursor.position;
    return FLT_SUCCESS;
}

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
    table.tileOffsets = static_cast<uint32_t*>(kernAlloc(tileCount, sizeof(uint32_t), __LINE__, CT2_MODULE));
    if (!table.tileOffsets) return FLT_ERR_NO_MEMORY;
    table.tileSizes = static_cast<uint32_t*>(kernAlloc(tileCount, sizeof(uint32_t), __LINE__, CT2_MODULE));
    if (!table.tileSizes) {
        kernFree(table.tileOffsets, __LINE__, CT2_MODULE);
        return FLT_ERR_NO_MEMORY;
    }

    int32_t result = odaFindTiles(handle, mode, faxHeader, &table);
    if (result == FLT_SUCCESS) {
        faxHeader->codecFormat = FMT_FAX_G4;
        BitmapDesc* bitmap = loadRequest->bitmap;
        int32_t codecResult = faxLoadTiled(loadRequest, handle, faxHeader, &table, loadRequest->fileInfo, bitmap,
                                           loadRequest->codecValue1, bitmap->codecParam, loadRequest->codecValue2,
                                           nullptr);
        result = codecResult == kCodecSuccess ? FLT_SUCCESS : codecResult;
    }

    kernFree(table.tileOffsets, __LINE__, CT2_MODULE);
    kernFree(table.tileSizes, __LINE__, CT2_MODULE);
    return result;
}
