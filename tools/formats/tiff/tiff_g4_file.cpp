// tiff_g4_file.cpp - the directories of a G4 TIFF in libtiff's layout.
//
// SPDX-License-Identifier: MIT
#include "tools/formats/tiff/tiff_g4_file.h"

namespace calstool::tiff {

namespace {

// A directory: its entry count (2 bytes), the entries of 12 bytes each in the order of their
// tags, and the next directory's offset (4 bytes). An entry: tag (2), type (2), count (4), and
// its value (4, left-aligned) or the offset of its value.
constexpr uint32_t kCountBytes = 2;
constexpr uint32_t kEntryBytes = 12;
constexpr uint32_t kNextBytes = 4;
constexpr uint32_t kRationalBytes = 8;

enum : uint16_t { kShort = 3, kLong = 4, kRational = 5 };

enum : uint16_t {
    kSubfileType = 254,
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kFillOrder = 266,
    kStripOffsets = 273,
    kOrientation = 274,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kXResolution = 282,
    kYResolution = 283,
    kPlanarConfig = 284,
    kResolutionUnit = 296,
    kPageNumber = 297,
};

constexpr uint32_t kPageSubfile = 2;
constexpr uint16_t kGroup4 = 4;
constexpr uint16_t kMinIsWhite = 0;
constexpr uint16_t kUnitInch = 2;

void put16(std::vector<uint8_t>* out, uint32_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>* out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void entry(std::vector<uint8_t>* out, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(out, tag);
    put16(out, type);
    put32(out, count);
    if (type == kShort && count == 1) {
        put16(out, value);
        put16(out, 0);
    } else {
        put32(out, value);
    }
}

// A size as libtiff writes it: SHORT where it fits in 16 bits, else LONG.
void sizeEntry(std::vector<uint8_t>* out, uint16_t tag, uint32_t value) {
    entry(out, tag, value <= 0xFFFF ? kShort : kLong, 1, value);
}

bool numbered(const G4Placement& placement) { return placement.pageCount > 1; }

uint32_t entryCount(const G4Placement& placement) { return numbered(placement) ? 17 : 15; }

}  // namespace

std::vector<uint8_t> g4FileHeader(uint32_t firstDirectory) {
    std::vector<uint8_t> out = {'I', 'I'};
    put16(&out, 42);
    put32(&out, firstDirectory);
    return out;
}

uint32_t g4DirectoryBytes(const G4Placement& placement) {
    return kCountBytes + entryCount(placement) * kEntryBytes + kNextBytes + 2 * kRationalBytes;
}

std::vector<uint8_t> g4Directory(const G4Page& page, const G4Placement& placement, uint32_t directoryOffset,
                                 uint32_t next) {
    std::vector<uint8_t> out;
    uint32_t rationals = directoryOffset + kCountBytes + entryCount(placement) * kEntryBytes + kNextBytes;
    put16(&out, entryCount(placement));
    if (numbered(placement)) entry(&out, kSubfileType, kLong, 1, kPageSubfile);
    sizeEntry(&out, kImageWidth, page.width);
    sizeEntry(&out, kImageLength, page.height);
    entry(&out, kBitsPerSample, kShort, 1, 1);
    entry(&out, kCompression, kShort, 1, kGroup4);
    entry(&out, kPhotometric, kShort, 1, kMinIsWhite);
    entry(&out, kFillOrder, kShort, 1, 1);
    entry(&out, kStripOffsets, kLong, 1, placement.stripOffset);
    entry(&out, kOrientation, kShort, 1, 1);
    entry(&out, kSamplesPerPixel, kShort, 1, 1);
    sizeEntry(&out, kRowsPerStrip, page.height);
    entry(&out, kStripByteCounts, kLong, 1, placement.stripBytes);
    entry(&out, kXResolution, kRational, 1, rationals);
    entry(&out, kYResolution, kRational, 1, rationals + kRationalBytes);
    entry(&out, kPlanarConfig, kShort, 1, 1);
    entry(&out, kResolutionUnit, kShort, 1, kUnitInch);
    if (numbered(placement)) {
        put16(&out, kPageNumber);
        put16(&out, kShort);
        put32(&out, 2);
        put16(&out, placement.pageIndex);
        put16(&out, placement.pageCount);
    }
    put32(&out, next);
    // Whole dots per inch, as libtiff turns a resolution of a whole number into a fraction.
    put32(&out, page.xResolution);
    put32(&out, 1);
    put32(&out, page.yResolution);
    put32(&out, 1);
    return out;
}

}  // namespace calstool::tiff
