// SPDX-License-Identifier: MIT
// tiff_read_fuzz.cpp - calstool's TIFF reader (bilevel and grey rows, colour rows, and libtiff's
// RGBA reader in bands for every other layout) on any bytes, under the byte budget of a read:
// it must fail cleanly or read, never overrun, hang, or take more memory than the budget allows,
// whatever size the file declares. Rows one byte apart, as calstool's allocator gives them.
#include "fuzz/raster/raster_read_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static calsfuzz::ScratchFile input("tiff-read");
    calsfuzz::readStoredInput<1>(input, data, size, calstool::raster::readTiff);
    return 0;
}
