// SPDX-License-Identifier: MIT
// png_read_fuzz.cpp - calstool's PNG reader (the quick read of plain 1-bit files and libpng's
// row-by-row read of every other kind) on any bytes: it must fail cleanly or read, never
// overrun, hang or allocate beyond the bitmap that the pixel limit allows. Rows are padded to
// four bytes.
#include "fuzz/raster/raster_read_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static calsfuzz::ScratchFile input("png-read");
    calsfuzz::readStoredInput<4>(input, data, size, calstool::raster::readPng);
    return 0;
}
