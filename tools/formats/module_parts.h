/* SPDX-License-Identifier: MIT */
// module_parts.h - what the PNG and TIFF halves of calstool's raster module share: the table's
// functions that each half implements, and small helpers over the bitmaps and messages that
// cross the module's edge.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/formats/raster_module.h"
#include "tools/host/results.h"

namespace calstool::raster {

// The table's functions (tools/formats/raster_module.h). Each half is built only with its library.
int32_t readPng(const char* path, const RasterAllocator* allocator, RasterBitmap* bitmap, RasterMessage* message);
int32_t writeGreyPng(const FileSink* file, const RasterGreyImage* image, RasterMessage* message);
int32_t writeBitonalPng(const FileSink* file, const RasterBitmap* bitmap, uint32_t threads, const RasterRowsReady* rows,
                        RasterMessage* message);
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

// The bytes a reader may still allocate once the bitmap has taken its own.
inline uint64_t bytesLeftBeside(const RasterAllocator& allocator, const RasterBitmap& bitmap) {
    uint64_t taken = static_cast<uint64_t>(bitmap.stride) * static_cast<uint64_t>(bitmap.height);
    return allocator.maxBytes > taken ? allocator.maxBytes - taken : 0;
}

// TOOL_ERR_OVER_MEMORY, with what the read would take.
inline int32_t overByteLimit(const char* what, uint64_t needed, uint64_t left, RasterMessage* message) {
    putMessage(message, std::string(what) + " takes " + std::to_string(needed >> 20) + " MiB beside the bitmap, and " +
                            std::to_string(left >> 20) + " MiB are left");
    return TOOL_ERR_OVER_MEMORY;
}

}  // namespace calstool::raster
