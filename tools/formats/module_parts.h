/* SPDX-License-Identifier: MIT */
// module_parts.h - what the PNG and TIFF halves of calstool's raster module share: the table's
// functions that each half implements, and small helpers over the bitmaps and messages that
// cross the module's edge.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/formats/raster_module.h"

namespace calstool::raster {

// The table's functions (tools/formats/raster_module.h). Each half is built only with its library.
int32_t readPng(const char* path, const RasterAllocator* allocator, RasterBitmap* bitmap, RasterMessage* message);
int32_t writeGreyPng(const FileSink* file, const RasterGreyImage* image, RasterMessage* message);
int32_t writeBitonalPng(const FileSink* file, const RasterBitmap* bitmap, RasterMessage* message);
int32_t readTiff(const char* path, const RasterAllocator* allocator, RasterBitmap* bitmap, RasterMessage* message);
int32_t writeTiff(const FileSink* file, const RasterBitmap* bitmap, RasterMessage* message);
int32_t readTiffLayout(const char* path, uint32_t page, RasterTiffLayout* layout, uint64_t* offsets,
                       uint64_t* byteCounts, uint32_t capacity, RasterMessage* message);
int32_t writeG4Tiff(const FileSink* file, const RasterG4Page* pages, uint32_t count, RasterMessage* message);

inline uint8_t* rowOf(const RasterBitmap& bitmap, int32_t y) {
    return bitmap.bits + static_cast<size_t>(y) * bitmap.stride;
}

inline void setBlack(const RasterBitmap& bitmap, int32_t x, int32_t y) {
    rowOf(bitmap, y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}

inline void putMessage(RasterMessage* message, const std::string& text) {
    std::snprintf(message->text, sizeof message->text, "%s", text.c_str());
}

}  // namespace calstool::raster
