// SPDX-License-Identifier: MIT
// png_bitonal_reader.cpp - the quick read of a plain 1-bit grey PNG (no interlace, no
// transparency), the kind that calstool and most scanners write: the chunks are read here, the
// image data inflated by libdeflate in one call straight into calstool's bitmap, and the rows
// unfiltered and inverted in place.
//
// libdeflate inflates such data about three times as fast as zlib's streaming inflate, which
// libpng uses, but it takes the whole compressed stream at once and gives the whole inflated
// stream: the IDAT chunks are gathered first, up to kMaxGatheredBytes. The inflated rows, each
// one filter byte longer than its bytes in the bitmap, fit in the bitmap when its stride
// exceeds the row's bytes; they are then moved to their places from the last up, each row's
// filter byte kept in the padding byte after it until the row is unfiltered. Otherwise they are
// inflated into a buffer of their own, up to kMaxInflatedBytes, and unfiltered from there.
//
// Any file that is not of this kind, or holds more compressed data, or that libdeflate refuses
// (damaged data, more data than the image) is left to libpng's row-by-row read, which reads
// every kind and gives libpng's reason for a bad file.
#include "tools/formats/png/png_reader.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <new>
#include <vector>

#include "tools/formats/png/png_layout.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "tools/host/results.h"

namespace calstool::raster {

namespace {

using namespace png;

// The compressed image data gathered for one inflate at most; a file with more goes through
// libpng, whose memory does not grow with the file.
constexpr size_t kMaxGatheredBytes = size_t{16} * 1024 * 1024;
// The inflated rows held beside the bitmap at most: with the gathered data, the read stays
// within the bitmap and 64 MiB.
constexpr size_t kMaxInflatedBytes = size_t{40} * 1024 * 1024;

// The row filters.
enum : uint8_t { kFilterNone = 0, kFilterSub = 1, kFilterUp = 2, kFilterAverage = 3, kFilterPaeth = 4 };

bool readExactly(FILE* file, void* bytes, size_t count) { return std::fread(bytes, 1, count, file) == count; }

// The data of the chunk whose head was read, with its CRC checked.
bool readChunkData(FILE* file, const uint8_t head[kChunkHeadBytes], uint8_t* data, size_t length) {
    uint8_t crcBytes[kChunkCrcBytes];
    if (!readExactly(file, data, length) || !readExactly(file, crcBytes, sizeof crcBytes)) return false;
    uLong crc = crc32(0, head + 4, 4);
    crc = crc32(crc, data, static_cast<uInt>(length));
    return static_cast<uint32_t>(crc) == bigEndian32(crcBytes);
}

bool isType(const uint8_t head[kChunkHeadBytes], const char* type) { return std::memcmp(head + 4, type, 4) == 0; }

// What the chunks told, and the image data gathered.
struct BitonalFile {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t xPixelsPerMetre = 0;
    uint32_t yPixelsPerMetre = 0;
    std::vector<uint8_t> data;
};

// The signature and IHDR, as every reader of calstool's reads them; false when the file is not
// a plain 1-bit grey PNG, or is damaged in a way that libpng should name.
bool readHeader(FILE* file, BitonalFile* bitonal) {
    uint8_t bytes[kHeaderBytes];
    Header header;
    if (!readExactly(file, bytes, sizeof bytes) || png::readHeader(bytes, sizeof bytes, &header) != HeaderFault::None)
        return false;
    if (header.bitDepth != 1 || header.colourType != 0 || header.compression != 0 || header.filterMethod != 0 ||
        header.interlace != 0)
        return false;
    bitonal->width = header.width;
    bitonal->height = header.height;
    return bitonal->width != 0 && bitonal->height != 0 && bitonal->width <= INT32_MAX && bitonal->height <= INT32_MAX;
}

// The chunks after IHDR up to IEND, the image data gathered; false as for readHeader, and when
// the file holds transparency or more image data than this read gathers.
bool gatherChunks(FILE* file, BitonalFile* png) {
    uint8_t head[kChunkHeadBytes];
    bool dataSeen = false;
    bool dataEnded = false;
    // Each turn reads a chunk or steps past one, so the file's length ends the loop.
    for (;;) {
        if (!readExactly(file, head, sizeof head)) return false;
        uint32_t length = bigEndian32(head);
        if (length > kMaxChunkData) return false;
        if (isType(head, "IDAT")) {
            if (dataEnded || length > kMaxGatheredBytes - png->data.size()) return false;
            size_t at = png->data.size();
            try {
                png->data.resize(at + length);
            } catch (const std::bad_alloc&) {
                return false;
            }
            if (!readChunkData(file, head, png->data.data() + at, length)) return false;
            dataSeen = true;
            continue;
        }
        dataEnded = dataSeen;
        if (isType(head, "IEND")) return dataSeen && length == 0;
        if (isType(head, "pHYs") && length == kPhysBytes && !dataSeen) {
            uint8_t phys[kPhysBytes];
            if (!readChunkData(file, head, phys, sizeof phys)) return false;
            if (phys[kPhysUnit] == kPhysUnitMetre) {
                png->xPixelsPerMetre = bigEndian32(phys + kPhysX);
                png->yPixelsPerMetre = bigEndian32(phys + kPhysY);
            }
            continue;
        }
        // Transparency, a palette, and critical chunks of any other kind are libpng's to judge;
        // other ancillary chunks play no part in the page.
        bool critical = (head[4] & 0x20) == 0;
        if (critical || isType(head, "tRNS")) return false;
        if (std::fseek(file, static_cast<long>(length) + static_cast<long>(kChunkCrcBytes), SEEK_CUR) != 0)
            return false;
    }
}

inline uint8_t paethPredictor(uint8_t left, uint8_t above, uint8_t aboveLeft) {
    int estimate = left + above - aboveLeft;
    int toLeft = estimate > left ? estimate - left : left - estimate;
    int toAbove = estimate > above ? estimate - above : above - estimate;
    int toAboveLeft = estimate > aboveLeft ? estimate - aboveLeft : aboveLeft - estimate;
    if (toLeft <= toAbove && toLeft <= toAboveLeft) return left;
    return toAbove <= toAboveLeft ? above : aboveLeft;
}

// Undoes the filter of a row in place; above is the row before, unfiltered (zeros for the
// first). A 1-bit pixel's filter unit is one byte.
bool unfilterRow(uint8_t filter, uint8_t* row, const uint8_t* above, size_t bytes) {
    switch (filter) {
        case kFilterNone: return true;
        case kFilterSub:
            for (size_t i = 1; i < bytes; i++) row[i] = static_cast<uint8_t>(row[i] + row[i - 1]);
            return true;
        case kFilterUp:
            for (size_t i = 0; i < bytes; i++) row[i] = static_cast<uint8_t>(row[i] + above[i]);
            return true;
        case kFilterAverage:
            row[0] = static_cast<uint8_t>(row[0] + (above[0] >> 1));
            for (size_t i = 1; i < bytes; i++) row[i] = static_cast<uint8_t>(row[i] + ((row[i - 1] + above[i]) >> 1));
            return true;
        case kFilterPaeth:
            row[0] = static_cast<uint8_t>(row[0] + above[0]);
            for (size_t i = 1; i < bytes; i++)
                row[i] = static_cast<uint8_t>(row[i] + paethPredictor(row[i - 1], above[i], above[i - 1]));
            return true;
        default: return false;
    }
}

// The inflated rows (filter byte, then the row's bytes, end to end at the start of the bitmap)
// moved to their places, unfiltered and inverted into the bitmap's 1 = black.
int32_t placeRows(const RasterBitmap& bitmap, size_t rowBytes, RasterMessage* message) {
    size_t stride = bitmap.stride;
    size_t packed = rowBytes + 1;
    for (size_t y = static_cast<size_t>(bitmap.height); y-- > 0;) {
        uint8_t* source = bitmap.bits + y * packed;
        uint8_t filter = source[0];
        uint8_t* target = bitmap.bits + y * stride;
        std::memmove(target, source + 1, rowBytes);
        target[rowBytes] = filter;  // the padding byte, until the row is unfiltered
    }
    std::vector<uint8_t> above;
    try {
        above.assign(rowBytes, 0);
    } catch (const std::bad_alloc&) {
        return TOOL_ERR_OUT_OF_MEMORY;
    }
    for (int32_t y = 0; y < bitmap.height; y++) {
        uint8_t* row = rowOf(bitmap, y);
        uint8_t filter = row[rowBytes];
        row[rowBytes] = 0;
        if (!unfilterRow(filter, row, above.data(), rowBytes)) {
            putMessage(message, "row " + std::to_string(y) + " has the unknown filter type " + std::to_string(filter));
            return TOOL_ERR_PNG;
        }
        std::memcpy(above.data(), row, rowBytes);
        for (size_t i = 0; i < rowBytes; i++) row[i] = static_cast<uint8_t>(~row[i]);
    }
    return 1;
}

// The inflated rows in rows (filter byte, then the row's bytes, end to end) unfiltered there
// and put inverted into the bitmap.
int32_t unfilterIntoBitmap(uint8_t* rows, const RasterBitmap& bitmap, size_t rowBytes, RasterMessage* message) {
    std::vector<uint8_t> zeros;
    try {
        zeros.assign(rowBytes, 0);
    } catch (const std::bad_alloc&) {
        return TOOL_ERR_OUT_OF_MEMORY;
    }
    const uint8_t* above = zeros.data();
    for (int32_t y = 0; y < bitmap.height; y++) {
        uint8_t* row = rows + static_cast<size_t>(y) * (rowBytes + 1);
        if (!unfilterRow(row[0], row + 1, above, rowBytes)) {
            putMessage(message, "row " + std::to_string(y) + " has the unknown filter type " + std::to_string(row[0]));
            return TOOL_ERR_PNG;
        }
        uint8_t* target = rowOf(bitmap, y);
        for (size_t i = 0; i < rowBytes; i++) target[i] = static_cast<uint8_t>(~row[1 + i]);
        above = row + 1;
    }
    return 1;
}

// The buffer of the inflated rows, not cleared (the inflate writes every byte). Where the
// system has transparent huge pages on request, it takes them: the pages of a buffer this size,
// faulted in 4 KiB at a time, cost the kernel about as long as the inflate itself.
struct RowsBuffer {
    uint8_t* bytes = nullptr;
    size_t length = 0;
};

RowsBuffer takeRowsBuffer(size_t bytes) {
    RowsBuffer buffer;
#ifdef __linux__
    constexpr size_t kHugePage = size_t{2} * 1024 * 1024;
    buffer.length = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* mapped = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return {};
    madvise(mapped, buffer.length, MADV_HUGEPAGE);  // a hint: without it, small pages serve
    buffer.bytes = static_cast<uint8_t*>(mapped);
#else
    buffer.bytes = new (std::nothrow) uint8_t[bytes];
    buffer.length = bytes;
#endif
    return buffer;
}

void giveRowsBuffer(RowsBuffer* buffer) {
#ifdef __linux__
    if (buffer->bytes) munmap(buffer->bytes, buffer->length);
#else
    delete[] buffer->bytes;
#endif
    buffer->bytes = nullptr;
}

// All of the image data inflated into out, of exactly expected bytes.
bool inflateAll(const std::vector<uint8_t>& data, uint8_t* out, size_t expected) {
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater) return false;
    size_t inflated = 0;
    libdeflate_result result = libdeflate_zlib_decompress(inflater, data.data(), data.size(), out, expected, &inflated);
    libdeflate_free_decompressor(inflater);
    return result == LIBDEFLATE_SUCCESS && inflated == expected;
}

}  // namespace

int32_t readPlainBitonalPng(FILE* file, const RasterAllocator& allocator, RasterBitmap* bitmap, bool* allocated,
                            RasterMessage* message) {
    BitonalFile png;
    if (!readHeader(file, &png)) return kNotReadHere;
    // The pixel limit, checked by calstool's allocator, comes before anything else is taken.
    bitmap->width = static_cast<int32_t>(png.width);
    bitmap->height = static_cast<int32_t>(png.height);
    bitmap->viewPerspective = 1;
    int32_t allocatedResult = allocator.allocate(allocator.context, bitmap);
    if (allocatedResult != 1) return allocatedResult;
    *allocated = true;
    if (!gatherChunks(file, &png)) return kNotReadHere;
    bitmap->xResolution = dotsPerInch(png.xPixelsPerMetre);
    bitmap->yResolution = dotsPerInch(png.yPixelsPerMetre);
    size_t rowBytes = (static_cast<size_t>(png.width) + 7) / 8;
    size_t expected = (rowBytes + 1) * static_cast<size_t>(png.height);
    if (bitmap->stride >= rowBytes + 1) {
        if (!inflateAll(png.data, bitmap->bits, expected)) return kNotReadHere;
        return placeRows(*bitmap, rowBytes, message);
    }
    if (expected > kMaxInflatedBytes) return kNotReadHere;
    RowsBuffer rows = takeRowsBuffer(expected);
    if (!rows.bytes) return kNotReadHere;
    int32_t result = inflateAll(png.data, rows.bytes, expected)
                         ? unfilterIntoBitmap(rows.bytes, *bitmap, rowBytes, message)
                         : kNotReadHere;
    giveRowsBuffer(&rows);
    return result;
}

}  // namespace calstool::raster
