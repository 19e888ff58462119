// SPDX-License-Identifier: MIT
// raster_read_fuzz.h - what the raster module's reader targets share: each input stored in the
// fuzz targets' scratch file (the readers take a file name) and read into a bitmap that is
// allocated as calstool's own allocator gives it, within the pixel limit and the byte budget of
// a read, its rows rowAlign bytes apart.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/formats/module_parts.h"
#include "tools/host/results.h"

namespace calsfuzz {

using RasterRead = int32_t (*)(const char* path, const RasterAllocator* allocator, RasterBitmap* bitmap,
                               RasterMessage* message);

template <uint32_t rowAlign>
int32_t allocateWithinLimits(void* context, RasterBitmap* bitmap) {
    auto* bits = static_cast<std::vector<uint8_t>*>(context);
    if (bitmap->width <= 0 || bitmap->height <= 0 ||
        static_cast<uint64_t>(bitmap->width) * static_cast<uint64_t>(bitmap->height) > kMaxPixels)
        return calstool::TOOL_ERR_TOO_LARGE;
    uint64_t rowBits = uint64_t{8} * rowAlign;
    bitmap->stride = static_cast<uint32_t>((static_cast<uint64_t>(bitmap->width) + rowBits - 1) / rowBits * rowAlign);
    bits->assign(static_cast<size_t>(bitmap->stride) * static_cast<size_t>(bitmap->height), 0);
    bitmap->bits = bits->data();
    return 1;
}

template <uint32_t rowAlign>
void readStoredInput(ScratchFile& input, const uint8_t* data, size_t size, RasterRead read) {
    input.store(data, size);
    std::vector<uint8_t> bits;
    RasterAllocator allocator{&bits, allocateWithinLimits<rowAlign>, 0, kMaxReadBytes};
    RasterBitmap bitmap{};
    RasterMessage message{};
    read(input.name(), &allocator, &bitmap, &message);
}

}  // namespace calsfuzz
