// SPDX-License-Identifier: MIT
// g4_tiled_fuzz.cpp - faxLoadTiled on any tile table and tile data, on several threads.
//
// Input: the image's width and height as two 16-bit numbers (folded into 1..2048, so up to 16
// tiles), a byte choosing the thread count (1..4), whether a flag array is passed, and the
// bitmap's shape; then for each tile a 16-bit offset, a 16-bit size and a flag byte; then the
// file, whose tiles the table points into (or past, or across one another).
// Checks: the result is success or a failure code; every block freed and the handle closed; no
// byte past the bitmap written (exact-size block) and bits past its width 0.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/fax.h"
#include "host/kernel.h"
#include "platform/fax/fax_testing.h"

namespace {

constexpr uint32_t kLargestSide = 2048;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static calsfuzz::ScratchFile file("g4tiles");
    calsfuzz::InputReader input(data, size);
    int32_t width = 1 + input.u16() % kLargestSide;
    int32_t height = 1 + input.u16() % kLargestSide;
    uint8_t mode = input.byte();
    uint32_t columns = static_cast<uint32_t>((width + 511) / 512), rows = static_cast<uint32_t>((height + 511) / 512);
    uint32_t count = columns * rows;
    std::vector<uint32_t> offsets(count), sizes(count);
    std::vector<uint8_t> flags(count);
    for (uint32_t i = 0; i < count; i++) {
        offsets[i] = input.u16();
        // Sizes up to 64 KiB, with the raw tile size reachable.
        sizes[i] = input.u16();
        if (sizes[i] == 0xFFFF) sizes[i] = 32768;
        flags[i] = input.byte() & 1;
    }
    file.store(input.rest(), input.restSize());

    int32_t bitmapWidth = (mode & 0x10) ? std::max(1, width - 300) : width;
    int32_t bitmapHeight = (mode & 0x20) ? height + 40 : height;
    calsfuzz::FuzzBitmap bitmap(bitmapWidth, bitmapHeight, (mode & 0x40) ? 2 : 0);
    FaxHeader header;
    std::memset(&header, 0, sizeof header);
    header.codecFormat = FMT_FAX_G4;
    header.width = width;
    header.height = height;
    header.bitsPerPixel = 1;
    header.dataOffset = mode & 0x80 ? 3 : 0;
    TileTable table{512, 512, offsets.data(), sizes.data(), count};

    faxSetThreadCount(1 + (mode & 3));
    calsfuzz::KernelBalance balance;
    int64_t handle = kernOpen(file.name(), KERN_O_RDONLY, KERN_S_IREAD);
    if (handle == -1) calsfuzz::fail("cannot open the scratch file", file.name());
    int32_t result = faxLoadTiled(nullptr, handle, &header, &table, nullptr, &bitmap.desc, 0, 0, 0,
                                  (mode & 4) ? flags.data() : nullptr);
    kernClose(handle);
    balance.check("faxLoadTiled");
    calsfuzz::checkResultCode(result, "faxLoadTiled");
    uint32_t clip = static_cast<uint32_t>(std::min(width, bitmapWidth));
    for (int32_t y = 0; y < bitmapHeight; y++)
        for (uint32_t x = clip; x < bitmap.desc.bytesPerLine * 8; x++)
            if (bitmap.get(static_cast<int32_t>(x), y)) calsfuzz::fail("a bit past the image's width is set");
    return 0;
}
