/* SPDX-License-Identifier: MIT */
// png_reader.h - the two reads of calstool's PNG reader: the quick one of plain 1-bit grey files
// (png_bitonal_reader.cpp), and libpng's row-by-row read of every kind (png_module.cpp), which
// takes whatever the quick one leaves.
#pragma once

#include <cstdint>
#include <cstdio>

#include "tools/formats/module_parts.h"
#include "tools/formats/png/png_layout.h"

namespace calstool::raster {

// The quick read's answer for a file that it leaves to libpng; no result code is 0.
inline constexpr int32_t kNotReadHere = 0;

// Reads file, open at its start, when it is a plain 1-bit grey PNG; kNotReadHere when it is
// another kind or libpng should judge it (the file's position is then anywhere). allocated
// tells whether calstool's bitmap was allocated (whatever is in it then is overwritten by a
// read of libpng's).
int32_t readPlainBitonalPng(FILE* file, const RasterAllocator& allocator, RasterBitmap* bitmap, bool* allocated,
                            RasterMessage* message);

}  // namespace calstool::raster
