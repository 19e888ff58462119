// SPDX-License-Identifier: MIT
// ct4_header.cpp - the 128-byte CT4 header: its layout, the header test and the header writer.
//
// Byte order is set field by field: dataStart, headerFlag and the unused field at 22 are
// big-endian, resolution follows headerKind, everything else is little-endian. The header test
// converts the record in place into host order (little-endian, as every record of the filter),
// so that the accessors below read every field the same way.
#include "Common/CT4Tools/ct4.h"

#include "Common/byte_order.h"
#include "Common/file_writes.h"
#include "host/bitmap_geometry.h"
#include "host/kernel.h"

namespace {

// The first 41 bytes of the header; the remaining 87 are zero and never read.
enum Ct4HeaderOffset : uint32_t {
    CT4_AT_HEADER_KIND = 0,          // 4, LE: 128 (or 1 in files from elsewhere)
    CT4_AT_IMAGE_HEIGHT = 4,         // 2, LE: lines
    CT4_AT_IMAGE_WIDTH = 6,          // 2, LE: bytes of 8 pixels in the file, pixels once checked
    CT4_AT_DATA_START = 8,           // 4, BE: file offset of the first tile's data
    CT4_AT_TILE_COUNT_BYTE = 12,     // 1: T up to 252, else 0
    CT4_AT_RESERVED_13 = 13,         // 1: 0
    CT4_AT_CELL_BLOCK_START = 14,    // 4, LE: file offset of the cell block
    CT4_AT_CELL_AREA_HEIGHT = 18,    // 2, LE: units of 8 lines
    CT4_AT_CELL_AREA_WIDTH = 20,     // 2, LE: bytes in the file, pixels once checked
    CT4_AT_UNUSED_22 = 22,           // 4, BE: 0
    CT4_AT_CELL_COUNT = 26,          // 1: K
    CT4_AT_RESERVED_27 = 27,         // 1: 0
    CT4_AT_HEADER_FLAG = 28,         // 2, BE: 0 or 1
    CT4_AT_ORIENTATION_MARK = 30,    // 4, LE: 17768 for the normal orientation
    CT4_AT_RESERVED_34 = 34,         // 2: 0
    CT4_AT_INDEX_KIND = 36,          // 1: 4 up to 252 tiles, else 6
    CT4_AT_RESERVED_37 = 37,         // 1: 0
    CT4_AT_RESOLUTION = 38,          // 2, LE (kind 128) or BE (kind 1); 0 means 200
    CT4_AT_RESERVED_40 = 40,         // 1: 0
};

constexpr uint32_t CT4_KIND_LITTLE_ENDIAN = 128;  // the kind this writer writes
constexpr uint32_t CT4_KIND_BIG_ENDIAN = 1;
constexpr uint8_t CT4_INDEX_KIND_NUMBERED = 4;
constexpr uint8_t CT4_INDEX_KIND_UNNUMBERED = 6;
constexpr uint16_t CT4_HEADER_FLAG_WRITTEN = 1;
constexpr uint32_t CT4_DEFAULT_RESOLUTION = 200;  // what a resolution of 0 stands for
constexpr uint32_t CT4_PADDING_SIZE = CT4_HEADER_SIZE - CT4_HEADER_TEST_SIZE;  // 87

// Bytes that must be zero for the header test to pass.
constexpr uint32_t kReservedOffsets[] = {
    CT4_AT_RESERVED_13, CT4_AT_RESERVED_27, CT4_AT_RESERVED_34, CT4_AT_RESERVED_34 + 1,
    CT4_AT_RESERVED_37, CT4_AT_RESERVED_40,
};

const uint8_t kPadding[CT4_PADDING_SIZE] = {};

void convertBe32InPlace(Ct4Header* header, uint32_t at) {
    writeLittleEndian32(header->bytes + at, readBigEndian32(header->bytes + at));
}

void convertBe16InPlace(Ct4Header* header, uint32_t at) {
    writeLittleEndian16(header->bytes + at, readBigEndian16(header->bytes + at));
}

// Bytes of 8 pixels to pixels, kept in 16 bits as the field is.
void convertBytesToPixelsInPlace(Ct4Header* header, uint32_t at) {
    writeLittleEndian16(header->bytes + at, static_cast<uint16_t>(readLittleEndian16(header->bytes + at) * 8u));
}

void convertResolutionInPlace(Ct4Header* header) {
    if (header->bytes[CT4_AT_RESOLUTION] == 0 && header->bytes[CT4_AT_RESOLUTION + 1] == 0) {
        writeLittleEndian16(header->bytes + CT4_AT_RESOLUTION, static_cast<uint16_t>(CT4_DEFAULT_RESOLUTION));
    } else if (readLittleEndian32(header->bytes + CT4_AT_HEADER_KIND) == CT4_KIND_BIG_ENDIAN) {
        writeLittleEndian16(header->bytes + CT4_AT_RESOLUTION, readBigEndian16(header->bytes + CT4_AT_RESOLUTION));
    }
}

bool reservedBytesAreZero(const Ct4Header* header) {
    for (uint32_t at : kReservedOffsets)
        if (header->bytes[at] != 0) return false;
    return true;
}

// The checks, on a converted record.
bool isCt4Header(const Ct4Header* header) {
    uint32_t kind = readLittleEndian32(header->bytes + CT4_AT_HEADER_KIND);
    uint16_t headerFlag = readLittleEndian16(header->bytes + CT4_AT_HEADER_FLAG);
    uint8_t indexKind = header->bytes[CT4_AT_INDEX_KIND];
    return (kind == CT4_KIND_LITTLE_ENDIAN || kind == CT4_KIND_BIG_ENDIAN) &&
           readLittleEndian16(header->bytes + CT4_AT_IMAGE_HEIGHT) != 0 &&
           readLittleEndian16(header->bytes + CT4_AT_IMAGE_WIDTH) != 0 &&
           header->bytes[CT4_AT_CELL_COUNT] <= CT4_MAX_CELL_COUNT && headerFlag <= 1 &&
           (indexKind == CT4_INDEX_KIND_NUMBERED || indexKind == CT4_INDEX_KIND_UNNUMBERED) &&
           reservedBytesAreZero(header);
}

// The cell area's sides: 512 or 1024 pixels wide, 512, 1024 or 1536 lines high.
uint32_t cellAreaWidth(uint32_t width) { return width > TILE_SIDE ? 2 * TILE_SIDE : TILE_SIDE; }

uint32_t cellAreaHeight(uint32_t height) {
    if (height > 2 * TILE_SIDE) return 3 * TILE_SIDE;
    if (height > TILE_SIDE) return 2 * TILE_SIDE;
    return TILE_SIDE;
}

// The 41 bytes in file form for an image of width (a multiple of 8) x height at resolution.
void fillWrittenHeader(Ct4Header* header, uint32_t width, uint32_t height, int32_t resolution) {
    uint32_t tileCount = ct4TileCount(width, height);
    uint32_t cellCount = ct4CellCount(width, height);
    bool numbered = tileCount <= CT4_NUMBERED_TILES_MAX;
    kernMemSet(header->bytes, 0, sizeof header->bytes);
    writeLittleEndian32(header->bytes + CT4_AT_HEADER_KIND, CT4_KIND_LITTLE_ENDIAN);
    writeLittleEndian16(header->bytes + CT4_AT_IMAGE_HEIGHT, static_cast<uint16_t>(height));
    writeLittleEndian16(header->bytes + CT4_AT_IMAGE_WIDTH, static_cast<uint16_t>(width / 8));
    writeBigEndian32(header->bytes + CT4_AT_DATA_START,
              CT4_HEADER_SIZE + CT4_INDEX_ENTRY_SIZE * tileCount + CT4_CELL_ENTRY_SIZE * cellCount);
    header->bytes[CT4_AT_TILE_COUNT_BYTE] = static_cast<uint8_t>(numbered ? tileCount : 0);
    writeLittleEndian32(header->bytes + CT4_AT_CELL_BLOCK_START, CT4_HEADER_SIZE + CT4_INDEX_ENTRY_SIZE * tileCount);
    writeLittleEndian16(header->bytes + CT4_AT_CELL_AREA_HEIGHT, static_cast<uint16_t>(cellAreaHeight(height) / 8));
    writeLittleEndian16(header->bytes + CT4_AT_CELL_AREA_WIDTH, static_cast<uint16_t>(cellAreaWidth(width) / 8));
    header->bytes[CT4_AT_CELL_COUNT] = static_cast<uint8_t>(cellCount);
    writeBigEndian16(header->bytes + CT4_AT_HEADER_FLAG, CT4_HEADER_FLAG_WRITTEN);
    writeLittleEndian32(header->bytes + CT4_AT_ORIENTATION_MARK, CT4_ORIENTATION_MARK);
    header->bytes[CT4_AT_INDEX_KIND] = numbered ? CT4_INDEX_KIND_NUMBERED : CT4_INDEX_KIND_UNNUMBERED;
    uint16_t resolutionField =
        resolution == static_cast<int32_t>(CT4_DEFAULT_RESOLUTION) ? 0 : static_cast<uint16_t>(resolution);
    writeLittleEndian16(header->bytes + CT4_AT_RESOLUTION, resolutionField);
}

}  // namespace

uint32_t ct4TileCount(uint32_t width, uint32_t height) {
    return static_cast<uint16_t>(tileGridCount(width, height));
}

uint32_t ct4CellCount(uint32_t width, uint32_t height) {
    return (cellAreaWidth(width) / TILE_SIDE) * (cellAreaHeight(height) / TILE_SIDE);
}

bool ct4BitmapFits(const BitmapDesc* bitmap) {
    return bitmap->width >= 1 && bitmap->width <= CT4_MAX_WIDTH && bitmap->height >= 1 &&
           bitmap->height <= CT4_MAX_HEIGHT && bitmap->xResolution >= 0 &&
           bitmap->xResolution <= CT4_MAX_RESOLUTION;
}

uint32_t ct4SavedWidth(const BitmapDesc* bitmap) { return (static_cast<uint32_t>(bitmap->width) + 7) & ~7u; }

int32_t ct4CheckHeader(Ct4Header* header) {
    convertBe32InPlace(header, CT4_AT_DATA_START);
    convertBe32InPlace(header, CT4_AT_UNUSED_22);
    convertBe16InPlace(header, CT4_AT_HEADER_FLAG);
    convertBytesToPixelsInPlace(header, CT4_AT_IMAGE_WIDTH);
    convertBytesToPixelsInPlace(header, CT4_AT_CELL_AREA_WIDTH);
    if (!isCt4Header(header)) return FLT_ERR_FILE_FORMAT;
    convertResolutionInPlace(header);
    return FLT_SUCCESS;
}

int32_t ct4WriteHeader(int64_t handle, const SaveRequest* saveRequest, Ct4Header* header) {
    const BitmapDesc* bitmap = saveRequest->bitmap;
    // Sizes and resolutions beyond the 16-bit fields would be cut and describe another image.
    if (!ct4BitmapFits(bitmap)) return FLT_ERR_INVALID_PARAMETER;
    fillWrittenHeader(header, ct4SavedWidth(bitmap), static_cast<uint32_t>(bitmap->height), bitmap->xResolution);
    int32_t result = writeAll(handle, header->bytes, CT4_HEADER_TEST_SIZE);
    if (result != FLT_SUCCESS) return result;
    return writeAll(handle, kPadding, CT4_PADDING_SIZE);
}

uint32_t ct4HeaderWidth(const Ct4Header* header) { return readLittleEndian16(header->bytes + CT4_AT_IMAGE_WIDTH); }

uint32_t ct4HeaderHeight(const Ct4Header* header) { return readLittleEndian16(header->bytes + CT4_AT_IMAGE_HEIGHT); }

uint32_t ct4HeaderResolution(const Ct4Header* header) { return readLittleEndian16(header->bytes + CT4_AT_RESOLUTION); }

bool ct4HeaderHasOrientationMark(const Ct4Header* header) {
    return readLittleEndian32(header->bytes + CT4_AT_ORIENTATION_MARK) == CT4_ORIENTATION_MARK;
}

uint32_t ct4HeaderDataStart(const Ct4Header* header) { return readLittleEndian32(header->bytes + CT4_AT_DATA_START); }

uint32_t ct4HeaderCellCount(const Ct4Header* header) { return header->bytes[CT4_AT_CELL_COUNT]; }
