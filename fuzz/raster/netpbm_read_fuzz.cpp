// netpbm_read_fuzz.cpp - calstool's reader of PBM, PGM and PPM (plain and raw) on any bytes: it
// must fail cleanly or read, never overrun or hang, and allocate only the bitmap that the pixel
// limit allows.
// SPDX-License-Identifier: MIT
//
// The reader takes a file name, so each input is stored in the fuzz targets' scratch file.
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "tools/formats/raster_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static calsfuzz::ScratchFile input("netpbm-read");
    input.store(data, size);
    calstool::Image image;
    (void)calstool::readPbm(input.name(), calsfuzz::kMaxPixels, &image);
    return 0;
}
