/* SPDX-License-Identifier: MIT */
// png_writer.h - calstool's 1-bit PNG writer: the bitmap's rows filtered and deflated in bands
// of rows on several threads, joined into the one zlib stream of the file's IDAT chunks.
#pragma once

#include <cstdint>

#include "tools/formats/module_parts.h"

namespace calstool::raster {

// How the rows are cut and deflated: rowsPerBand 0 leaves the bands to the writer (about 256 KiB
// of rows each); workers is the caller's share of the processors, at least 1 used; rows, where
// not null, says when the rows of a bitmap still being filled are final.
struct PngWriteOptions {
    int32_t rowsPerBand = 0;
    int32_t workers = 1;
    const RasterRowsReady* rows = nullptr;
};

int32_t writeBitonalPngWith(const FileSink* file, const RasterBitmap* bitmap, const PngWriteOptions& options,
                            RasterMessage* message);

}  // namespace calstool::raster
