// SPDX-License-Identifier: MIT
// image.cpp - allocation, comparison and the upright form of calstool's images; the transform
// itself is tools/host/upright.c, shared with the desktop image loader.
#include "tools/host/image.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "host/fax.h"
#include "tools/host/upright.h"

namespace calstool {

bool pixelCount(int64_t width, int64_t height, uint64_t* count) {
    if (width <= 0 || height <= 0) return false;
    uint64_t w = static_cast<uint64_t>(width);
    uint64_t h = static_cast<uint64_t>(height);
    if (w > UINT64_MAX / h) return false;
    *count = w * h;
    return true;
}

void setFileResolution(Image* image, int64_t xResolution, int64_t yResolution) {
    auto given = [](int64_t dpi) { return dpi > 0 && dpi <= INT32_MAX; };
    image->resolutionKnown = given(xResolution);
    image->xResolution = given(xResolution) ? static_cast<int32_t>(xResolution) : kDefaultResolution;
    image->yResolution = given(yResolution) ? static_cast<int32_t>(yResolution) : image->xResolution;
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

void clearPadding(Image* image) { clearPaddingOfRows(image, 0, image->height); }

void clearPaddingOfRows(Image* image, int32_t first, int32_t end) {
    uint32_t usedBytes = static_cast<uint32_t>((static_cast<uint64_t>(image->width) + 7) / 8);
    uint32_t spareBits = static_cast<uint32_t>(usedBytes * 8 - static_cast<uint32_t>(image->width));
    uint8_t lastMask = static_cast<uint8_t>(0xFF << spareBits);
    for (int32_t y = std::max(first, 0); y < std::min(end, image->height); y++) {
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
    const UprightPlacement* placement = uprightPlacement(viewPerspective);
    return placement ? placement->meaning : "unknown";
}

Failure pageForOutput(const Image& image, bool keepsPerspective, uint32_t threads, Image* upright, const Image** page) {
    *page = &image;
    if (keepsPerspective || image.viewPerspective == 1) return {};
    if (!uprightPlacement(image.viewPerspective)) return {TOOL_ERR_BAD_ORIENTATION, {}};
    if (!makeUpright(image, upright, threads)) return {TOOL_ERR_OUT_OF_MEMORY, {}};
    *page = upright;
    return {};
}

namespace {

// The parts of one turn, taken in turn by whichever thread is free: a helper may join late or
// not at all, and the calling thread alone can do every part. The k-th part taken is part
// (k % spread) * stride + k / spread: the parts that run at once lie far apart on the page, so
// that their first writes to the fresh upright page fall on different huge pages, which the
// system zeroes a whole one at a fault, while a thread that touches the same one waits.
struct TurnParts {
    const UprightBitmap* stored;
    int32_t viewPerspective;
    UprightBitmap* upright;
    uint32_t count;
    uint32_t spread;
    uint32_t stride;
    std::atomic<uint32_t> next{0};
};

void turnParts(void* context, uint32_t /*worker*/) {
    auto* parts = static_cast<TurnParts*>(context);
    uint32_t taken = parts->spread * parts->stride;
    for (uint32_t k = parts->next.fetch_add(1); k < taken; k = parts->next.fetch_add(1)) {
        uint32_t part = (k % parts->spread) * parts->stride + k / parts->spread;
        if (part < parts->count) uprightTransformPart(parts->stored, parts->viewPerspective, parts->upright, part);
    }
}

}  // namespace

uint32_t turnWorkers(const Image& stored, uint32_t threads) {
    uint64_t bytes = static_cast<uint64_t>(stored.stride) * static_cast<uint64_t>(std::max(stored.height, 0));
    return bytes >= kUprightThreadedBytes ? std::max(threads, 1u) : 1;
}

bool makeUpright(const Image& stored, Image* upright, uint32_t threads) {
    return makeUprightOn(stored, upright, turnWorkers(stored, threads));
}

bool makeUprightOn(const Image& stored, Image* upright, uint32_t workers) {
    const UprightPlacement* placement = uprightPlacement(stored.viewPerspective);
    if (!placement) return false;
    int32_t outWidth = 0;
    int32_t outHeight = 0;
    uprightSize(stored.viewPerspective, stored.width, stored.height, &outWidth, &outHeight);
    Image result;
    if (!allocateImage(&result, outWidth, outHeight)) return false;
    result.xResolution = placement->transposed ? stored.yResolution : stored.xResolution;
    result.yResolution = placement->transposed ? stored.xResolution : stored.yResolution;
    result.viewPerspective = 1;
    result.resolutionKnown = stored.resolutionKnown;
    UprightBitmap from{stored.width, stored.height, stored.stride, const_cast<uint8_t*>(stored.bits.data())};
    UprightBitmap to{result.width, result.height, result.stride, result.bits.data()};
    uint32_t count = uprightPartCount(&from, stored.viewPerspective, &to);
    if (count == 0) return false;
    uint32_t threads = std::clamp(workers, 1u, count);
    TurnParts parts{&from, stored.viewPerspective, &to, count, threads, (count + threads - 1) / threads};
    faxRunOnHelpers(threads, turnParts, &parts);
    *upright = std::move(result);
    return true;
}

}  // namespace calstool
