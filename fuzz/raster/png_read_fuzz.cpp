// SPDX-License-Identifier: MIT
// png_read_fuzz.cpp - calstool's PNG reader (the quick read of plain 1-bit files and libpng's
// row-by-row read of every other kind) on any bytes: it must fail cleanly or read, never
// overrun, hang or allocate beyond the bitmap that the pixel limit allows.
//
// The reader takes a file name, so each input is stored in the fuzz targets' scratch file.
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tools/formats/module_parts.h"
#include "tools/host/results.h"

namespace {

struct Target {
    std::vector<uint8_t> bits;
};

int32_t allocate(void* context, RasterBitmap* bitmap) {
    auto* target = static_cast<Target*>(context);
    if (bitmap->width <= 0 || bitmap->height <= 0 ||
        static_cast<uint64_t>(bitmap->width) * static_cast<uint64_t>(bitmap->height) > calsfuzz::kMaxPixels)
        return calstool::TOOL_ERR_TOO_LARGE;
    bitmap->stride = static_cast<uint32_t>((static_cast<uint64_t>(bitmap->width) + 31) / 32 * 4);
    target->bits.assign(static_cast<size_t>(bitmap->stride) * static_cast<size_t>(bitmap->height), 0);
    bitmap->bits = target->bits.data();
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static calsfuzz::ScratchFile input("png-read");
    input.store(data, size);
    Target target;
    RasterAllocator allocator{&target, allocate, 0, calsfuzz::kMaxReadBytes};
    RasterBitmap bitmap{};
    RasterMessage message{};
    calstool::raster::readPng(input.name(), &allocator, &bitmap, &message);
    return 0;
}
