/* SPDX-License-Identifier: MIT */
// png_writer.h - calstool's 1-bit PNG writer: the bitmap's rows filtered and deflated in bands
// of rows on several threads, joined into the one zlib stream of the file's IDAT chunks.
#pragma once

#include <cstdint>

#include "tools/formats/module_parts.h"

namespace calstool::raster {

// How the rows are cut and deflated; 0 leaves the choice to the writer (bands of about
// 256 KiB of rows, and as many workers as a tiled codec call may use: faxThreadCount).
struct PngWriteOptions {
    int32_t rowsPerBand = 0;
    int32_t workers = 0;
};

int32_t writeBitonalPngWith(const FileSink* file, const RasterBitmap* bitmap, const PngWriteOptions& options,
                            RasterMessage* message);

}  // namespace calstool::raster
