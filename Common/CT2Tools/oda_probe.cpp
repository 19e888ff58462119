// SPDX-License-Identifier: MIT
// oda_probe.cpp - the probe of a bare ODA document, a file with no text header.
//
// The probe reads the resolution that the document profile states, steps over the layout objects
// (reading the orientation that a page's presentation attributes state, and scanning the fourth
// object for orientation and resolution), takes the width and height from the raster coding
// attributes and reports the offset right after the landmark, where the tile reader goes on.
// A document that states neither orientation nor resolution reads as view perspective 8 at
// 200 dpi.
#include "Common/CT2Tools/oda.h"

#include "Common/CT2Tools/oda_walk.h"
#include "Common/CT2Tools/orientation.h"

using namespace odawalk;

namespace {

// What a document that names no resolution is taken to have.
constexpr int32_t kDefaultResolution = 200;

// ---- the document's own statements, read as BER elements inside a buffer ----

// An element's contents inside a buffer.
struct Span {
    uint32_t start;
    uint32_t length;
};

// The first element tagged tag among those that fill within. Contents that run past within (a
// buffer that holds only the front of a long element) are clipped to it; an element whose head
// does not parse ends the search.
bool findElement(const uint8_t* bytes, Span within, uint8_t tag, Span* found) {
    uint32_t p = within.start;
    uint32_t end = within.start + within.length;
    while (p < end) {
        ElementHead head{};
        if (parseElementHead(bytes + p, end - p, false, &head) != FLT_SUCCESS) return false;
        uint32_t available = end - p - head.headerSize;
        if (bytes[p] == tag) {
            *found = {p + head.headerSize, head.length < available ? head.length : available};
            return true;
        }
        if (head.length >= available) return false;
        p += head.headerSize + head.length;
    }
    return false;
}

// The element reached by a path of tags, each inside the one before.
bool findPath(const uint8_t* bytes, Span within, const uint8_t* tags, uint32_t depth, Span* found) {
    for (uint32_t i = 0; i < depth; i++)
        if (!findElement(bytes, within, tags[i], &within)) return false;
    *found = within;
    return true;
}

// A primitive element of one byte: its value.
bool oneByteValue(const uint8_t* bytes, Span within, uint8_t tag, uint8_t* value) {
    Span found{};
    if (!findElement(bytes, within, tag, &found) || found.length != 1) return false;
    *value = bytes[found.start];
    return true;
}

// The document profile's resolution: in the layout the writer uses, [2] at 6, [2] at 11, [5] at
// 40 and [0] at 42, whose first INTEGER (at 44) holds the resolution code. Only the six codes
// state a resolution.
constexpr uint8_t kProfileResolutionPath[] = {0xA2, 0xA2, 0xA5, 0xA0};
constexpr uint8_t kTagInteger = 0x02;

bool profileResolution(const uint8_t* profile, Span contents, int32_t* resolution) {
    Span defaults{};
    if (!findPath(profile, contents, kProfileResolutionPath, sizeof kProfileResolutionPath, &defaults)) return false;
    uint8_t code = 0;
    if (!oneByteValue(profile, defaults, kTagInteger, &code) || code < 1 || code > 6) return false;
    *resolution = odaResolutionDpi(code);
    return true;
}

// The profile is read whole: a bare document's profile is at most 255 bytes long.
int32_t readProfileResolution(DocumentCursor* cursor, uint32_t profileLength, FaxHeader* faxHeader) {
    constexpr uint32_t kProfileHead = 3;  // A0 81 and the length
    uint8_t profile[kProfileHead + 255];
    int32_t result = readExactly(cursor, profile, kProfileHead + profileLength);
    if (result != FLT_SUCCESS) return result;
    int32_t resolution = 0;
    if (profileResolution(profile, Span{kProfileHead, profileLength}, &resolution))
        faxHeader->xResolution = static_cast<uint32_t>(resolution);
    return FLT_SUCCESS;
}

int32_t pelPathOfCode(uint8_t code) {
    switch (code) {
        case 0: return 0;
        case 1: return 90;
        case 2: return 180;
        default: return 270;
    }
}

// A page (layout object type 2) states its orientation in its presentation attributes: [6], then
// the raster attributes [1] holding the pel path [0] (code 0 to 3) and the line progression [1]
// (code 1 or 3); at 283, 285, 287 and 290 in the layout the writer uses. An attribute not stated
// takes the document's default, pel path 0 and line progression 270.
constexpr uint8_t kPageObjectType = 2;
constexpr uint8_t kTagAttributes = 0x31;
constexpr uint8_t kRasterAttributesPath[] = {kTagAttributes, kTagPresentationAttributes, 0xA1};

bool pageOrientation(const uint8_t* bytes, Span contents, int32_t* pelPath, int32_t* lineProgression) {
    uint8_t objectType = 0;
    // The object type is the contents' first element.
    if (contents.length < 3 || !oneByteValue(bytes, Span{contents.start, 3}, kTagInteger, &objectType) ||
        objectType != kPageObjectType)
        return false;
    Span raster{};
    if (!findPath(bytes, contents, kRasterAttributesPath, sizeof kRasterAttributesPath, &raster)) return false;
    uint8_t pelCode = 0;
    uint8_t lineCode = 0;
    bool pelStated = oneByteValue(bytes, raster, kTagPelPath, &pelCode) && pelCode <= 3;
    bool lineStated = oneByteValue(bytes, raster, kTagLineProgression, &lineCode) && (lineCode == 1 || lineCode == 3);
    *pelPath = pelStated ? pelPathOfCode(pelCode) : 0;
    *lineProgression = lineStated && lineCode == 1 ? 90 : 270;
    return pelStated || lineStated;
}

// ---- the fourth layout object of a bare document: orientation and resolution ----

// From the first presentation-attributes tag on, the last pel path and line progression found
// decide the orientation flags, and the first resolution pattern that gives other than 200 dpi
// the resolution. What the fourth object holds overrides the page and the profile.
void scanOrientationAndResolution(const uint8_t* bytes, uint32_t count, FaxHeader* faxHeader) {
    uint32_t first = 0;
    while (first < count && bytes[first] != kTagPresentationAttributes) first++;
    if (first == count) return;
    int32_t pelPath = 0;
    int32_t lineProgression = 0;
    int32_t resolution = kDefaultResolution;
    bool resolutionFound = false;
    for (uint32_t p = first; p < count; p++) {
        bool hasValue = count - p >= 3;
        if (hasValue && bytes[p] == kTagPelPath && bytes[p + 1] == 0x01) pelPath = pelPathOfCode(bytes[p + 2]);
        if (hasValue && bytes[p] == kTagLineProgression && bytes[p + 1] == 0x01)
            lineProgression = bytes[p + 2] == 1 ? 90 : 270;
        // The pattern counts only with its value byte after it, inside the bytes read.
        bool hasResolutionValue = count - p > ODA_RESOLUTION_PATTERN_SIZE;
        if (resolution == kDefaultResolution && hasResolutionValue &&
            matchesAt(bytes, count, p, ODA_RESOLUTION_PATTERN, ODA_RESOLUTION_PATTERN_SIZE)) {
            resolution = odaResolutionDpi(bytes[p + ODA_RESOLUTION_PATTERN_SIZE]);
            resolutionFound = true;
        }
    }
    if (resolutionFound) faxHeader->xResolution = static_cast<uint32_t>(resolution);
    // Through a local: the packed record's field may lie at any address.
    uint32_t flags = 0;
    calsRorientToFlags(lineProgression, pelPath, &flags);
    faxHeader->orientationFlags = flags;
}

// A layout object's contents are read within the element and within a window after its first 8
// bytes; a longer element is read up to the window and then stepped over whole. *count receives
// the number of content bytes in contents.
int32_t readLayoutObject(DocumentCursor* cursor, const uint8_t* headBytes, int64_t start, const ElementHead& head,
                         uint8_t* contents, uint32_t* count) {
    uint64_t size = elementSize(head);
    if (size > static_cast<uint64_t>(cursor->fileEnd - start)) return FLT_ERR_FILE_READ;
    uint32_t inHead = static_cast<uint32_t>(minimum(size, kElementHeadRead)) - head.headerSize;
    kernMemCopy(contents, headBytes + head.headerSize, inHead);
    uint32_t rest = size > kElementHeadRead ? static_cast<uint32_t>(minimum(size - kElementHeadRead, kLayoutObjectWindowSize)) : 0;
    int32_t result = readExactly(cursor, contents + inHead, rest);
    if (result != FLT_SUCCESS) return result;
    *count = inHead + rest;
    return seekTo(cursor, start + static_cast<int64_t>(size));
}

// The fourth layout object must hold at least its 8-byte head; every other one is read where its
// length form is understood, and otherwise left as skipLayoutObject leaves it.
int32_t scanLayoutObject(DocumentCursor* cursor, const uint8_t* headBytes, int64_t start, uint32_t index,
                         BareDocumentFacts* facts) {
    bool fourth = index == kScannedLayoutObject;
    ElementHead head{};
    if (parseElementHead(headBytes, kElementHeadRead, false, &head) != FLT_SUCCESS)
        return fourth ? FLT_ERR_FILE_FORMAT : FLT_SUCCESS;
    if (fourth && elementSize(head) < kElementHeadRead) return FLT_ERR_FILE_FORMAT;
    // Once a page has stated the orientation, and for an object too short to say its type, the
    // objects before the fourth are stepped over.
    if (!fourth && (facts->orientationStated || head.length < 3)) return skipLayoutObject(cursor, headBytes, start);

    uint8_t contents[kElementHeadRead + kLayoutObjectWindowSize];
    uint32_t count = 0;
    int32_t result = readLayoutObject(cursor, headBytes, start, head, contents, &count);
    if (result != FLT_SUCCESS) return result;
    if (fourth) {
        scanOrientationAndResolution(contents, count, facts->faxHeader);
        return FLT_SUCCESS;
    }
    int32_t pelPath = 0;
    int32_t lineProgression = 0;
    if (pageOrientation(contents, Span{0, count}, &pelPath, &lineProgression)) {
        uint32_t flags = 0;
        calsRorientToFlags(lineProgression, pelPath, &flags);
        facts->faxHeader->orientationFlags = flags;
        facts->orientationStated = true;
    }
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
    // What a document that states neither is taken to be.
    *kind = CALS_KIND_ODA_ONLY;
    faxHeader->xResolution = kDefaultResolution;
    faxHeader->orientationFlags |= RORIENT_090_270;

    if (firstBytes[1] != kTagDocumentProfileMark) return FLT_ERR_FILE_FORMAT;
    DocumentCursor cursor{};
    BareDocumentFacts facts{faxHeader, false};
    int32_t result = openCursor(handle, &cursor);
    if (result == FLT_SUCCESS) result = seekTo(&cursor, 0);
    if (result == FLT_SUCCESS) result = readProfileResolution(&cursor, firstBytes[2], faxHeader);
    if (result == FLT_SUCCESS) result = stepOverLayoutObjects(&cursor, scanLayoutObject, &facts);
    if (result == FLT_SUCCESS) result = findRasterSizeAndLandmark(&cursor, faxHeader);
    if (result != FLT_SUCCESS) return result;
    if (faxHeader->width <= 0 || faxHeader->height <= 0) return FLT_ERR_FILE_FORMAT;
    if (tileTypesOffset) *tileTypesOffset = cursor.position;
    return FLT_SUCCESS;
}
