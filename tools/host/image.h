/* SPDX-License-Identifier: MIT */
// image.h - calstool's bitonal image: rows of packed pixels, most significant bit first,
// 1 = black, as the filter's bitmaps hold them, with the resolution and view perspective that
// came with the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/host/bitmap_buffer.h"
#include "tools/host/results.h"

namespace calstool {

inline constexpr int32_t kDefaultResolution = 200;  // dots per inch, when a file gives none

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    uint32_t stride = 0;  // bytes per row
    int32_t xResolution = kDefaultResolution;
    int32_t yResolution = kDefaultResolution;
    int32_t viewPerspective = 1;  // how the stored rows lie on the upright page, 1 to 8
    bool resolutionKnown = true;  // false when the file gave none and kDefaultResolution stands in
    BitmapBuffer bits;

    bool get(int32_t x, int32_t y) const {
        return (bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1;
    }
    void set(int32_t x, int32_t y) {
        bits[static_cast<size_t>(y) * stride + static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    uint8_t* row(int32_t y) { return bits.data() + static_cast<size_t>(y) * stride; }
    const uint8_t* row(int32_t y) const { return bits.data() + static_cast<size_t>(y) * stride; }
};

// The resolution a file gives, x and y in dots per inch (0 or less, or beyond 32 bits: none):
// kDefaultResolution stands in for a missing x and marks it unknown, x for a missing y.
void setFileResolution(Image* image, int64_t xResolution, int64_t yResolution);

// Rows padded to a multiple of 32 bits, as the filter reports the decoded size.
inline uint32_t paddedStride(int32_t width) {
    return static_cast<uint32_t>(((static_cast<uint64_t>(width) + 31) / 32) * 4);
}

// Pixels of width x height, false when the product does not fit in 64 bits or either side is
// not positive.
bool pixelCount(int64_t width, int64_t height, uint64_t* count);

// Makes a white image of width x height with padded rows. The caller has checked the size
// against the pixel limit; false when the bytes cannot be had.
bool allocateImage(Image* image, int32_t width, int32_t height);

// Clears the bits beyond the width in every row, so that rows compare and encode alike.
void clearPadding(Image* image);
// The same for rows first to end - 1 alone.
void clearPaddingOfRows(Image* image, int32_t first, int32_t end);

// True when both images have the same size and the same pixels (padding ignored).
bool samePixels(const Image& a, const Image& b);

// The meaning of a view perspective as "first row's side - first pixel's side", such as
// "top-left"; "unknown" outside 1 to 8.
const char* perspectiveMeaning(int32_t viewPerspective);

// Turns the stored pixels into the upright page that the view perspective describes; the result
// has view perspective 1 (and width and height exchanged for perspectives 5 to 8). False when
// the perspective is outside 1 to 8 or the memory cannot be had. A page of kUprightThreadedBytes
// or more is turned on up to threads threads, a smaller one on the calling thread alone.
bool makeUpright(const Image& stored, Image* upright, uint32_t threads);

// The turn on up to workers threads (the calling one and the codec's helpers, faxRunOnHelpers);
// the pixels are the same for every count.
bool makeUprightOn(const Image& stored, Image* upright, uint32_t workers);
inline constexpr uint64_t kUprightThreadedBytes = uint64_t{1} << 20;

// The threads that a turn of stored takes of threads: all of them for a page of
// kUprightThreadedBytes or more, one for a smaller page.
uint32_t turnWorkers(const Image& stored, uint32_t threads);

// The page that an output takes: the image as it is when its rows are upright or the output
// keeps the view perspective (CALS, PDF), otherwise its upright copy made in *upright on up to
// threads threads. Readers give the stored rows with their perspective, and this is the one
// place that turns them.
Failure pageForOutput(const Image& image, bool keepsPerspective, uint32_t threads, Image* upright, const Image** page);

}  // namespace calstool
