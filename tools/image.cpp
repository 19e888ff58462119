// image.cpp - allocation, comparison and the upright transform of calstool's images.
#include "tools/image.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace calstool {

namespace {

// How the stored pixels of each view perspective lie on the upright page. The pair is the
// file's rorient: the pel path is the direction of the pixels within a stored row and the line
// progression the direction from one stored row to the next, in degrees counter-clockwise, the
// line progression counted from the pel path. The three flags follow from the pair: transposed
// when the stored rows run up or down the page (upright x comes from the stored row number),
// then mirrorX and mirrorY turn the upright column and row counts from the right and the bottom.
struct Placement {
    int32_t pelPath;
    int32_t lineProgression;
    bool transposed;
    bool mirrorX;
    bool mirrorY;
    const char* meaning;  // the side of the first stored row, then that of its first pixel
};

constexpr Placement kPlacements[8] = {
    {0, 270, false, false, false, "top-left"},     // 1: rows run right, stacked downwards
    {180, 90, false, true, false, "top-right"},    // 2: rows run left, stacked downwards
    {180, 270, false, true, true, "bottom-right"}, // 3: rows run left, stacked upwards
    {0, 90, false, false, true, "bottom-left"},    // 4: rows run right, stacked upwards
    {90, 90, true, true, true, "right-bottom"},    // 5: rows run up, stacked leftwards
    {270, 270, true, true, false, "right-top"},    // 6: rows run down, stacked leftwards
    {270, 90, true, false, false, "left-top"},     // 7: rows run down, stacked rightwards
    {90, 270, true, false, true, "left-bottom"},   // 8: rows run up, stacked rightwards
};

const Placement* findPlacement(int32_t viewPerspective) {
    if (viewPerspective < 1 || viewPerspective > 8) return nullptr;
    return &kPlacements[viewPerspective - 1];
}

}  // namespace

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
    if (bytes > SIZE_MAX) return false;
    BitmapBuffer bits;
    if (!bits.allocateZeroed(static_cast<size_t>(bytes))) return false;
    image->width = width;
    image->height = height;
    image->stride = stride;
    image->bits = std::move(bits);
    return true;
}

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

bool samePixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return false;
    uint32_t fullBytes = static_cast<uint32_t>(a.width / 8);
    uint32_t spareBits = static_cast<uint32_t>(a.width % 8);
    uint8_t lastMask = static_cast<uint8_t>(0xFF << (8 - spareBits));
    for (int32_t y = 0; y < a.height; y++) {
        const uint8_t* rowA = a.row(y);
        const uint8_t* rowB = b.row(y);
        if (std::memcmp(rowA, rowB, fullBytes) != 0) return false;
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
    if (!placement->transposed && !placement->mirrorX && !placement->mirrorY) {
        for (int32_t y = 0; y < stored.height; y++)
            std::memcpy(result.row(y), stored.row(y), std::min(stored.stride, result.stride));
        clearPadding(&result);
        *upright = std::move(result);
        return true;
    }

    // Only black pixels move, and drawings are mostly white: whole white bytes are stepped over.
    uint32_t usedBytes = static_cast<uint32_t>((static_cast<uint64_t>(stored.width) + 7) / 8);
    for (int32_t y = 0; y < stored.height; y++) {
        const uint8_t* row = stored.row(y);
        for (uint32_t byteIndex = 0; byteIndex < usedBytes; byteIndex++) {
            uint8_t byte = row[byteIndex];
            if (byte == 0) continue;
            for (int32_t bit = 0; bit < 8; bit++) {
                if (!(byte & (0x80 >> bit))) continue;
                int32_t x = static_cast<int32_t>(byteIndex * 8) + bit;
                if (x >= stored.width) break;
                int32_t u = placement->transposed ? y : x;
                int32_t v = placement->transposed ? x : y;
                if (placement->mirrorX) u = outWidth - 1 - u;
                if (placement->mirrorY) v = outHeight - 1 - v;
                result.set(u, v);
            }
        }
    }
    *upright = std::move(result);
    return true;
}

}  // namespace calstool
