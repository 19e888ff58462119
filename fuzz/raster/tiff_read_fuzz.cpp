// tiff_read_fuzz.cpp - calstool's TIFF reader (bilevel and grey rows, colour rows, and libtiff's
// RGBA reader in bands for every other layout) on any bytes, under the byte budget of a read:
// it must fail cleanly or read, never overrun, hang, or take more memory than the budget allows,
// whatever size the file declares.
// SPDX-License-Identifier: MIT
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

// The bitmap within the pixel limit and the byte budget, as calstool's own allocator gives it.
int32_t allocate(void* context, RasterBitmap* bitmap) {
    auto* target = static_cast<Target*>(context);
    if (bitmap->width <= 0 || bitmap->height <= 0 ||
        static_cast<uint64_t>(bitmap->width) * static_cast<uint64_t>(bitmap->height) > calsfuzz::kMaxPixels)
        return calstool::TOOL_ERR_TOO_LARGE;
    bitmap->stride = static_cast<uint32_t>((static_cast<uint64_t>(bitmap->width) + 7) / 8);
    target->bits.assign(static_cast<size_t>(bitmap->stride) * static_cast<size_t>(bitmap->height), 0);
    bitmap->bits = target->bits.data();
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static calsfuzz::ScratchFile input("tiff-read");
    input.store(data, size);
    Target target;
    RasterAllocator allocator{&target, allocate, 0, calsfuzz::kMaxReadBytes};
    RasterBitmap bitmap{};
    RasterMessage message{};
    calstool::raster::readTiff(input.name(), &allocator, &bitmap, &message);
    return 0;
}
