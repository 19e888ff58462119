// SPDX-License-Identifier: MIT
// tiff_g4.cpp - the strips or tiles of a Group 4 TIFF decoded by the fax codec on the file itself:
// each is a T.6 stream of its own, at the offset that the TIFF's directory gives.
#include "tools/formats/tiff/tiff_g4.h"

#include <algorithm>
#include <cstring>

#include <new>
#include <vector>

#include "filter/data_map.h"
#include "host/fax.h"
#include "host/kernel.h"
#include "tools/host/filter_host.h"
#include "tools/host/kernel_file.h"

namespace calstool {

namespace {

constexpr uint16_t kCompressionGroup4 = 4;
constexpr uint16_t kPhotometricMinIsWhite = 0;
constexpr uint16_t kPhotometricMinIsBlack = 1;
constexpr uint16_t kFillOrderMsbFirst = 1;
constexpr uint32_t kGroup4Uncompressed = 2;  // T6Options bit 1: uncompressed mode allowed

uint64_t piecesNeeded(const RasterTiffLayout& tags) {
    if (tags.tileWidth == 0) return (uint64_t{tags.height} + tags.rowsPerStrip - 1) / tags.rowsPerStrip;
    uint64_t across = (uint64_t{tags.width} + tags.tileWidth - 1) / tags.tileWidth;
    uint64_t down = (uint64_t{tags.height} + tags.tileLength - 1) / tags.tileLength;
    return across * down;
}

// One T.6 stream of columns x rows at offset, into rows that lie stride bytes apart.
Failure decodePiece(int64_t handle, uint64_t fileBytes, uint64_t offset, uint64_t byteCount, uint32_t columns,
                    uint32_t rows, uint8_t* bits, uint32_t stride) {
    if (byteCount == 0 || offset > fileBytes || byteCount > fileBytes - offset)
        return {TOOL_ERR_TIFF, "a strip or tile lies beyond the file's end"};
    FaxHeader header{};
    header.codecFormat = FMT_FAX_G4;
    header.width = static_cast<int32_t>(columns);
    header.height = static_cast<int32_t>(rows);
    header.bitsPerPixel = 1;
    header.dataOffset = offset;
    BitmapDesc bitmap{};
    bitmap.width = static_cast<int32_t>(columns);
    bitmap.height = static_cast<int32_t>(rows);
    bitmap.bytesPerLine = stride;
    bitmap.bits = bits;
    LoadRequest request{};
    FileInfo info{};
    request.bitmap = &bitmap;
    request.fileInfo = &info;
    int32_t result = faxLoadPlain(&request, handle, &header, &info, &bitmap, 0, 0, 0);
    if (result == FLT_ERR_NO_MEMORY) return {TOOL_ERR_OUT_OF_MEMORY, {}};
    if (result < FLT_SUCCESS)
        return {TOOL_ERR_TIFF, "damaged Group 4 data (the codec's result " + std::to_string(result) + ")"};
    return {};
}

Failure decodeStrips(int64_t handle, uint64_t fileBytes, const TiffLayout& layout, Image* image) {
    const RasterTiffLayout& tags = layout.tags;
    for (uint32_t strip = 0; strip < tags.pieceCount; strip++) {
        uint32_t y = strip * tags.rowsPerStrip;
        uint32_t rows = std::min(tags.rowsPerStrip, tags.height - y);
        Failure failure = decodePiece(handle, fileBytes, layout.offsets[strip], layout.byteCounts[strip], tags.width,
                                      rows, image->row(static_cast<int32_t>(y)), image->stride);
        if (!succeeded(failure)) return {failure.code, "strip " + std::to_string(strip) + ": " + failure.detail};
    }
    return {};
}

// Each tile into a bitmap of its own, then its part inside the image into place: the decoder
// writes whole rows of what it is given.
Failure decodeTiles(int64_t handle, uint64_t fileBytes, const TiffLayout& layout, Image* image) {
    const RasterTiffLayout& tags = layout.tags;
    Image tile;
    if (!allocateImage(&tile, static_cast<int32_t>(tags.tileWidth), static_cast<int32_t>(tags.tileLength)))
        return {TOOL_ERR_OUT_OF_MEMORY, {}};
    uint32_t across = static_cast<uint32_t>((uint64_t{tags.width} + tags.tileWidth - 1) / tags.tileWidth);
    for (uint32_t index = 0; index < tags.pieceCount; index++) {
        uint32_t x = (index % across) * tags.tileWidth;
        uint32_t y = (index / across) * tags.tileLength;
        Failure failure = decodePiece(handle, fileBytes, layout.offsets[index], layout.byteCounts[index],
                                      tags.tileWidth, tags.tileLength, tile.bits.data(), tile.stride);
        if (!succeeded(failure)) return {failure.code, "tile " + std::to_string(index) + ": " + failure.detail};
        uint32_t columns = std::min(tags.tileWidth, tags.width - x);
        uint32_t rows = std::min(tags.tileLength, tags.height - y);
        for (uint32_t r = 0; r < rows; r++)
            std::memcpy(image->row(static_cast<int32_t>(y + r)) + x / 8, tile.row(static_cast<int32_t>(r)),
                        (columns + 7) / 8);
    }
    return {};
}

void invertRows(Image* image) {
    uint32_t usedBytes = static_cast<uint32_t>((static_cast<uint64_t>(image->width) + 7) / 8);
    for (int32_t y = 0; y < image->height; y++) {
        uint8_t* row = image->row(y);
        for (uint32_t i = 0; i < usedBytes; i++) row[i] = static_cast<uint8_t>(~row[i]);
    }
}

Failure decodeWithCodec(const std::string& path, const TiffLayout& layout, uint64_t maxPixels, Image* image) {
    const RasterTiffLayout& tags = layout.tags;
    std::string size = std::to_string(tags.width) + " x " + std::to_string(tags.height);
    uint64_t pixels = 0;
    if (!pixelCount(tags.width, tags.height, &pixels)) return {TOOL_ERR_BAD_SIZE, size};
    if (pixels > maxPixels) return {TOOL_ERR_TOO_LARGE, size};
    KernelFile file(path);
    if (!file.open()) return {FLT_ERR_FILE_OPEN, {}};
    int64_t fileEnd = kernSeek(file.handle, 0, KERN_SEEK_END);
    if (fileEnd < 0) return {FLT_ERR_FILE_READ, {}};
    // Every strip or tile costs at least a byte: a directory claiming more pieces than the file
    // has bytes describes no real file, and is refused before the bitmap is allocated.
    if (tags.pieceCount > static_cast<uint64_t>(fileEnd)) return {FLT_ERR_FILE_READ, {}};

    Image stored;
    if (!allocateImage(&stored, static_cast<int32_t>(tags.width), static_cast<int32_t>(tags.height)))
        return {TOOL_ERR_OUT_OF_MEMORY, {}};
    uint64_t fileBytes = static_cast<uint64_t>(fileEnd);
    Failure failure = tags.tileWidth ? decodeTiles(file.handle, fileBytes, layout, &stored)
                                     : decodeStrips(file.handle, fileBytes, layout, &stored);
    if (!succeeded(failure)) return failure;
    if (tags.photometric == kPhotometricMinIsBlack) invertRows(&stored);
    clearPadding(&stored);
    setFileResolution(&stored, tags.xResolution, tags.yResolution);
    stored.viewPerspective = tags.viewPerspective;
    *image = std::move(stored);
    return {};
}

// The strip's bytes, read through the kernel.
Failure readStrip(const std::string& path, uint64_t offset, uint64_t count, std::vector<uint8_t>* bytes) {
    KernelFile file(path);
    if (!file.open()) return {FLT_ERR_FILE_OPEN, {}};
    int64_t fileEnd = kernSeek(file.handle, 0, KERN_SEEK_END);
    if (fileEnd < 0 || offset > static_cast<uint64_t>(fileEnd) || count > static_cast<uint64_t>(fileEnd) - offset ||
        count > UINT32_MAX)
        return {TOOL_ERR_TIFF, "the strip lies beyond the file's end"};
    try {
        bytes->resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return {TOOL_ERR_OUT_OF_MEMORY, {}};
    }
    if (kernSeek(file.handle, static_cast<int64_t>(offset), KERN_SEEK_SET) != static_cast<int64_t>(offset) ||
        kernRead(file.handle, bytes->data(), static_cast<uint32_t>(count)) != count)
        return {FLT_ERR_FILE_READ, {}};
    return {};
}

}  // namespace

bool codecDecodes(const TiffLayout& layout) {
    const RasterTiffLayout& tags = layout.tags;
    if (tags.compression != kCompressionGroup4 || tags.bitsPerSample != 1 || tags.samplesPerPixel != 1) return false;
    if (tags.fillOrder != kFillOrderMsbFirst || (tags.faxOptions & kGroup4Uncompressed)) return false;
    if (tags.photometric != kPhotometricMinIsWhite && tags.photometric != kPhotometricMinIsBlack) return false;
    if (tags.width == 0 || tags.height == 0 || tags.width > INT32_MAX || tags.height > INT32_MAX) return false;
    if (tags.viewPerspective < 1 || tags.viewPerspective > 8) return false;
    if (tags.tileWidth) {
        // A tile beyond the image by more than the 16 pixels that its sides round to would make the
        // scratch tile larger than the image: such a file is left to libtiff.
        if (tags.tileWidth % 8 || tags.tileLength == 0 || tags.tileWidth > tags.width + 15 ||
            tags.tileLength > tags.height + 15)
            return false;
    } else if (tags.rowsPerStrip == 0) {
        return false;
    }
    return tags.pieceCount == piecesNeeded(tags) && layout.offsets.size() == tags.pieceCount &&
           layout.byteCounts.size() == tags.pieceCount;
}

Failure copyTiffToType1(const std::string& tiffPath, uint32_t page, const std::string& output, const Image& image,
                        bool* copied) {
    *copied = false;
    TiffLayout layout;
    Failure failure = readTiffLayout(tiffPath, page, &layout);
    if (!succeeded(failure)) return failure;
    const RasterTiffLayout& tags = layout.tags;
    bool asTheyAre = codecDecodes(layout) && tags.tileWidth == 0 && tags.pieceCount == 1 &&
                     tags.photometric == kPhotometricMinIsWhite && tags.viewPerspective == 1 &&
                     static_cast<int64_t>(tags.width) == image.width &&
                     static_cast<int64_t>(tags.height) == image.height;
    if (!asTheyAre) return {};
    std::vector<uint8_t> data;
    failure = readStrip(tiffPath, layout.offsets[0], layout.byteCounts[0], &data);
    if (!succeeded(failure)) return failure;

    // The image is the page as it is stored, which asTheyAre found upright.
    BitmapDesc bitmap = bitmapRecordOf(image);
    SaveRequest request{};
    request.fileName = output.c_str();
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.formatCode = FMT_CALS_TYPE1;
    // The save replaces output whole or not at all: a failure leaves nothing to remove.
    int32_t result = fltSaveCodedType1(&request, data.data(), data.size());
    if (result != FLT_SUCCESS) return {result, {}};
    *copied = true;
    return {};
}

Failure readTiffImage(const std::string& path, uint64_t maxPixels, uint32_t page, Image* image) {
    TiffLayout layout;
    Failure failure = readTiffLayout(path, page, &layout);
    if (!succeeded(failure)) return failure;
    if (codecDecodes(layout)) return decodeWithCodec(path, layout, maxPixels, image);
    return readTiff(path, maxPixels, page, image);
}

}  // namespace calstool
