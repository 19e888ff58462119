/* SPDX-License-Identifier: MIT */
// test_support.h - small helpers shared by the test programs: temporary folders, file bytes,
// generated bitmaps, and the kernel library's account of what a call left behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "filter/records.h"

namespace calstest {

// A fresh folder under the system's temporary folder, removed when the object goes.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const;
    std::string root;
};

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool fileExists(const std::string& path);
// The names in a folder, sorted, joined by spaces: what a save left there, for one comparison.
std::string folderListing(const std::string& folder);

// A bitmap that owns its pixels. bytesPerLine defaults to (width + 7) / 8.
struct Bitmap {
    Bitmap(int32_t width, int32_t height, uint32_t bytesPerLine = 0);
    BitmapDesc desc{};
    std::vector<uint8_t> pixels;
    bool get(int32_t x, int32_t y) const;
    void set(int32_t x, int32_t y, bool black = true);
};

// Pixel patterns for round trips.
enum class Pattern { White, Black, Checker, Noise, Drawing };
void fill(Bitmap& bitmap, Pattern pattern, uint32_t seed = 1);

// True when both bitmaps hold the same pixels within their widths (padding bits ignored).
bool samePixels(const Bitmap& a, const Bitmap& b);

// The first differing pixel as "x,y", or "" when the pixels are the same.
std::string firstDifference(const Bitmap& a, const Bitmap& b);

// Live blocks and open handles of the kernel library, for leak checks around a call.
struct KernelCounts {
    uint64_t liveBlocks;
    uint64_t openHandles;
};
KernelCounts kernelCounts();
std::string describeLiveBlocks();

}  // namespace calstest
