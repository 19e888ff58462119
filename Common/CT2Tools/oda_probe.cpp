// SPDX-License-Identifier: MIT
// oda_probe.cpp - the probe of a bare ODA document, a file with no text header.
//
// The probe steps over the document profile and the layout objects (scanning the fourth for
// orientation and resolution), takes the width and height from the raster coding attributes and
// reports the offset right after the landmark, where the tile reader goes on.
#include "Common/CT2Tools/oda.h"

#include "Common/CT2Tools/oda_walk.h"
#include "Common/CT2Tools/orientation.h"

using namespace odawalk;

namespace {

// What a document that names no resolution is taken to have.
constexpr int32_t kDefaultResolution = 200;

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
    // The window starts at the content portion's layout object, which does not count; the
    // presentation attributes may hold the landmark too.
    LandmarkScan rules{1, true, faxHeader};
    return scanToLandmark(cursor, windowStart, window, count, rules);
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
    if (result == FLT_SUCCESS) result = stepOverLayoutObjects(&cursor, scanFourthLayoutObject, faxHeader);
    if (result == FLT_SUCCESS) result = findRasterSizeAndLandmark(&cursor, faxHeader);
    if (result != FLT_SUCCESS) return result;
    if (faxHeader->width <= 0 || faxHeader->height <= 0) return FLT_ERR_FILE_FORMAT;
    if (tileTypesOffset) *tileTypesOffset = cursor.position;
    return FLT_SUCCESS;
}
