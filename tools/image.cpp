// image.cpp - allocation, comparison and the upright transform of calstool's images.
#include "tools/image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "tools/perspective.h"

namespace calstool {

namespace {

// The pixels move a byte of eight at a time, never one by one: a row's bytes reversed bit for
// bit for the mirrors, 8 x 8 blocks turned about their diagonal for the transposed perspectives.

constexpr std::array<uint8_t, 256> kReversedBits = [] {
    std::array<uint8_t, 256> table{};
    for (uint32_t value = 0; value < 256; value++) {
        uint32_t reversed = 0;
        for (uint32_t bit = 0; bit < 8; bit++)
            if (value & (1u << bit)) reversed |= 0x80u >> bit;
        table[value] = static_cast<uint8_t>(reversed);
    }
    return table;
}();

// Eight rows of one byte each, the first row in the high byte and each row's first pixel in its
// most significant bit, turned about the diagonal: byte i of the result holds column i, its
// most significant bit from the first row.
uint64_t transpose8x8(uint64_t block) {
    uint64_t swap = (block ^ (block >> 7)) & 0x00AA00AA00AA00AAull;
    block ^= swap ^ (swap << 7);
    swap = (block ^ (block >> 14)) & 0x0000CCCC0000CCCCull;
    block ^= swap ^ (swap << 14);
    swap = (block ^ (block >> 28)) & 0x00000000F0F0F0F0ull;
    block ^= swap ^ (swap << 28);
    return block;
}

// 64-bit words of pixels, the first pixel in the most significant bit.
uint64_t loadBigEndian64(const uint8_t* bytes) {
    uint64_t value = 0;
    for (int i = 0; i < 8; i++) value = (value << 8) | bytes[i];
    return value;
}

void storeLittleEndian64(uint8_t* bytes, uint64_t value) {
    for (int i = 0; i < 8; i++) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t reverseBitsOfBytes(uint64_t value) {
    value = ((value >> 1) & 0x5555555555555555ull) | ((value & 0x5555555555555555ull) << 1);
    value = ((value >> 2) & 0x3333333333333333ull) | ((value & 0x3333333333333333ull) << 2);
    return ((value >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((value & 0x0F0F0F0F0F0F0F0Full) << 4);
}

// The 64 pixels in reverse order.
uint64_t reverse64(uint64_t value) {
    uint64_t swapped = 0;
    for (int i = 0; i < 8; i++) swapped = (swapped << 8) | ((value >> (8 * i)) & 0xFF);
    return reverseBitsOfBytes(swapped);
}

// ORs 64 pixels into row from pixel x on; x may lie off a byte boundary and partly outside the
// row, where the pixels are white: only bytes inside rowBytes are written.
void putPixels64(uint8_t* row, uint32_t rowBytes, int64_t x, uint64_t pixels) {
    int64_t firstByte = x >= 0 ? x / 8 : -((7 - x) / 8);
    uint32_t shift = static_cast<uint32_t>(x - firstByte * 8);
    uint64_t head = pixels >> shift;
    for (int64_t k = 0; k < 8; k++) {
        int64_t index = firstByte + k;
        if (index >= 0 && index < rowBytes) row[index] |= static_cast<uint8_t>(head >> (56 - 8 * k));
    }
    int64_t last = firstByte + 8;
    if (shift != 0 && last >= 0 && last < rowBytes) row[last] |= static_cast<uint8_t>(pixels << (8 - shift));
}

// Perspectives 2 and 3: each row read from its end. Upright pixel u is stored pixel
// width - 1 - u, so the upright word of pixels 64q to 64q + 63 is the stored word that starts at
// pixel width - 64 (q + 1), reversed; the last upright bytes, whose stored pixels start before
// the row, are made byte by byte from the reversed stored bytes moved by the row's padding bits.
void mirrorRows(const Image& stored, const Placement& placement, Image* result) {
    uint32_t width = static_cast<uint32_t>(stored.width);
    uint32_t usedBytes = (width + 7) / 8;
    uint32_t padding = usedBytes * 8 - width;
    uint32_t words = width / 64;
    for (int32_t y = 0; y < stored.height; y++) {
        const uint8_t* row = stored.row(y);
        uint8_t* out = result->row(placement.mirrorY ? result->height - 1 - y : y);
        for (uint32_t q = 0; q < words; q++) {
            uint32_t first = width - 64 * (q + 1);
            uint32_t shift = first & 7;
            uint64_t pixels = loadBigEndian64(row + first / 8);
            if (shift != 0) pixels = (pixels << shift) | (row[first / 8 + 8] >> (8 - shift));
            // Stored in little-endian order, the bytes reversed bit for bit are the word reversed.
            storeLittleEndian64(out + 8 * q, reverseBitsOfBytes(pixels));
        }
        const uint8_t* end = row + usedBytes;
        for (uint32_t k = 8 * words; k + 1 < usedBytes; k++) {
            uint32_t pair = (uint32_t{kReversedBits[end[-1 - static_cast<int64_t>(k)]]} << 8) |
                            kReversedBits[end[-2 - static_cast<int64_t>(k)]];
            out[k] = static_cast<uint8_t>(pair >> (8 - padding));
        }
        if (8 * words < usedBytes)
            out[usedBytes - 1] = static_cast<uint8_t>(kReversedBits[row[0]] << padding);
    }
}

// Perspectives 5 to 8: stored column x becomes upright row x (counted from the bottom when
// mirrorY), stored row y upright column y (from the right when mirrorX). 64 stored rows at a
// time: each byte column gives eight 8 x 8 blocks, turned about their diagonals, and so one word
// of 64 pixels for each of eight upright rows; white stretches, most of a drawing, cost a test.
void transposeRows(const Image& stored, const Placement& placement, Image* result) {
    constexpr int32_t kBand = 64;
    uint32_t usedBytes = static_cast<uint32_t>((static_cast<uint64_t>(stored.width) + 7) / 8);
    uint32_t outBytes = static_cast<uint32_t>((static_cast<uint64_t>(result->width) + 7) / 8);
    std::vector<uint8_t> whiteRow(usedBytes, 0);  // stands in for the rows after the last
    for (int32_t y0 = 0; y0 < stored.height; y0 += kBand) {
        const uint8_t* rows[kBand];
        for (int32_t j = 0; j < kBand; j++) rows[j] = y0 + j < stored.height ? stored.row(y0 + j) : whiteRow.data();
        // Where the band's 64 pixels go in each upright row; mirrored, the white rows after the
        // last fall before the row's start.
        int64_t first = placement.mirrorX ? static_cast<int64_t>(result->width) - kBand - y0 : y0;
        for (uint32_t byteIndex = 0; byteIndex < usedBytes; byteIndex++) {
            uint64_t blocks[8];
            uint64_t any = 0;
            for (int32_t g = 0; g < 8; g++) {
                const uint8_t* const* r = rows + 8 * g;
                blocks[g] = (uint64_t{r[0][byteIndex]} << 56) | (uint64_t{r[1][byteIndex]} << 48) |
                            (uint64_t{r[2][byteIndex]} << 40) | (uint64_t{r[3][byteIndex]} << 32) |
                            (uint64_t{r[4][byteIndex]} << 24) | (uint64_t{r[5][byteIndex]} << 16) |
                            (uint64_t{r[6][byteIndex]} << 8) | uint64_t{r[7][byteIndex]};
                any |= blocks[g];
            }
            if (any == 0) continue;
            for (uint64_t& block : blocks) block = transpose8x8(block);
            int32_t x0 = static_cast<int32_t>(byteIndex * 8);
            int32_t columns = std::min(8, stored.width - x0);
            for (int32_t i = 0; i < columns; i++) {
                uint64_t pixels = 0;
                for (int32_t g = 0; g < 8; g++) pixels = (pixels << 8) | ((blocks[g] >> (56 - 8 * i)) & 0xFF);
                if (pixels == 0) continue;
                if (placement.mirrorX) pixels = reverse64(pixels);
                int32_t v = placement.mirrorY ? result->height - 1 - (x0 + i) : x0 + i;
                putPixels64(result->row(v), outBytes, first, pixels);
            }
        }
    }
}

}  // namespace

// Multiplies only after a division shows that the product fits: w may be at most UINT64_MAX / h,
// rounded down. The test for positive sides comes first because it also keeps h from being 0
// there. On false, *count is left as it was.
bool pixelCount(int64_t width, int64_t height, uint64_t* count) {
    if (width <= 0 || height <= 0) return false;
    uint64_t w = static_cast<uint64_t>(width);
    uint64_t h = static_cast<uint64_t>(height);
    if (w > UINT64_MAX / h) return false;
    *count = w * h;
    return true;
}

bool allocateImage(Image* image, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return false;
    uint32_t stride = paddedStride(width);
    uint64_t bytes = static_cast<uint64_t>(stride) * static_cast<uint64_t>(height);
    // Matters where size_t is narrower than 64 bits: the cast below would otherwise cut the size
    // short and allocate too little.
    if (bytes > SIZE_MAX) return false;
    BitmapBuffer bits;
    if (!bits.allocateZeroed(static_cast<size_t>(bytes))) return false;
    // The fields change only once the memory is there, so a failed call leaves the image as it
    // was. Resolution and view perspective are not touched at all.
    image->width = width;
    image->height = height;
    image->stride = stride;
    image->bits = std::move(bits);
    return true;
}

// Width 10 uses 2 bytes with 6 spare bits, so the last used byte is masked with 0xC0 and the rest
// of the stride is zeroed. A width that is a multiple of 8 gives the mask 0xFF, which keeps the
// whole byte. The width must be at least 1, as usedBytes - 1 is an index.
void clearPadding(Image* image) {
    uint32_t usedBytes = static_cast<uint32_t>((static_cast<uint64_t>(image->width) + 7) / 8);
    uint32_t spareBits = static_cast<uint32_t>(usedBytes * 8 - static_cast<uint32_t>(image->width));
    uint8_t lastMask = static_cast<uint8_t>(0xFF << spareBits);
    for (int32_t y = 0; y < image->height; y++) {
        uint8_t* row = image->row(y);
        row[usedBytes - 1] &= lastMask;
        if (image->stride > usedBytes) std::memset(row + usedBytes, 0, image->stride - usedBytes);
    }
}

// Compares whole bytes first, then the leftover bits: width 10 is one full byte and the top 2 bits
// of the next, mask 0xC0. Strides may differ, as each image finds its own rows; resolution and
// view perspective are not compared.
bool samePixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return false;
    uint32_t fullBytes = static_cast<uint32_t>(a.width / 8);
    uint32_t spareBits = static_cast<uint32_t>(a.width % 8);
    uint8_t lastMask = static_cast<uint8_t>(0xFF << (8 - spareBits));
    for (int32_t y = 0; y < a.height; y++) {
        const uint8_t* rowA = a.row(y);
        const uint8_t* rowB = b.row(y);
        if (std::memcmp(rowA, rowB, fullBytes) != 0) return false;
        // spareBits is tested first because with none left over, rowA[fullBytes] may lie beyond
        // the row: a width of 32 fills its 4-byte stride exactly.
        if (spareBits && ((rowA[fullBytes] ^ rowB[fullBytes]) & lastMask)) return false;
    }
    return true;
}

const char* perspectiveMeaning(int32_t viewPerspective) {
    const Placement* placement = findPlacement(viewPerspective);
    return placement ? placement->meaning : "unknown";
}

bool makeUpright(const Image& stored, Image* upright) {
    const Placement* placement = findPlacement(stored.viewPerspective);
    if (!placement) return false;
    int32_t outWidth = placement->transposed ? stored.height : stored.width;
    int32_t outHeight = placement->transposed ? stored.width : stored.height;
    Image result;
    if (!allocateImage(&result, outWidth, outHeight)) return false;
    result.xResolution = placement->transposed ? stored.yResolution : stored.xResolution;
    result.yResolution = placement->transposed ? stored.xResolution : stored.yResolution;
    result.viewPerspective = 1;
    result.resolutionKnown = stored.resolutionKnown;
    if (placement->transposed) {
        transposeRows(stored, *placement, &result);
    } else if (placement->mirrorX) {
        mirrorRows(stored, *placement, &result);
    } else {
        // The rows as they are, top to bottom or bottom to top.
        for (int32_t y = 0; y < stored.height; y++) {
            int32_t v = placement->mirrorY ? outHeight - 1 - y : y;
            std::memcpy(result.row(v), stored.row(y), std::min(stored.stride, result.stride));
        }
        clearPadding(&result);
    }
    *upright = std::move(result);
    return true;
}

}  // namespace calstool
